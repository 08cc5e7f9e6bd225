/*
 * Holds a named key through a lock file, which alone decides ownership, and listens on a local
 * socket only once the lock is held.
 */
#include "runtime/singleinstanceguard.h"

#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

QString guardLockPath(const QString &key)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    return QDir(folder).filePath(key + QStringLiteral(".lock"));
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString &key, QObject *parent)
    : QObject(parent), m_key(key), m_lockPath(guardLockPath(key)), m_lock(m_lockPath)
{
    m_lock.setStaleLockTime(staleLockTimeMs);
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    // Closing comes before unlocking, so that a successor cannot set up its socket while this one
    // is still being torn down.
    if (m_server)
        m_server->close();
    if (m_lock.isLocked())
        m_lock.unlock();
}

bool SingleInstanceGuard::isAnotherInstanceRunning(int waitMs)
{
    // Any failure to lock within waitMs counts as another instance.
    if (!m_lock.isLocked() && !m_lock.tryLock(waitMs))
        return true;
    if (m_server)
        return false;
    m_server = new QLocalServer(this);
    // Holding the lock means a socket of this name is a leftover, which could make listen() fail.
    QLocalServer::removeServer(m_key);
    // A failed listen is only logged: the key stays held, but no messages arrive.
    if (!m_server->listen(m_key))
        qWarning().noquote() << "[Startup] Failed to listen on" << QStringLiteral("\"%1\"").arg(m_key)
                             << QStringLiteral("\"%1\"").arg(m_server->errorString());
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::onNewConnection);
    return false;
}

void SingleInstanceGuard::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Emits bytes as they arrive, so one message may span several signals.
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket] { emit messageReceived(socket->readAll()); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}
