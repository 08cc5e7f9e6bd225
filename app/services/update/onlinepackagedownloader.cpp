#include "update/onlinepackagedownloader.h"

#include "update/releasevariant.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// https may go to https anywhere; http only stays http, and only on this computer.
bool isAllowedRedirect(const QUrl &from, const QUrl &to)
{
    const QString scheme = to.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && from.scheme().toLower() == QLatin1String("http") &&
           isLoopbackHost(to.host());
}

} // namespace

// What the worker shares with its downloader: the owner is cleared when the downloader goes, so
// a worker that outlives it posts nothing; the worker's context lets cancel reach its loop.
struct OnlinePackageDownloader::Shared
{
    QMutex mutex;
    OnlinePackageDownloader *owner = nullptr;
    QPointer<QObject> workerContext;
    std::atomic_bool abort{false};
    quint64 generation = 0;

    void postProgress(qint64 received, qint64 total)
    {
        QMutexLocker lock(&mutex);
        if (!owner)
            return;
        OnlinePackageDownloader *target = owner;
        const quint64 g = generation;
        QMetaObject::invokeMethod(
            target, [target, g, received, total] { target->deliverProgress(g, received, total); },
            Qt::QueuedConnection);
    }

    void postEnd(bool cancelled, bool success, const QString &message)
    {
        QMutexLocker lock(&mutex);
        workerContext = nullptr;
        if (!owner)
            return;
        OnlinePackageDownloader *target = owner;
        const quint64 g = generation;
        QMetaObject::invokeMethod(
            target,
            [target, g, cancelled, success, message] { target->deliverEnd(g, cancelled, success, message); },
            Qt::QueuedConnection);
    }

    // Aborts the transfer in the worker's own thread; a call blocked on the network returns.
    void requestAbort()
    {
        abort = true;
        QMutexLocker lock(&mutex);
        if (QObject *context = workerContext.data())
            QMetaObject::invokeMethod(context, "abortTransfer", Qt::QueuedConnection);
    }
};

namespace {

// Runs one transfer on the worker thread and ends with exactly one end report.
class DownloadWorker : public QObject
{
    Q_OBJECT

public:
    DownloadWorker(std::shared_ptr<OnlinePackageDownloader::Shared> shared, QUrl url, QString target,
                   qint64 maximumBytes, OnlinePackageDownloader::Timeouts timeouts,
                   OnlinePackageDownloader::TargetOpenHook targetOpenHook)
        : m_shared(std::move(shared)), m_url(std::move(url)), m_target(std::move(target)),
          m_maximumBytes(maximumBytes), m_timeouts(timeouts), m_targetOpenHook(std::move(targetOpenHook))
    {
    }

    void run()
    {
        {
            QMutexLocker lock(&m_shared->mutex);
            m_shared->workerContext = this;
        }
        if (m_shared->abort) {
            finish(true, QString());
            return;
        }
        QNetworkAccessManager manager;
        m_manager = &manager;
        // Redirects are followed here, hop by hop: each hop is judged before it is asked for, and
        // Qt's own following ends chains of two or more hops without a body.
        manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_silence.setSingleShot(true);
        connect(&m_silence, &QTimer::timeout, this, [this] { fail(tr("The operation timed out")); });
        m_current = m_url;
        send();
        m_loop.exec();
        m_silence.stop();
        if (!m_done) {
            onHead();
            onBody();
        }
        complete();
        m_reply->disconnect(this);
        delete m_reply;
        m_reply = nullptr;
        m_manager = nullptr;
    }

    Q_INVOKABLE void abortTransfer()
    {
        if (m_done)
            return;
        m_cancelled = true;
        m_done = true;
        if (m_reply)
            m_reply->abort();
        m_loop.quit();
    }

private:
    // Asks for the current hop; the silence allowed until its head comes starts again.
    void send()
    {
        QNetworkRequest request(m_current);
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Lumetra-Updater/1.0"));
        // Qt would ask for gzip and inflate the body before the size cap sees it; a package is a zip
        // already, so it comes as it is and the cap counts what crosses the network.
        request.setRawHeader("Accept-Encoding", "identity");
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        m_reply = m_manager->get(request);
        m_reply->setReadBufferSize(OnlinePackageDownloader::ChunkBytes);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &DownloadWorker::onHead);
        connect(m_reply, &QNetworkReply::readyRead, this, &DownloadWorker::onBody);
        connect(m_reply, &QNetworkReply::finished, this, &DownloadWorker::onFinished);
        m_silence.setInterval(m_timeouts.connectMs);
        m_silence.start();
    }

