#ifndef TESSORAD_SCPI_SCPIREQUEST_H
#define TESSORAD_SCPI_SCPIREQUEST_H

#include <QByteArray>
#include <QList>
#include <QVector>
#include <memory>

class ScpiSession;

// Handle through which a command replies after its handler has returned. While one is open the
// connection holds back every later command, so replies stay in order. Finishing (explicitly, or
// when the last copy of the handle goes away) lets processing go on. After the client has gone
// the handle is inert.
class DeferredReply
{
public:
    DeferredReply() = default;

    bool isActive() const; // the connection is still there and the reply not finished
    void replyLine(const QByteArray &line);
    void replyBlock(const QByteArray &payload);
    void replyError(const QByteArray &token = QByteArrayLiteral("ERROR"));
    void raiseEsr(quint8 bits);
    void finish();

private:
    friend class ScpiRequest;
    struct State;
    std::shared_ptr<State> m_state;
};

// One parsed command of a program message, handed to its handler.
class ScpiRequest
{
public:
    ScpiRequest(ScpiSession *session, const QByteArray &header, const QByteArray &arguments, bool isQuery);

    const QByteArray &header() const { return m_header; } // absolute, as written
    bool isQuery() const { return m_isQuery; }

    // Values of the numeric ('#') nodes in pattern order. A node written without a number
    // reads as `fallback` (1 by convention); hasNumber tells whether the client wrote one.
    int number(int index = 0, int fallback = 1) const;
    bool hasNumber(int index = 0) const;
    int numberCount() const { return m_numbers.size(); }

    const QByteArray &argumentText() const { return m_arguments; }
    QList<QByteArray> arguments() const; // split at commas outside quotes, quotes kept
    int argumentCount() const { return arguments().size(); }
    QByteArray argument(int index) const; // unquoted; empty when absent

    void replyLine(const QByteArray &line);     // appends LF
    void replyBlock(const QByteArray &payload); // "#<d><len><payload>\n"
    // For a query: sends the token and raises its bit; for a set command only the bit.
    void replyError(const QByteArray &token = QByteArrayLiteral("ERROR"));
    void raiseEsr(quint8 bits);
    DeferredReply deferred();

    bool hasReplied() const;
    // The connection's protocol state (event status register).
    ScpiSession *session() const { return m_session; }
    bool isDeferred() const { return m_deferred != nullptr; }

    // Filled by the registry's matcher.
    void setNumbers(const QVector<int> &values, const QVector<bool> &present);

private:
    friend class DeferredReply;
    ScpiSession *m_session;
    QByteArray m_header;
    QByteArray m_arguments;
    bool m_isQuery;
    bool m_replied = false;
    QVector<int> m_numbers;
    QVector<bool> m_numberPresent;
    std::shared_ptr<DeferredReply::State> m_deferred;
};

#endif
