#ifndef LUMETRA_UPDATE_ONLINEPACKAGEDOWNLOADER_H
#define LUMETRA_UPDATE_ONLINEPACKAGEDOWNLOADER_H

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QThread;

// Fetches one update package over HTTPS into a file, on a thread of its own; progress and the
// result come back as signals on the owner's thread. Plain http is taken only from this computer
// (loopback), a redirect never lowers https to http, and a body larger than the cap stops the
// transfer and leaves no file.
class OnlinePackageDownloader : public QObject
{
    Q_OBJECT

public:
    struct Timeouts
    {
        int connectMs = 30000; // name resolution, connection and request, up to the response head
        int receiveMs = 60000; // silence while the body arrives
    };
    static constexpr qint64 DefaultMaximumBytes = qint64(512) * 1024 * 1024;
    static constexpr qint64 ChunkBytes = 64 * 1024;
    // Hops of a redirect chain that are followed; one more ends the download.
    static constexpr int MaximumRedirects = 10;

    explicit OnlinePackageDownloader(QObject *parent = nullptr);
    ~OnlinePackageDownloader() override;

    bool start(const QString &url, const QString &targetPath, QString *errorMessage = nullptr);
    void cancel();
    bool isRunning() const { return m_running; }

    void setMaximumBytes(qint64 bytes) { m_maximumBytes = bytes; }
    qint64 maximumBytes() const { return m_maximumBytes; }
    void setTimeouts(const Timeouts &timeouts) { m_timeouts = timeouts; }
    // Tests hold the worker here, on its own thread, just before it opens the target file for the
    // body; downloaderGone() turns true once this object is being destroyed.
    using TargetOpenHook = std::function<void(const std::function<bool()> &downloaderGone)>;
    void setTargetOpenHook(TargetOpenHook hook) { m_targetOpenHook = std::move(hook); }

    // http is allowed for loopback hosts only.
    static bool isAllowedUrl(const QString &url, QString *errorMessage = nullptr);

signals:
    void progressChanged(qint64 received, qint64 total);
    void finished(bool success, const QString &errorMessage);

public:
    struct Shared;

private:
    void deliverProgress(quint64 generation, qint64 received, qint64 total);
    void deliverEnd(quint64 generation, bool cancelled, bool success, const QString &message);
    void stopWorker();

    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
    quint64 m_generation = 0;
    bool m_running = false;
    bool m_suppress = false;
    QString m_target;
    qint64 m_maximumBytes = DefaultMaximumBytes;
    Timeouts m_timeouts;
    TargetOpenHook m_targetOpenHook;
};

#endif
