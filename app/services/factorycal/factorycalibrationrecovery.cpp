/*
 * Brings the local calibration file in line with the package stored on the instrument. The local
 * file is validated and encoded, the storage is asked for its capabilities and then its metadata,
 * and when the two differ the package is downloaded, decoded, checked as a file and committed over
 * the local one. These steps work on an abstract backend; the two run functions choose the job
 * service if it answers within two seconds, or SCPI otherwise. Uploads take the opposite path
 * through the same validation and encoding. The connection is tested again around the slow steps,
 * so that a changed instrument ends the work.
 */
#include "factorycal/factorycalibrationrecovery.h"

#include "calibration/defaultcalibration.h"
#include "factorycal/factorycalibrationjobclient.h"
#include "factorycal/factorycalibrationstorageclient.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

namespace FactoryCalibrationStorage {

namespace {

RecoveryResult disposed(RecoveryDisposition d, const QString &message)
{
    RecoveryResult r;
    r.disposition = d;
    // Usable means that a valid file is in place at the end: the unchanged local one or the one
    // just installed. RecoveryEnd::finish() bases activation on it.
    r.usable = d == RecoveryDisposition::AlreadyCurrent || d == RecoveryDisposition::Downloaded ||
               d == RecoveryDisposition::LocalOnly;
    r.message = message;
    return r;
}

// Removes the temporary download whatever way the recovery ends.
struct TemporaryFile
{
    QString path;
    ~TemporaryFile()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

bool retryableCapabilityStatus(StorageStatus s)
{
    // UNSUPPORTED is worth another try here because the job client also reports it while
    // device-info.json cannot be opened. The metadata list below omits it, since support has been
    // confirmed by then. CONNECTION_CHANGED is in neither list and ends the attempts at once.
    return s == StorageStatus::UNSUPPORTED || s == StorageStatus::NOT_FOUND || s == StorageStatus::BUSY ||
           s == StorageStatus::TIMEOUT || s == StorageStatus::TRANSPORT_ERROR;
}

bool retryableMetadataStatus(StorageStatus s)
{
    return s == StorageStatus::NOT_FOUND || s == StorageStatus::BUSY || s == StorageStatus::TIMEOUT ||
           s == StorageStatus::TRANSPORT_ERROR;
}

} // namespace

namespace {
const QString kDownloadPrefix = QStringLiteral("factory_calibration_download_");
const QString kDownloadSuffix = QStringLiteral(".cal");
} // namespace

QString downloadFileName(const QString &deviceUid)
{
    // The second argument is the number of characters that the caller puts around the name, 29 for
    // the prefix and 4 for the suffix. An empty name becomes "unknown", so the path still has a
    // middle part.
    const QString name = deviceFileName(deviceUid.trimmed(), kDownloadPrefix.size() + kDownloadSuffix.size());
    return name.isEmpty() ? QStringLiteral("unknown") : name;
}

namespace {

// How a recovery ends: the cache path and activation go with every result; without the device's
// copy, the local file, when valid, is what stays usable.
struct RecoveryEnd
{
    // Held by reference, so the string passed in must outlive this object.
    const QString &cachePath;
    bool activate;
    bool localValid;

