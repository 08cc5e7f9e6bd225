#ifndef LUMETRA_TESTS_TESSORADFIXTURE_H
#define LUMETRA_TESTS_TESSORADFIXTURE_H

#include "testchildprocess.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QTcpSocket;

// Runs the simulated measurement server for one test: a device launch on a free port with its
// ready file in a temporary folder (or the headless legacy launch), its control channel, and a
// stop on destruction.
class TessoradFixture
{
public:
    struct Options
    {
        bool legacyLaunch = false;
        QString serial = QStringLiteral("SIM0001");
        QString driver = QStringLiteral("Corvane Z38");
        QByteArray devicesJson;     // TESSORAD_SIM_DEVICES when not empty
        bool ownerSocket = false;   // serve an ownership channel the server connects to
        QStringList extraArguments; // appended to the launch line
        int readyTimeoutMs = 10000;
        bool outputToClosedPipe = false; // stdout and stderr nobody reads any more
        bool sweepLog = false;           // a "[Sweep] sweep N complete" line a sweep on stderr
        QProcessEnvironment environment; // added to the server's environment
    };

    TessoradFixture();
    explicit TessoradFixture(const Options &options);
    ~TessoradFixture();
    TessoradFixture(const TessoradFixture &) = delete;
    TessoradFixture &operator=(const TessoradFixture &) = delete;

    // Starts and waits until the server is ready. False with errorString() otherwise.
    bool start();
    void stop();
    QString errorString() const { return m_error; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    quint16 controlPort() const { return m_controlPort; }
    QString resourceName() const;

    // One control-channel command, blocking; the reply line without LF, empty on time-out.
    QByteArray control(const QByteArray &line, int timeoutMs = 5000);

    QProcess &process() { return m_process; }
    QString readyFilePath() const { return m_readyFile; }
    QString workPath() const { return m_dir.path(); }
    QString factoryCalibrationDir() const;
    QByteArray readyFileContent() const;

    // Closes the ownership channel from our side (the server should then exit).
    void closeOwnerChannel();
    bool ownerConnected() const;

    static QString executable(); // TESSORAD_BIN, else the installation tree's server
    static QStringList deviceLaunchArguments(const QString &serial, const QString &driver, quint16 port,
                                             const QString &readyFile, const QString &ownerSocket,
                                             const QString &workDir);

private:
    bool waitForReady();
    bool waitForListeningLine();

    Options m_options;
    QTemporaryDir m_dir;
    TestChildProcess m_process;
    QString m_readyFile;
    QString m_ownerName;
    std::unique_ptr<QLocalServer> m_ownerServer;
    QLocalSocket *m_ownerConnection = nullptr;
    std::unique_ptr<QTcpSocket> m_control;
    QByteArray m_stdout;
    quint16 m_port = 0;
    quint16 m_controlPort = 0;
    QString m_error;
};

// A small blocking SCPI client for tests that look at the bytes on the wire.
class RawScpiClient
{
public:
    RawScpiClient();
    ~RawScpiClient();

    bool connectTo(const QString &host, quint16 port, int timeoutMs = 5000);
    bool isConnected() const;
    void close();

    bool send(const QByteArray &bytes);    // as is
    bool sendLine(const QByteArray &line); // adds LF
    // The next line without its LF; empty with ok false on time-out or close.
    QByteArray readLine(int timeoutMs = 5000, bool *ok = nullptr);
    QList<QByteArray> readLines(int count, int timeoutMs = 5000);
    // Everything that arrives until `bytes` bytes are there, or the time-out.
    QByteArray readBytes(int bytes, int timeoutMs = 5000);
    // Query helper: sends a line and returns the first reply line.
    QByteArray query(const QByteArray &line, int timeoutMs = 5000);
    // Waits until the peer closes; true when it did.
    bool waitForDisconnected(int timeoutMs = 5000);

    QTcpSocket &socket() { return *m_socket; }

private:
    bool fill(int timeoutMs);
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_buffer;
};

#endif
