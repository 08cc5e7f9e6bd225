#ifndef LUMETRA_TESTS_HEADLESSTREE_H
#define LUMETRA_TESTS_HEADLESSTREE_H

#include "testchildprocess.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A private installation tree for bin/Lumetra (the program resolves "../server" and
// "../configuration" from its own folder) with its own home, user and temporary folder, so
// the per-user guard, control socket and instance folders of parallel tests never meet.
class HeadlessTree
{
public:
    HeadlessTree();
    bool isValid() const { return m_valid; }
    QString error() const { return m_error; }

    QString root() const { return m_dir.path(); }
    QString program() const;
    QString configurationFile() const;
    QString temporaryFolder() const { return m_tmp.path(); }
    QProcessEnvironment environment() const { return m_environment; }
    void setEnvironmentValue(const QString &key, const QString &value) { m_environment.insert(key, value); }

    // The settings file the headless program reads; Device/port is a free loopback port.
    bool writeSettings(quint16 port, const QString &thermalSection = QString());
    // The runtime's control socket, as a path this process can connect to.
    QString controlSocketPath() const;

    static quint16 freePort();
    // The SCPI forwarding port the last writeSettings gave the program (a free one, so parallel
    // runs do not meet on the default 5025).
    quint16 forwardingPort() const { return m_forwardingPort; }

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_tmp;
    quint16 m_forwardingPort = 0;
    QProcessEnvironment m_environment;
    bool m_valid = false;
    QString m_error;
};

// bin/Lumetra as a child process whose standard error is collected.
class LumetraProcess
{
public:
    explicit LumetraProcess(const HeadlessTree &tree);
    ~LumetraProcess();
    void start(const QStringList &arguments);
    // Runs to its end; -1 when it did not finish within timeoutMs.
    int run(const QStringList &arguments, int timeoutMs = 60000);
    bool waitForOutput(const QString &fragment, int timeoutMs = 60000);
    bool waitForFinished(int timeoutMs = 60000);
    QString output();
    int exitCode() const { return m_process.exitCode(); }
    QProcess &process() { return m_process; }
    // Standard output and error into a pipe nobody reads (output() stays empty).
    void sendOutputToClosedPipe() { m_process.sendOutputToClosedPipe(); }

private:
    const HeadlessTree &m_tree;
    TestChildProcess m_process;
    QByteArray m_output;
};

#endif