    RecoveryResult finish(RecoveryResult r) const
    {
        r.cachePath = cachePath;
        // A result that is not usable is never activated, whatever the caller asked for.
        r.activate = activate && r.usable;
        return r;
    }
    RecoveryResult fallBack(const QString &message) const
    {
        return finish(disposed(localValid ? RecoveryDisposition::LocalOnly : RecoveryDisposition::Unavailable,
                               message));
    }
    RecoveryResult fail(const QString &message) const
    {
        // Failed is not a usable disposition, so unlike fallBack() this leaves even a valid local
        // file inactive.
        return finish(disposed(RecoveryDisposition::Failed, message));
    }
};

// Up to three attempts while the storage answers with a status worth retrying.
StatusResult queryCapabilitiesWithRetry(FactoryCalibrationStorageBackend &backend,
                                        const ConnectionCheck &check, const RecoveryTimings &timings,
                                        StorageCapabilities *caps)
{
    StatusResult capsResult{StorageStatus::TRANSPORT_ERROR, QString()};
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The pause comes before the second and third attempts only, so there is none after the
        // last. The connection is tested after it, because it may have changed meanwhile.
        if (attempt > 0)
            QThread::msleep(ulong(timings.retryPauseMs));
        if (!connectionStillValid(check)) {
            capsResult = {StorageStatus::CONNECTION_CHANGED,
                          QStringLiteral("Device connection changed during capability query")};
            break;
        }
        *caps = StorageCapabilities();
        // The output was reset just before, so a failed attempt cannot pass on values from an
        // earlier one.
        capsResult = backend.queryCapabilities(caps);
        if (capsResult.status == StorageStatus::OK && caps->supported)
            break;
        // OK with supported still false matches neither break and is tried again. After the third
        // time OK is returned, which is why the caller tests caps.supported separately.
        if (capsResult.status != StorageStatus::OK && !retryableCapabilityStatus(capsResult.status))
            break;
    }
    return capsResult;
}

StatusResult queryMetadataWithRetry(FactoryCalibrationStorageBackend &backend, const ConnectionCheck &check,
                                    const RecoveryTimings &timings, PackageMetadata *stored)
{
    StatusResult metaResult{StorageStatus::TRANSPORT_ERROR, QString()};
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            QThread::msleep(ulong(timings.retryPauseMs));
        if (!connectionStillValid(check)) {
            metaResult = {StorageStatus::CONNECTION_CHANGED,
                          QStringLiteral("Device connection changed during metadata query")};
            break;
        }
        *stored = PackageMetadata();
        metaResult = backend.queryMetadata(stored);
        // OK ends the loop even if nothing is marked present; the caller tests that. NOT_FOUND is
        // retried, so an instrument without a package costs three queries and two pauses.
        if (metaResult.status == StorageStatus::OK || !retryableMetadataStatus(metaResult.status))
            break;
    }
    return metaResult;
}

// The downloaded document checked as a file of its own, then committed over the local cache while
// the connection holds; returns the failure, empty when the cache was replaced.
QString installDownloadedPackage(const Package &package, const QString &deviceUid,
                                 const QString &localFilePath, const QString &sessionFolder,
                                 const ConnectionCheck &check)
{
    // Declared ahead of the first write, so each return below removes the file, a partly written
    // one included.
    TemporaryFile temporary;
    temporary.path =
        QDir(sessionFolder).filePath(kDownloadPrefix + downloadFileName(deviceUid) + kDownloadSuffix);
    {
        // The enclosing block closes the file, and so flushes it, before the validation opens it
        // by path.
        QFile file(temporary.path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(package.document) != package.document.size())
            return QStringLiteral("Downloaded factory calibration temporary file cannot be written");
    }
    // Checked in the session folder first, so a document that does not pass never gets near the
    // local cache.
    const FactoryCalibrationFileCheck downloaded = validateFactoryCalibrationFile(temporary.path, deviceUid);
    if (!downloaded.ok)
        return downloaded.error.isEmpty() ? QStringLiteral("Downloaded factory calibration is invalid")
                                          : downloaded.error;
    if (!QDir().mkpath(QFileInfo(localFilePath).absolutePath()))
        return QStringLiteral("Factory calibration destination directory cannot be created");
    // The old cache stays whole until commit() renames the new file over it, so a failure before
    // that point leaves the previous calibration in place.
    QSaveFile save(localFilePath);
    if (!save.open(QIODevice::WriteOnly) || save.write(package.document) != package.document.size()) {
        save.cancelWriting();
        return QStringLiteral("Recovered factory calibration cannot be staged");
    }
    // Placed as late as possible, after the slow writing and directly before the rename, to keep
    // the time in which a change goes unnoticed short.
    if (!connectionStillValid(check)) {
        save.cancelWriting();
        return QStringLiteral("Device connection changed before factory calibration commit");
    }
    if (!save.commit())
        return QStringLiteral("Recovered factory calibration cannot replace the local cache");
    return QString();
}

} // namespace