    void onFinished()
    {
        if (!m_done && !m_headSeen && m_reply->error() == QNetworkReply::NoError) {
            const int code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QVariant target = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
            if (code >= 300 && code < 400 && target.isValid()) {
                follow(target.toUrl());
                return;
            }
        }
        m_loop.quit();
    }

    void follow(const QUrl &target)
    {
        // Whatever the server says, the next hop may not be less safe than this one.
        const QUrl next = m_current.resolved(target);
        if (!isAllowedRedirect(m_current, next)) {
            fail(tr("Refusing the redirect to %1").arg(next.toString()));
            return;
        }
        if (++m_redirects > OnlinePackageDownloader::MaximumRedirects) {
            fail(tr("The update server redirected too many times."));
            return;
        }
        m_current = next;
        m_reply->disconnect(this);
        m_reply->deleteLater();
        send();
    }

    void onHead()
    {
        if (m_done || m_headSeen)
            return;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        const int code = status.toInt();
        // A redirect's head can arrive before its target attribute is set: any 3xx is a hop (and a 1xx
        // is interim); a reply that never gets a final head is an error, not an empty package.
        if ((code >= 300 && code < 400) || code < 200)
            return;
        m_headSeen = true;
        m_silence.setInterval(m_timeouts.receiveMs);
        m_silence.start();
        if (code >= 400) {
            fail(QStringLiteral("HTTP %1").arg(code));
            return;
        }
        bool known = false;
        const qulonglong length = m_reply->header(QNetworkRequest::ContentLengthHeader).toULongLong(&known);
        m_total = known && length <= 0xffffffffULL ? qint64(length) : 0;
        if (m_total > m_maximumBytes) {
            fail(tooLarge());
            return;
        }
        m_shared->postProgress(0, m_total);
        if (m_targetOpenHook) {
            const auto shared = m_shared;
            m_targetOpenHook([shared] {
                QMutexLocker lock(&shared->mutex);
                return shared->owner == nullptr;
            });
        }
        m_file.setFileName(m_target);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            fail(tr("Unable to save the downloaded update package: %1").arg(m_file.errorString()));
            return;
        }
        if (m_shared->abort)
            abortTransfer();
    }

    void onBody()
    {
        if (m_done)
            return;
        onHead();
        if (m_done)
            return;
        if (!m_headSeen) {
            // A redirect's own body is of no use; left unread it would stall the hop at the buffer.
            if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 3)
                m_reply->readAll();
            return;
        }
        m_silence.start();
        while (!m_done && m_reply->bytesAvailable() > 0) {
            const QByteArray chunk = m_reply->read(OnlinePackageDownloader::ChunkBytes);
            if (chunk.isEmpty())
                break;
            if (m_received + chunk.size() > m_maximumBytes) {
                fail(tooLarge());
                return;
            }
            if (m_file.write(chunk) != chunk.size()) {
                fail(m_file.errorString());
                return;
            }
            m_received += chunk.size();
            m_shared->postProgress(m_received, m_total);
            if (m_shared->abort)
                abortTransfer();
        }
    }

    QString tooLarge() const
    {
        return tr("The update package download is larger than %1.").arg(formatByteSize(m_maximumBytes));
    }

    void fail(const QString &message)
    {
        if (m_done)
            return;
        m_done = true;
        m_error = message;
        if (m_reply)
            m_reply->abort();
        m_loop.quit();
    }

    void complete()
    {
        if (!m_done) {
            m_done = true;
            const int code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (!m_headSeen) {
                m_error = m_reply->error() != QNetworkReply::NoError ? m_reply->errorString()
                          : code >= 300 && code < 400                ? QStringLiteral("HTTP %1").arg(code)
                                                      : tr("The update server sent no response.");
            } else if (m_total > 0 && m_received < m_total) {
                m_error = tr("The update package download was incomplete (%1 of %2 bytes).")
                              .arg(m_received)
                              .arg(m_total);
            } else if (m_reply->error() != QNetworkReply::NoError) {
                m_error = m_reply->errorString();
            } else if (!m_file.flush()) {
                m_error = m_file.errorString();
            }
        }
        m_file.close();
        // A cancel asked for while the last bytes came in still wins: the owner has stopped waiting.
        if (m_shared->abort)
            m_cancelled = true;
        if (m_cancelled || !m_error.isEmpty())
            QFile::remove(m_target);
        finish(m_cancelled, m_error);
    }

    void finish(bool cancelled, const QString &error)
    {
        if (cancelled)
            QFile::remove(m_target);
        m_shared->postEnd(cancelled, !cancelled && error.isEmpty(), error);
    }

    std::shared_ptr<OnlinePackageDownloader::Shared> m_shared;
    QUrl m_url;
    QString m_target;
    qint64 m_maximumBytes;
    OnlinePackageDownloader::Timeouts m_timeouts;
    OnlinePackageDownloader::TargetOpenHook m_targetOpenHook;
    QEventLoop m_loop;
    QTimer m_silence;
    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    QUrl m_current; // the URL of the hop being fetched
    int m_redirects = 0;
    QFile m_file;
    qint64 m_total = 0;
    qint64 m_received = 0;
    bool m_headSeen = false;
    bool m_done = false;
    bool m_cancelled = false;
    QString m_error;
};

} // namespace

