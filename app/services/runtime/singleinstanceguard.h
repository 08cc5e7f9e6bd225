#ifndef LUMETRA_RUNTIME_SINGLEINSTANCEGUARD_H
#define LUMETRA_RUNTIME_SINGLEINSTANCEGUARD_H

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

// Lets one process per user hold a named key: a lock file in the user's application data
// folder, plus a local socket of the same name whose incoming bytes are reported.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT
public:
    static constexpr int staleLockTimeMs = 5000;

    explicit SingleInstanceGuard(const QString &key, QObject *parent = nullptr);
    ~SingleInstanceGuard() override;

    // True when another process holds the key; false when this guard holds it (taking it on
    // the first call).
    bool isAnotherInstanceRunning(int waitMs);

    QString key() const { return m_key; }
    QString lockPath() const { return m_lockPath; }

signals:
    void messageReceived(const QByteArray &message);

private:
    void onNewConnection();

    QString m_key;
    QString m_lockPath;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
};

#endif