RecoveryResult recoverFactoryCalibration(FactoryCalibrationStorageBackend &backend,
                                         const QString &deviceUidIn, const QString &localFilePath,
                                         const QString &sessionFolder, bool activate,
                                         const ConnectionCheck &check, const RecoveryHooks &hooks,
                                         const RecoveryTimings &timings)
{
    const QString deviceUid = deviceUidIn.trimmed();
    const FactoryCalibrationFileCheck local = validateFactoryCalibrationFile(localFilePath, deviceUid);
    Package localPackage;
    // Encoding puts the local file into the stored form, so it can be compared with the
    // instrument's metadata without a download. If encoding fails, only that shortcut is lost:
    // local.ok stays true and the file can still serve as the fallback.
    if (local.ok)
        localPackage = encodePackage(local.data, deviceUid);
    const RecoveryEnd end{localFilePath, activate, local.ok};

    StorageCapabilities caps;
    const StatusResult capsResult = queryCapabilitiesWithRetry(backend, check, timings, &caps);
    // A connection that changed under the query is an error, as it is for the metadata query:
    // falling back would activate the local file on an instrument nobody checked.
    if (capsResult.status == StorageStatus::CONNECTION_CHANGED)
        return end.fail(capsResult.message);
    // What remains here are storages that did not answer properly; a valid local file then stays
    // in use as LocalOnly, otherwise the result is Unavailable.
    if (capsResult.status != StorageStatus::OK)
        return end.fallBack(capsResult.message.isEmpty()
                                ? QStringLiteral("Factory calibration storage query failed")
                                : capsResult.message);
    if (!caps.supported)
        return end.fallBack(QStringLiteral("Factory calibration storage is unsupported"));

    PackageMetadata stored;
    const StatusResult metaResult = queryMetadataWithRetry(backend, check, timings, &stored);
    if (metaResult.status != StorageStatus::OK) {
        const StorageStatus s = metaResult.status;
        // These statuses mean that no package could be had, so the local file may stand in.
        // Others, such as BUSY after the retries, CONNECTION_CHANGED or INVALID_METADATA, leave
        // open what the instrument holds, so the recovery fails and activates nothing.
        if (s == StorageStatus::UNSUPPORTED || s == StorageStatus::NOT_FOUND || s == StorageStatus::TIMEOUT ||
            s == StorageStatus::TRANSPORT_ERROR)
            return end.fallBack(metaResult.message.isEmpty()
                                    ? QStringLiteral("No factory calibration is stored on the device")
                                    : metaResult.message);
        return end.fail(metaResult.message.isEmpty()
                            ? QStringLiteral("Factory calibration metadata is unavailable")
                            : metaResult.message);
    }
    if (!stored.present)
        return end.fallBack(QStringLiteral("No factory calibration is stored on the device"));
    // Tested before the download, so a foreign package is turned down without being transferred.
    if (stored.deviceUid.trimmed() != deviceUid)
        return end.fail(QStringLiteral("Stored factory calibration belongs to another device"));
    // Both tests are needed: a valid local file whose encoding failed has no package to compare
    // and goes on to the download.
    if (local.ok && localPackage.ok && packageMatchesMetadata(localPackage, stored))
        return end.finish(disposed(RecoveryDisposition::AlreadyCurrent, QString()));

    if (hooks.beforeDownload)
        hooks.beforeDownload();
    const OperationResult download = backend.read(stored, check);
    // Runs before the status is looked at, so that whatever beforeDownload paused is resumed after
    // a failed download too.
    if (hooks.afterDownload)
        hooks.afterDownload();
    if (download.status != StorageStatus::OK)
        return end.fail(download.message.isEmpty() ? QStringLiteral("Factory calibration download failed")
                                                   : download.message);
    // Decoded against the metadata queried earlier and the device's UID, not against anything the
    // download says about itself.
    const Package package = decodePackage(download.payload, stored, deviceUid);
    if (!package.ok)
        return end.fail(package.error);
    // The download can take minutes, so the connection is tested again before anything is written
    // to disk.
    if (!connectionStillValid(check))
        return end.fail(QStringLiteral("Device connection changed during factory calibration recovery"));
    if (!QDir().mkpath(sessionFolder))
        return end.fail(QStringLiteral("Factory calibration session directory cannot be created"));
    const QString installError =
        installDownloadedPackage(package, deviceUid, localFilePath, sessionFolder, check);
    if (!installError.isEmpty())
        return end.fail(installError);
    return end.finish(disposed(RecoveryDisposition::Downloaded, QString()));
}

OperationResult uploadFactoryCalibrationFile(FactoryCalibrationStorageBackend &backend,
                                             const QString &deviceUidIn, const QString &filePath,
                                             const ConnectionCheck &check)
{
    const QString deviceUid = deviceUidIn.trimmed();
    OperationResult r;
    if (!connectionStillValid(check)) {
        r.status = StorageStatus::CONNECTION_CHANGED;
        r.message = QStringLiteral("Device connection changed before factory calibration upload");
        return r;
    }
    // Validated for this device before encoding, so an unsuitable file is reported here and the
    // backend is never asked to write.
    const FactoryCalibrationFileCheck file = validateFactoryCalibrationFile(filePath, deviceUid);
    if (!file.ok) {
        r.status = StorageStatus::INVALID_METADATA;
        r.message =
            file.error.isEmpty() ? QStringLiteral("Local factory calibration is invalid") : file.error;
        return r;
    }
    const Package package = encodePackage(file.data, deviceUid);
    if (!package.ok) {
        r.status = StorageStatus::INVALID_METADATA;
        r.message = package.error;
        return r;
    }
    // The check goes along because the write can be long; the job client tests it on each look for
    // the result.
    return backend.write(package, check);
}