OnlinePackageDownloader::OnlinePackageDownloader(QObject *parent) : QObject(parent) {}

OnlinePackageDownloader::~OnlinePackageDownloader()
{
    m_suppress = true;
    if (m_shared) {
        m_shared->requestAbort();
        QMutexLocker lock(&m_shared->mutex);
        m_shared->owner = nullptr;
    }
    stopWorker();
    m_running = false;
}

void OnlinePackageDownloader::stopWorker()
{
    QThread *thread = m_thread;
    m_thread = nullptr;
    if (!thread)
        return;
    if (thread->wait(15000)) {
        delete thread;
    } else {
        // It ends on its own; the shared state keeps it from touching us.
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
}

bool OnlinePackageDownloader::isAllowedUrl(const QString &url, QString *errorMessage)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        if (errorMessage)
            *errorMessage = tr("Unsupported update URL: %1").arg(url);
        return false;
    }
    // Code fetched in the clear could be swapped on the way; only this computer is trusted so.
    if (scheme == QLatin1String("http") && !isLoopbackHost(parsed.host())) {
        if (errorMessage)
            *errorMessage = tr("Update downloads need an https URL: %1").arg(url);
        return false;
    }
    return true;
}

bool OnlinePackageDownloader::start(const QString &url, const QString &targetPath, QString *errorMessage)
{
    if (m_running) {
        if (errorMessage)
            *errorMessage = tr("A download is already running.");
        return false;
    }
    if (!isAllowedUrl(url, errorMessage))
        return false;
    const QFileInfo target(targetPath);
    QDir().mkpath(target.absolutePath());
    QFile file(targetPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (errorMessage)
            *errorMessage = tr("Unable to save the downloaded update package: %1").arg(file.errorString());
        return false;
    }
    file.close();

    // A cancelled worker still winding down keeps its own state; this download gets fresh state.
    stopWorker();
    m_shared = std::make_shared<Shared>();
    m_shared->owner = this;
    m_shared->generation = ++m_generation;
    m_suppress = false;
    m_target = targetPath;
    m_running = true;
    const QUrl encoded = QUrl::fromEncoded(QUrl(url, QUrl::TolerantMode).toEncoded(QUrl::FullyEncoded));
    auto shared = m_shared;
    const qint64 maximumBytes = m_maximumBytes;
    const Timeouts timeouts = m_timeouts;
    const QString path = targetPath;
    const TargetOpenHook hook = m_targetOpenHook;
    m_thread = QThread::create([shared, encoded, path, maximumBytes, timeouts, hook] {
        DownloadWorker worker(shared, encoded, path, maximumBytes, timeouts, hook);
        worker.run();
    });
    m_thread->start(QThread::InheritPriority);
    return true;
}

void OnlinePackageDownloader::cancel()
{
    if (!m_running)
        return;
    m_running = false;
    m_suppress = true;
    if (m_shared)
        m_shared->requestAbort();
}

void OnlinePackageDownloader::deliverProgress(quint64 generation, qint64 received, qint64 total)
{
    if (m_suppress || generation != m_generation)
        return;
    emit progressChanged(received, total);
}

void OnlinePackageDownloader::deliverEnd(quint64 generation, bool cancelled, bool success,
                                         const QString &message)
{
    if (generation != m_generation)
        return;
    m_running = false;
    stopWorker();
    // The worker can have finished the file just before the cancel reached it.
    if (m_suppress && success)
        QFile::remove(m_target);
    if (cancelled || m_suppress)
        return;
    if (!success)
        qWarning().noquote() << "[Update] Download failed:" << message;
    emit finished(success, message);
}

#include "onlinepackagedownloader.moc"
