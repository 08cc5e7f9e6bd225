#ifndef LUMETRA_TESTS_ORVACALFIXTURE_H
#define LUMETRA_TESTS_ORVACALFIXTURE_H

#include "testchildprocess.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs the simulated OrvaCAL unit on a pseudo-terminal for one test, with its port-state file
// (for the simulated server's "ecal.state" knob) and the log of the commands it received.
class OrvaCalFixture
{
public:
    explicit OrvaCalFixture(const QStringList &arguments = {});
    ~OrvaCalFixture();
    OrvaCalFixture(const OrvaCalFixture &) = delete;
    OrvaCalFixture &operator=(const OrvaCalFixture &) = delete;

    bool start();
    void stop();
    QString errorString() const { return m_error; }

    QString portName() const { return m_portName; }
    QString stateFilePath() const;
    QStringList receivedCommands() const;
    // One command line to the unit as a program on its port sends it; the reply line without its
    // line end, empty on time-out.
    QByteArray command(const QByteArray &line, int timeoutMs = 5000);

private:
    QStringList m_arguments;
    QTemporaryDir m_dir;
    TestChildProcess m_process;
    QString m_portName;
    QString m_error;
};

#endif