namespace {

int removeMatching(const QString &folder, const QStringList &patterns)
{
    // QDir reads an empty path as the current directory, where the patterns could delete unrelated
    // files.
    if (folder.isEmpty())
        return 0;
    int removed = 0;
    // Hidden and System widen the listing to hidden files and broken links. System also lets in
    // special files such as pipes, which the isFile() test below leaves alone. Removing a link
    // deletes the link and not its target.
    const QFileInfoList found =
        QDir(folder).entryInfoList(patterns, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : found) {
        if ((info.isFile() || info.isSymLink()) && QFile::remove(info.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

} // namespace

// Call this only while no job or recovery uses the folders: "result-*.json" also matches a result
// that submitJob() is still polling for, and that job would then run into its timeout. Complete
// requests are kept: "request-1.json" matches no pattern, while "request-1.json.a1B2c3" does.
int removeFactoryCalibrationLeftovers(const QString &sessionFolder, const QString &exchangeFolder)
{
    // Results nobody waits for any more, downloads never checked, and what a writer killed halfway
    // left: QSaveFile writes "<name>.XXXXXX" beside the file and renames it only when complete.
    return removeMatching(exchangeFolder,
                          {QStringLiteral("result-*.json"), QStringLiteral("result-*.json.??????"),
                           QStringLiteral("request-*.json.??????"), QStringLiteral("working-*.json.??????"),
                           QStringLiteral("device-info.json.??????"),
                           QStringLiteral("factory_calibration_download_*")}) +
           removeMatching(sessionFolder, {QStringLiteral("factory_calibration_download_*.cal"),
                                          QStringLiteral("factory_calibration_download_*.cal.??????")});
}

RecoveryResult runFactoryCalibrationRecovery(vna_device *session, const QString &exchangeFolder,
                                             const QString &deviceUid, const QString &localFilePath,
                                             const QString &sessionFolder, bool activate,
                                             const ConnectionCheck &check, const RecoveryHooks &hooks)
{
    FactoryCalibrationJobClient jobs(exchangeFolder);
    // The transport is chosen once; a job service that fails later does not lead to a second try
    // over SCPI. A changed connection also gives false here, and the recovery below then fails at
    // its first connection test, before it queries the client.
    if (jobs.waitForService(check, 2000)) {
        qInfo().noquote() << "[FactoryCal] using managed Server job transport";
        return recoverFactoryCalibration(jobs, deviceUid, localFilePath, sessionFolder, activate, check,
                                         hooks);
    }
    qInfo().noquote() << "[FactoryCal] managed job transport unavailable; using SCPI fallback";
    // Declared before the client, which keeps a pointer to it, so that it is destroyed after the
    // client.
    CApiFactoryCalibrationTransport transport(session);
    FactoryCalibrationStorageClient client(&transport);
    return recoverFactoryCalibration(client, deviceUid, localFilePath, sessionFolder, activate, check, hooks);
}

OperationResult runFactoryCalibrationUpload(vna_device *session, const QString &exchangeFolder,
                                            const QString &deviceUid, const QString &filePath,
                                            const ConnectionCheck &check)
{
    FactoryCalibrationJobClient jobs(exchangeFolder);
    // Same choice and time limit as for the recovery. If false came from a changed connection,
    // uploadFactoryCalibrationFile() tests that first and returns before the file is read.
    if (jobs.waitForService(check, 2000)) {
        qInfo().noquote() << "[FactoryCal] writing through managed Server job transport";
        // A chunked write left open (its writer killed before the commit) keeps the storage busy
        // for the job service; this program is the instrument's only client, so it is stale.
        if (session && connectionStillValid(check))
            CApiFactoryCalibrationTransport(session).abortWrite();
        return uploadFactoryCalibrationFile(jobs, deviceUid, filePath, check);
    }
    qInfo().noquote() << "[FactoryCal] managed job transport unavailable; writing through SCPI fallback";
    CApiFactoryCalibrationTransport transport(session);
    FactoryCalibrationStorageClient client(&transport);
    return uploadFactoryCalibrationFile(client, deviceUid, filePath, check);
}

} // namespace FactoryCalibrationStorage
