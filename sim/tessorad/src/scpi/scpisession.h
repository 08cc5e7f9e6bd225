#ifndef TESSORAD_SCPI_SCPISESSION_H
#define TESSORAD_SCPI_SCPISESSION_H

#include "scpi/programmessage.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <memory>

class CommandRegistry;
class ScpiRequest;

// The protocol engine of one client connection, independent of the socket: bytes go in through
// feed(), replies come out through replyReady(). Lines end with LF (one trailing CR is dropped),
// program messages are split at ';', commands run strictly in order, and the event status
// register lives here, so every new client starts with a clear one.
class ScpiSession : public QObject
{
    Q_OBJECT
public:
    // A raw request may hold 65536 bytes; longer lines are discarded as a command error.
    static constexpr int MaxLineLength = 65536;

    explicit ScpiSession(const CommandRegistry &registry, QObject *parent = nullptr);
    ~ScpiSession() override;

    void feed(const QByteArray &bytes);

    quint8 esr() const { return m_esr; }
    quint8 takeEsr(); // reads and clears
    void raiseEsr(quint8 bits) { m_esr |= bits; }
    void clearEsr() { m_esr = 0; }

    bool isWaitingForDeferred() const { return m_deferredOpen; }
    // While held, no further command starts; lines fed meanwhile wait. Releasing runs them.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }
    quint64 commandCount() const { return m_commandCount; }

    // Used by ScpiRequest and DeferredReply.
    void emitReply(const QByteArray &bytes);
    void deferredStarted();
    void deferredFinished(bool isQuery, bool replied);

signals:
    void replyReady(const QByteArray &bytes);

private:
    struct Line
    {
        QByteArray text;
        bool overlong = false;
        bool sawQuery = false;
    };

    void processPending();
    void runCommand(const ScpiText::Command &command);
    void startLine(const Line &line);

    const CommandRegistry &m_registry;
    QByteArray m_input;
    bool m_discarding = false;
    bool m_discardSawQuery = false;
    QList<Line> m_lines;                 // complete lines not yet started
    QList<ScpiText::Command> m_commands; // rest of the program message in progress, resolved
    quint8 m_esr = 0;
    bool m_deferredOpen = false;
    bool m_processing = false;
    bool m_held = false;
    quint64 m_commandCount = 0;
};

#endif
