/*
 * Saves the window and instrument setup as a project archive and restores it. A save collects the
 * state from the configurator and the plots, adds calibration, limit tables and memory trace to a
 * writer, and commits under a mutex kept per archive path. Work on the instrument runs as jobs
 * queued at the configurator. A load applies the state at once but only notes the memory trace and
 * calibration in pending members; applyPendingMemoryTrace() and then applyPendingCalibration() use
 * them up. Temporary calibration files link these steps and are deleted once used or replaced.
 */
#include "files/projectarchivemanager.h"

#include "calibration/calibrationdocument.h"
#include "calibration/defaultcalibration.h"
#include "files/archiveplots.h"
#include "files/projectarchive.h"
#include "markers/markerdisplaybinding.h"
#include "runtime/instancecontext.h"
#include "runtime/startupstate.h"
#include "runtime/userfolders.h"
#include "traces/tracemanager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QtDebug>
#include <atomic>
#include <chrono>
#include <map>

namespace {

// Entry sizes read whole while loading; a larger entry is treated as absent.
constexpr qint64 kMaxCalibrationEntryBytes = 64LL * 1024 * 1024;
constexpr qint64 kMaxLimitTableEntryBytes = 1024 * 1024;

// Local time in whole seconds; the text carries no offset from UTC.
QString nowText()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate);
}

// Gives different spellings of one path the same text: "a/../b.zip" and "b.zip" both become the
// absolute path of b.zip. Works on the text alone, so symbolic links are not resolved.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The memory trace is optional. Without a source, or with one that is gone, too large or cannot be
// opened, the archive is simply written without it and the result is still true.
bool addMemoryTrace(IArchivePlots *plots, ProjectArchiveWriter *writer)
{
    const QString source = plots ? plots->memorySourceName() : QString();
    if (source.isEmpty())
        return true;
    QFile file(source);
    // The size is tested before readAll(), so an oversized file is never pulled into memory.
    if (!file.exists() || file.size() > kMaxArchiveEntryBytes || !file.open(QIODevice::ReadOnly))
        return true;
    writer->addFile(memoryTraceEntryName(source), file.readAll());
    return true;
}

// Unlike the memory trace, limit tables are required: when they cannot be serialized, the callers
// give up the whole store.
bool addLimitTables(IArchivePlots *plots, ProjectArchiveWriter *writer)
{
    QHash<QString, QByteArray> files;
    QString error;
    if (!plots->saveLimitTables(&files, &error)) {
        qWarning().noquote() << "Failed to serialize LimitTable files:" << error;
        return false;
    }
    // QHash yields its keys in no fixed order. Sorting makes the same tables land in the archive
    // in the same order each time.
    QStringList names = files.keys();
    names.sort();
    for (const QString &name : names)
        writer->addFile(name, files.value(name));
    return true;
}

// Keeps an archive that can no longer be read, instead of letting the next store overwrite it.
void keepUnreadableArchive(const QString &path)
{
    // Nothing at this path yet is the normal first store, with nothing to keep.
    if (!QFileInfo(path).isFile())
        return;
    // The null output means only the verdict counts here: an archive whose state can be read needs
    // no copy.
    const ProjectArchiveReader reader(path);
    if (readProjectStateObject(reader, nullptr))
        return;
    // The first copy takes the plain suffix. If that name is taken, a timestamp is added, since
    // QFile::copy() does not overwrite an existing file and would fail.
    QString aside = path + QStringLiteral(".unreadable");
    if (QFileInfo::exists(aside))
        aside +=
            QLatin1Char('-') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz"));
    if (QFile::copy(path, aside))
        qWarning().noquote() << "[Startup] Unreadable state archive kept as" << aside;
    else
        qWarning().noquote() << "[Startup] Unable to keep the unreadable state archive" << path;
}

} // namespace

// Hands out one mutex per cleaned path, shared by everyone in this process who writes that
// archive. The registry holds weak pointers, so the caller must keep the returned pointer for as
// long as the mutex is locked. The mutex is not recursive: code that holds it must not call a
// function that takes it for the same archive.
std::shared_ptr<std::mutex> ProjectArchiveManager::archiveWriteLock(const QString &path)
{
    static std::mutex registryMutex;
    static std::map<QString, std::weak_ptr<std::mutex>> registry;
    const QString key = cleanAbsolute(path);
    std::scoped_lock lock(registryMutex);
    // For a new path operator[] inserts an empty weak pointer, and lock() on it gives null, just
    // as for a mutex whose last user has gone. Both cases create a fresh one.
    std::shared_ptr<std::mutex> mutex = registry[key].lock();
    if (!mutex) {
        mutex = std::make_shared<std::mutex>();
        registry[key] = mutex;
    }
    return mutex;
}

// Only builds a name; the callers create the folder and delete the file. The process id separates
// running programs, and the atomic counter separates two calls within the same millisecond, even
// from different threads.
QString ProjectArchiveManager::temporaryCalibrationPath()
{
    static std::atomic<quint64> counter{0};
    QString folder;
    if (InstanceContext::isInitialized() && !InstanceContext::instanceRuntimeDirectory().isEmpty())
        folder = InstanceContext::instanceRuntimeDirectory();
    else
        folder = UserFolders::folder(UserFolders::Kind::Data);
    const QString name = QStringLiteral("calibration-%1-%2-%3.cal")
                             .arg(QCoreApplication::applicationPid())
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(++counter);
    return QDir::cleanPath(QDir::fromNativeSeparators(folder + QLatin1Char('/') + name));
}

// Either pointer may be null; isReady() then stays false, and saving and loading refuse to work.
ProjectArchiveManager::ProjectArchiveManager(IArchivePlots *plots, VnaAsyncConfigurator *configurator,
                                             QObject *parent)
    : QObject(parent), m_plots(plots), m_configurator(configurator)
{
    // Needed for the second clearing of the traces that loadArchive() arms with
    // m_clearTracesOnNextApply.
    if (configurator)
        connect(configurator, &VnaAsyncConfigurator::appliedConfigChanged, this,
                &ProjectArchiveManager::onAppliedConfigChanged);
}

// A calibration that was extracted by a load but never applied has no other owner left to delete
// it.
ProjectArchiveManager::~ProjectArchiveManager()
{
    if (!m_pendingCalibrationPath.isEmpty())
        QFile::remove(m_pendingCalibrationPath);
}

// Drops the folder and only the last suffix: "/data/filter.v2.zip" gives "filter.v2". The name is
// later used for the calibration entry; while it is empty, an entry name is built from the
// calibration type instead.
void ProjectArchiveManager::setProjectName(const QString &path)
{
    m_projectName = QFileInfo(path.trimmed()).completeBaseName();
}

bool ProjectArchiveManager::isReady() const
{
    return m_plots && m_plots->isAvailable() && m_configurator;
}

// Returns an empty object when not ready, which applyProjectState() in turn refuses.
QJsonObject ProjectArchiveManager::buildProjectState() const
{
    if (!isReady())
        return QJsonObject();
    const ProjectLayoutState layout = m_plots->layoutState();
    return buildProjectStateObject(m_configurator->serializeHardwareConfig(), layout,
                                   m_plots->serializePlotStates());
}

// Applies hardware, layout and plots in this order. A section that is absent is skipped and counts
// as success. A failing section does not stop the later ones, so after a false result part of the
// state may already be in effect.
bool ProjectArchiveManager::applyProjectState(const QJsonObject &state)
{
    if (!isReady() || state.isEmpty())
        return false;
    bool success = true;
    const QJsonValue hardware = state.value(QStringLiteral("hardware"));
    if (hardware.isObject()) {
        // The saved sweep is taken as it was saved, not fitted to the lowpass grid of the traces
        // this state replaces: they let go of it first, and the restored traces take it again
        // when they need it.
        const QString mode = hardware.toObject().value(QStringLiteral("mode")).toString();
        if (mode == QLatin1String("FreqSweep") || mode == QLatin1String("PowerSweep")) {
            m_plots->forEachPlot([](TraceManager *traces, MarkerManager *) {
                if (traces)
                    traces->switchTdrOff();
            });
            m_configurator->setLowpassTdrEnabled(false);
        }
        success = m_configurator->deserializeHardwareConfig(hardware.toObject());
    }
    const QJsonValue uiValue = state.value(QStringLiteral("ui"));
    if (uiValue.isObject()) {
        const QJsonObject ui = uiValue.toObject();
        const QJsonValue layoutValue = ui.value(QStringLiteral("layout"));
        if (layoutValue.isObject())
            m_plots->applyLayoutState(ProjectLayoutState::fromJson(layoutValue.toObject()));
        const QJsonValue plots = ui.value(QStringLiteral("plots"));
        if (plots.isArray()) {
            // The call stands left of && so that the plots are restored even when the hardware
            // part has failed.
            success = m_plots->restorePlotStates(plots.toArray()) && success;
            // Only noted here; applyPendingMemoryTrace() does the import. A state without the path
            // clears one left from an earlier state.
            const QJsonValue memory = state.value(QStringLiteral("memorySourceFilePath"));
            m_pendingMemoryTracePath = memory.isString() ? memory.toString() : QString();
        }
    }
    if (!success)
        m_pendingMemoryTracePath.clear();
    // Runs after a failure too, because plots may have been changed before it.
    m_plots->refreshRequiredSParamMask();
    return success;
}

// A calibration that cannot be captured does not fail the export: the archive is written without
// it, m_lastCaptureError holds the reason and calibrationCaptureFailed() is emitted. The result is
// false only when the archive itself could not be produced.
bool ProjectArchiveManager::exportArchive(const QString &path, bool includeCalibration, TargetLink link)
{
    m_lastError.clear();
    m_lastCaptureError.clear();
    if (path.trimmed().isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath())) {
        m_lastError = tr("Cannot create the folder of %1.").arg(path);
        return false;
    }
    return writeArchive(path, includeCalibration, link);
}

// With includeCalibration set, this blocks the calling thread for up to m_jobTimeoutMs while the
// instrument saves its calibration.
bool ProjectArchiveManager::writeArchive(const QString &path, bool includeCalibration, TargetLink link)
{
    if (!isReady()) {
        m_lastError = tr("The archive manager is not ready.");
        return false;
    }
    ProjectArchiveWriter writer;
    QJsonObject state = buildProjectState();
    const QString kit = m_configurator->activeCalKitFile();
    // Starts out describing an archive without calibration. Only a capture that was read back
    // completely changes these values, so each failure path below leaves them truthful.
    QJsonObject meta{{QStringLiteral("version"), 3},
                     {QStringLiteral("exportedAt"), nowText()},
                     {QStringLiteral("calkitFileName"), kit},
                     {QStringLiteral("manualCalKitFileName"), kit},
                     {QStringLiteral("calibrationFileName"), QString()},
                     {QStringLiteral("hasCalibration"), false},
                     {QStringLiteral("applicable"), false}};
    if (includeCalibration) {
        const QString tc = temporaryCalibrationPath();
        QDir().mkpath(QFileInfo(tc).absolutePath());
        // Nothing may exist at this path beforehand: further down, an existing file is taken as
        // proof that the job wrote it.
        QFile::remove(tc);
        VnaAsyncConfigurator *configurator = m_configurator;
        // The job holds copies and not this, because it may still be queued or running after the
        // wait below has given up.
        auto job = configurator->enqueueTask([configurator, tc](vna_device *device) {
            vna_calibration_status status{};
            const bool known = vna_get_calibration_status(device, &status) == VNA_OK;
            const int type = known ? int(status.active_type) : int(VNA_CALIBRATION_NONE);
            const bool saved = configurator->saveCalibrationOnDevice(device, tc) == 0;
            // An instrument without a calibration has nothing to capture: not a failure (-1).
            const bool nothingActive = !saved && known && status.active_type == VNA_CALIBRATION_NONE;
            // The first value is false only for a real failure. A failed save with an active
            // calibration gives (false, its type); a failed save with none active gives (true,
            // -1).
            return std::make_pair(saved || nothingActive, nothingActive ? -1 : type);
        });
        std::pair<bool, int> captured{false, 8};
        // The second member tells whether the queue took the job; the future is waited on only in
        // that case.
        if (!job.second) {
            m_lastCaptureError = tr("The instrument did not accept the calibration capture.");
        } else if (job.first.wait_for(std::chrono::milliseconds(m_jobTimeoutMs)) !=
                   std::future_status::ready) {
            m_lastCaptureError = tr("The instrument did not answer the calibration capture in time.");
        } else {
            // get() rethrows what the job threw, and also throws when the job was discarded before
            // it ran. Uncaught, this would end the export instead of saving without a calibration.
            try {
                captured = job.first.get();
            } catch (...) {
                m_lastCaptureError = tr("The calibration capture was cancelled.");
            }
            // A save that reports success but leaves no file counts as a failure too. The value -1
            // skips the file test, as no file is expected then.
            if (m_lastCaptureError.isEmpty() &&
                (!captured.first || (captured.second >= 0 && !QFileInfo::exists(tc))))
                m_lastCaptureError = tr("The instrument could not save its calibration.");
        }
        if (m_lastCaptureError.isEmpty() && captured.second >= 0) {
            const VnaAsyncConfigurator::CalibrationReconnectState reconnect =
                m_configurator->calibrationReconnectState();
            const VnaAsyncConfigurator::AppliedConfig requested = m_configurator->requestedConfig();
            // Takes the sweep settings over from the calibration file in use; the empty last
            // argument means there is no archive to fall back on. This and
            // writeCalibrationOrigin() change the temporary file, so both have to run before its
            // bytes are read for the archive.
            preserveCalibrationSweep(tc, reconnect.calibrationFile.trimmed(), QString());
            // The project's own name wins; only without one is a name built from the captured type
            // and the requested sweep.
            QString name = m_projectName;
            if (name.isEmpty())
                name = buildCalibrationFileName(VnaAsyncConfigurator::CalibrationType(captured.second),
                                                CalibrationFileOrigin::Calibration, requested, QDateTime());
            writeCalibrationOrigin(tc, CalibrationOrigin{reconnect.defaultCalibration,
                                                         IsolationSource(reconnect.isolationSource)});
            QFile file(tc);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = file.readAll();
                const QString entry = calibrationEntryName(name);
                writer.addFile(entry, bytes);
                meta.insert(QStringLiteral("hasCalibration"), true);
                // A calibration that does not fit the requested sweep is still stored, marked as
                // not applicable.
                meta.insert(QStringLiteral("applicable"), calibrationMatchesSweep(bytes, requested));
                meta.insert(QStringLiteral("calibrationFileName"), entry);
                meta.insert(QStringLiteral("isolationSource"),
                            isolationSourceName(IsolationSource(reconnect.isolationSource)));
            } else {
                m_lastCaptureError = tr("The captured calibration could not be read.");
            }
        }
        // Done on success and failure alike: by now the bytes are in the writer or there is
        // nothing to use.
        QFile::remove(tc);
        if (!m_lastCaptureError.isEmpty()) {
            qWarning().noquote() << "[Calibration] Project saved without calibration:" << m_lastCaptureError;
            emit calibrationCaptureFailed(path, m_lastCaptureError);
        }
    }
    // The same object goes into the state and into an entry of its own, so it must be complete
    // before both, that is after the capture.
    state.insert(QStringLiteral("calibrationMeta"), meta);
    writer.addFile(QString::fromLatin1(kCalibrationMetaEntry), QJsonDocument(meta).toJson());
    addMemoryTrace(m_plots, &writer);
    if (!addLimitTables(m_plots, &writer)) {
        m_lastError = tr("The limit tables could not be stored.");
        return false;
    }
    writer.setState(state);
    // Locked only for the commit, not during the wait for the instrument. A queued
    // rewriteArchiveCalibration() for the same archive needs this mutex inside a device job;
    // holding it while waiting for another device job could stall both until the timeout.
    const std::shared_ptr<std::mutex> lock = archiveWriteLock(path);
    // Declared after the shared pointer, so it unlocks before the pointer can let the mutex go.
    std::scoped_lock guard(*lock);
    return writer.commit(path, &m_lastError, link);
}

// Stores the current state without asking the instrument for anything: the calibration is the one
// already held in the source archive. An empty sourcePath means the target itself, which is then
// read and replaced.
bool ProjectArchiveManager::saveCurrentState(const QString &targetPath, const QString &sourcePath)
{
    m_lastError.clear();
    if (!isReady() || targetPath.isEmpty()) {
        m_lastError = tr("The archive manager is not ready.");
        return false;
    }
    const QString source = sourcePath.isEmpty() ? targetPath : sourcePath;
    // Held from reading to commit. Otherwise a calibration written into the target by a device job
    // in between would be overwritten with the older one read here.
    const std::shared_ptr<std::mutex> lock = archiveWriteLock(targetPath);
    std::scoped_lock guard(*lock);

    ProjectArchiveWriter writer;
    QByteArray calibration;
    QJsonObject meta;
    QString entry;
    {
        // The inner block closes the reader before the commit, which may replace the very file it
        // has open. A source that cannot be opened is no error; the archive is then stored without
        // calibration.
        const ProjectArchiveReader reader(source);
        if (reader.isOpen()) {
            meta = readCalibrationMetaObject(reader);
            entry = findCalibrationEntry(reader, meta);
            if (!entry.isEmpty())
                calibration = reader.fileData(entry, kMaxCalibrationEntryBytes);
            carryArchiveEntries(reader, ArchiveRewrite::SessionStore, &writer);
        }
    }
    // The calibration is carried over as it is, but the sweep may have changed since it was
    // stored, so whether it applies is worked out again.
    const VnaAsyncConfigurator::AppliedConfig requested = m_configurator->requestedConfig();
    meta.insert(QStringLiteral("version"), 2);
    meta.insert(QStringLiteral("hasCalibration"), !calibration.isEmpty());
    meta.insert(QStringLiteral("applicable"),
                !calibration.isEmpty() && calibrationMatchesSweep(calibration, requested));
    meta.insert(QStringLiteral("calibrationFileName"), calibration.isEmpty() ? QString() : entry);
    QJsonObject state = buildProjectState();
    state.insert(QStringLiteral("calibrationMeta"), meta);
    if (!QDir().mkpath(QFileInfo(targetPath).absolutePath())) {
        m_lastError = tr("Cannot create the folder of %1.").arg(targetPath);
        return false;
    }
    if (!calibration.isEmpty())
        writer.addFile(entry, calibration);
    writer.addFile(QString::fromLatin1(kCalibrationMetaEntry), QJsonDocument(meta).toJson());
    addMemoryTrace(m_plots, &writer);
    if (!addLimitTables(m_plots, &writer)) {
        m_lastError = tr("The limit tables could not be stored.");
        return false;
    }
    writer.setState(state);
    // The last step before the commit replaces the target. Placed here, it makes no copy for a
    // store that has already failed.
    keepUnreadableArchive(targetPath);
    return writer.commit(targetPath, &m_lastError);
}

namespace {

// The completion of a calibration save, delivered exactly once on the manager's thread: by the
// job, or by the job's end unrun (a reconnect or a stop discards queued jobs). Without the
// second the caller would wait for the save for good and save nothing after it.
class CalibrationSaveCompletion
{
public:
    CalibrationSaveCompletion(QPointer<ProjectArchiveManager> guard, std::function<void(bool)> done)
        : m_guard(std::move(guard)), m_done(std::move(done))
    {
    }
    // Reports a failure when the last copy of the job goes away unrun. After an earlier finish()
    // or dismiss() it does nothing.
    ~CalibrationSaveCompletion() { finish(false); }
    CalibrationSaveCompletion(const CalibrationSaveCompletion &) = delete;
    CalibrationSaveCompletion &operator=(const CalibrationSaveCompletion &) = delete;

    // Counts as finished without calling m_done, which also silences the destructor.
    void dismiss() { m_finished.store(true); }
    void finish(bool ok)
    {
        // The atomic exchange lets only the first caller through, whether that is the job or the
        // destructor.
        if (m_finished.exchange(true) || !m_guard)
            return;
        // Local copies, because this object may be destroyed before the queued call runs.
        QPointer<ProjectArchiveManager> guard = m_guard;
        std::function<void(bool)> done = m_done;
        // Queued, so the callback runs from the event loop of the manager's thread and not on the
        // one that finished the job. The guard is tested again there, since the manager may be
        // gone by then.
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, done, ok]() {
                if (guard)
                    done(ok);
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<ProjectArchiveManager> m_guard;
    std::function<void(bool)> m_done;
    std::atomic_bool m_finished{false};
};

} // namespace

// True means only that the job was accepted; its outcome arrives later through done. After false,
// done is not called. The archive must already exist, because the job rewrites its calibration and
// keeps the rest.
bool ProjectArchiveManager::saveLastStateCalibration(const QString &archivePath,
                                                     std::function<void(bool)> done)
{
    if (!m_configurator || archivePath.isEmpty() || !QFileInfo::exists(archivePath) || !done ||
        isDefaultCalibrationPath(archivePath))
        return false;
    QPointer<ProjectArchiveManager> guard(this);
    VnaAsyncConfigurator *configurator = m_configurator;
    // The values from here to the project name are read on the calling thread and copied into the
    // job, so later changes to the manager do not affect it.
    const QString tc = temporaryCalibrationPath();
    const QString kit = configurator->activeCalKitFile();
    const VnaAsyncConfigurator::AppliedConfig requested = configurator->requestedConfig();
    const QString source = configurator->calibrationReconnectState().calibrationFile.trimmed();
    const QString name = m_projectName;
    auto completion = std::make_shared<CalibrationSaveCompletion>(guard, done);
    auto job = configurator->enqueueTask(
        [completion, configurator, archivePath, tc, kit, requested, source, name](vna_device *device) {
            QFile::remove(tc);
            QDir().mkpath(QFileInfo(tc).absolutePath());
            vna_calibration_status status{};
            const int type =
                vna_get_calibration_status(device, &status) == VNA_OK ? int(status.active_type) : 8;
            const bool saved = configurator->saveCalibrationOnDevice(device, tc) == 0;
            // Fetched directly after the save, before another call on the device can replace the
            // message.
            const char *lastError = vna_get_last_error(device);
            const QString errorText = lastError ? QString::fromUtf8(lastError) : QString();
            QByteArray bytes;
            bool applicable = false;
            bool noActive = false;
            if (!saved) {
                QFile::remove(tc);
                // Separates an instrument that has no calibration from a save that went wrong;
                // only the message tells them apart here.
                noActive = errorText.contains(QLatin1String("no active calibration"), Qt::CaseInsensitive);
            } else {
                // Must come before the rewrite: when the source file gives no sweep, it is taken
                // from the calibration still stored in the archive.
                preserveCalibrationSweep(tc, source, archivePath);
                QFile file(tc);
                if (file.open(QIODevice::ReadOnly)) {
                    bytes = file.readAll();
                    // Compares with the sweep requested when the job runs, which may differ from
                    // the copy taken when it was queued.
                    applicable = calibrationMatchesSweep(bytes, configurator->requestedConfig());
                }
                file.close();
                QFile::remove(tc);
            }
            const QString baseName =
                name.isEmpty()
                    ? buildCalibrationFileName(VnaAsyncConfigurator::CalibrationType(type),
                                               CalibrationFileOrigin::Calibration, requested, QDateTime())
                    : name;
            const QString entry = calibrationEntryName(baseName);
            bool result = false;
            // With no active calibration the stored one is removed from the archive. With captured
            // bytes it is replaced. After any other failure the archive stays untouched and the
            // caller is told false.
            if (noActive)
                result = rewriteArchiveCalibration(archivePath, QByteArray(), kit, entry, false);
            else if (saved && !bytes.isEmpty())
                result = rewriteArchiveCalibration(archivePath, bytes, kit, entry, applicable);
            completion->finish(result);
        },
        "last-state-calibration-save");
    // The local pointer has kept the completion alive up to this point, so its destructor could
    // not report a failure before dismiss() silences it.
    if (!job.second)
        completion->dismiss(); // refused: the caller hears it from the result alone
    return job.second;
}

// Replaces the calibration of an existing archive, or removes it when the bytes are empty, and
// carries the remaining content over. An archive whose state cannot be read, or whose entries
// cannot be carried, is left as it was. Takes the archive's mutex itself, so the caller must not
// hold it.
bool rewriteArchiveCalibration(const QString &archivePath, const QByteArray &calibration,
                               const QString &kitPath, const QString &entryName, bool applicable)
{
    const std::shared_ptr<std::mutex> lock = ProjectArchiveManager::archiveWriteLock(archivePath);
    std::scoped_lock guard(*lock);
    ProjectArchiveWriter writer;
    QJsonObject state;
    QJsonObject meta;
    {
        // Scoped so that the reader is closed before the commit replaces the file it reads.
        const ProjectArchiveReader reader(archivePath);
        if (!readProjectStateObject(reader, &state))
            return false;
        // Starting from the stored object keeps the keys that are not set below, such as the
        // isolation source.
        meta = readCalibrationMetaObject(reader);
        if (!carryArchiveEntries(reader, ArchiveRewrite::CalibrationRewrite, &writer))
            return false;
    }
    meta.insert(QStringLiteral("exportedAt"), nowText());
    meta.insert(QStringLiteral("version"), 3);
    meta.insert(QStringLiteral("hasCalibration"), !calibration.isEmpty());
    // Without a calibration this is false whatever the caller passed.
    meta.insert(QStringLiteral("applicable"), !calibration.isEmpty() && applicable);
    meta.insert(QStringLiteral("calibrationFileName"), calibration.isEmpty() ? QString() : entryName);
    meta.insert(QStringLiteral("manualCalKitFileName"), kitPath.trimmed());
    meta.insert(QStringLiteral("calkitFileName"), kitPath.trimmed());
    state.insert(QStringLiteral("calibrationMeta"), meta);
    if (!calibration.isEmpty())
        writer.addFile(entryName, calibration);
    writer.addFile(QString::fromLatin1(kCalibrationMetaEntry), QJsonDocument(meta).toJson());
    writer.setState(state);
    return writer.commit(archivePath);
}

// Copies sweep settings into a calibration file, from the source calibration if it has valid ones,
// otherwise from the archive. When neither does, the file is not written and the result is false.
bool preserveCalibrationSweep(const QString &calibrationPath, const QString &sourceCalibrationPath,
                              const QString &archivePath)
{
    if (calibrationPath.isEmpty())
        return false;
    CalibrationSweep sweep;
    // A source that is the target itself is passed over: it could only hand back what the file
    // already holds.
    if (!sourceCalibrationPath.isEmpty() &&
        QDir::cleanPath(sourceCalibrationPath) != QDir::cleanPath(calibrationPath))
        sweep = readCalibrationSweep(sourceCalibrationPath);
    if (!sweep.valid && !archivePath.isEmpty())
        sweep = readArchiveCalibrationSweep(archivePath);
    if (!sweep.valid)
        return false;
    QString error;
    if (!writeCalibrationSweep(calibrationPath, sweep.config, &error)) {
        qWarning().noquote() << "[Calibration] Unable to preserve sweep settings:" << error;
        return false;
    }
    return true;
}

// Works in three stages: read and extract everything, apply the state, then adopt the extracted
// files. The instrument's calibration and the memory trace are not touched yet; they wait for the
// applyPending functions.
bool ProjectArchiveManager::loadArchive(const QString &path)
{
    m_lastError.clear();
    if (!isReady()) {
        m_lastError = tr("The archive manager is not ready.");
        return false;
    }
    const ProjectArchiveReader reader(path);
    QJsonObject state;
    if (!reader.isOpen() || !readProjectStateObject(reader, &state)) {
        m_lastError =
            reader.isOpen() ? tr("%1 holds no readable project state.").arg(path) : reader.errorString();
        return false;
    }
    // A layout that shows no plot would leave an empty window; nothing of such a state is applied.
    const QJsonValue layoutValue =
        state.value(QStringLiteral("ui")).toObject().value(QStringLiteral("layout"));
    if (layoutValue.isObject() &&
        !m_plots->layoutShowsPlots(ProjectLayoutState::fromJson(layoutValue.toObject()))) {
        m_lastError = tr("The layout of %1 shows none of the window's plots.").arg(path);
        return false;
    }

    // Only collected at this point; the plots get the tables after the state has been applied.
    QHash<QString, QByteArray> limitTables;
    for (const QString &name : reader.filePaths())
        if (isLimitTableEntry(name))
            limitTables.insert(name, reader.fileData(name, kMaxLimitTableEntryBytes));

    bool hasMeta = false;
    bool hasCalibration = false;
    QString kit;
    QString calName;
    // Parsed here so that hasMeta can tell an archive without this entry from one that says it has
    // no calibration.
    const QJsonDocument metaDoc = QJsonDocument::fromJson(
        reader.fileData(QString::fromLatin1(kCalibrationMetaEntry), kMaxProjectEntryBytes));
    if (metaDoc.isObject()) {
        const QJsonObject meta = metaDoc.object();
        hasCalibration = meta.value(QStringLiteral("hasCalibration")).toBool(false);
        kit = calKitFileFromMeta(meta);
        calName = QFileInfo(meta.value(QStringLiteral("calibrationFileName")).toString()).fileName();
        hasMeta = true;
    }

    // Everything extracted is only adopted when the state applies; a failed load arms nothing.
    QString extractedMemoryFolder;
    const QString memoryEntry = findMemoryTraceEntry(reader.filePaths());
    // An extraction that fails does not stop the load; the state then keeps the memory path it was
    // saved with.
    if (!memoryEntry.isEmpty()) {
        const QByteArray bytes = reader.fileData(memoryEntry, kMaxProjectEntryBytes);
        const QString session = sessionDirectoryPath();
        if (!bytes.isEmpty() && !session.isEmpty()) {
            // A folder of its own for each load lets the trace keep its file name without meeting
            // the copy from an earlier load.
            const QString folder =
                session + QStringLiteral("/project/vna_mem_%1").arg(QDateTime::currentMSecsSinceEpoch());
            // Only the last part of the entry name is used, so the file lands directly in the new
            // folder.
            const QString target = folder + QLatin1Char('/') + QFileInfo(memoryEntry).fileName();
            QSaveFile out(target);
            if (QDir().mkpath(folder) && out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() &&
                out.commit()) {
                // Replaces the path from the time of saving, so that applyProjectState() notes the
                // extracted copy as the pending trace.
                state.insert(QStringLiteral("memorySourceFilePath"), target);
                extractedMemoryFolder = folder;
            }
        }
    }

    QString newCalibrationPath;
    QString newCalibrationName;
    // Reset is the default outcome: unless a calibration is written out completely below,
    // applyPendingCalibration() returns the instrument to its default one.
    bool newReset = true;
    const QString entry =
        findCalibrationEntry(reader, QJsonObject{{QStringLiteral("calibrationFileName"), calName}});
    // When the archive has metadata, its flag decides, and a calibration entry is ignored if the
    // flag says there is none. Without metadata the presence of an entry is enough.
    const bool wanted = hasMeta ? hasCalibration : !entry.isEmpty();
    if (wanted && !entry.isEmpty()) {
        const QByteArray bytes = reader.fileData(entry, kMaxCalibrationEntryBytes);
        if (!bytes.isEmpty()) {
            const QString tc = temporaryCalibrationPath();
            QDir().mkpath(QFileInfo(tc).absolutePath());
            QSaveFile out(tc);
            if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit()) {
                newCalibrationPath = tc;
                // Kept for display, since the temporary file has a generated name.
                newCalibrationName = QFileInfo(entry).fileName();
                newReset = false;
            }
        }
    }

    // applyProjectState() overwrites or clears this member, so the earlier value is kept for the
    // failure path.
    const QString previousMemoryPath = m_pendingMemoryTracePath;
    m_configurator->clearStreamingFrames();
    m_plots->clearTracesForNewSweep();
    const QString mode =
        state.value(QStringLiteral("hardware")).toObject().value(QStringLiteral("mode")).toString();
    const bool ok = applyProjectState(state);
    // Cleared again whatever the outcome, so that data which reached the traces while the state
    // was being applied does not stay.
    m_plots->clearTracesForNewSweep();
    if (!ok) {
        m_pendingMemoryTracePath = previousMemoryPath;
        if (!newCalibrationPath.isEmpty())
            QFile::remove(newCalibrationPath);
        if (!extractedMemoryFolder.isEmpty())
            QDir(extractedMemoryFolder).removeRecursively();
        m_lastError = tr("The project state of %1 could not be applied.").arg(path);
        return false;
    }

    // From here on the load has succeeded, and the extracted files and names replace those of an
    // earlier load.
    m_configurator->setActiveCalKitFile(kit);
    if (!calName.isEmpty())
        m_projectName = QFileInfo(calName.trimmed()).completeBaseName();
    // Also deletes the temporary file of an earlier load that was never applied. An empty path
    // means this archive brought no calibration.
    setPendingCalibrationFile(newCalibrationPath);
    m_pendingCalibrationName = newCalibrationName;
    m_pendingCalibrationReset = newReset;
    // Arms one more clearing for when the configurator reports the new configuration as applied;
    // other modes do without it.
    m_clearTracesOnNextApply = mode == QLatin1String("FreqSweep") || mode == QLatin1String("PowerSweep");
    // A table that cannot be restored is only logged, as the state is already in effect.
    if (!m_plots->restoreLimitTables(limitTables))
        qWarning().noquote() << "One or more LimitTable CSV files could not be restored.";
    return true;
}

// Takes over ownership of the file. Passing the path that is already pending keeps it on disk.
void ProjectArchiveManager::setPendingCalibrationFile(const QString &path)
{
    // A calibration file no load will use any more is removed.
    if (!m_pendingCalibrationPath.isEmpty() && m_pendingCalibrationPath != path)
        QFile::remove(m_pendingCalibrationPath);
    m_pendingCalibrationPath = path;
}

// Acts once per load. The flag drops before the clearing, so a further signal raised meanwhile
// returns at once.
void ProjectArchiveManager::onAppliedConfigChanged()
{
    if (!m_clearTracesOnNextApply)
        return;
    m_clearTracesOnNextApply = false;
    if (m_configurator)
        m_configurator->clearStreamingFrames();
    if (m_plots)
        m_plots->clearTracesForNewSweep();
}

// The path is taken out first, so a trace is imported at most once, even if its file turns out to
// be gone.
void ProjectArchiveManager::applyPendingMemoryTrace()
{
    const QString path = m_pendingMemoryTracePath;
    m_pendingMemoryTracePath.clear();
    if (!m_plots || path.isEmpty() || !QFileInfo::exists(path))
        return;
    // Whatever does not end in ".csv", in upper or lower case, is read as Touchstone.
    const bool isCsv = path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
    m_plots->forEachPlot([&](TraceManager *traces, MarkerManager *markers) {
        if (!traces)
            return;
        const QVector<int> ids = isCsv ? traces->importCsv(path, true) : traces->importTouchstone(path, true);
        for (int id : ids)
            addAvailableMarkers(markers, traces, id, 10);
    });
}

// Ends in one of three ways: a pending file is loaded into the instrument, an armed reset restores
// the default calibration, or nothing was pending and the instrument is left alone. Both kinds of
// job are waited for, up to m_jobTimeoutMs each, on the calling thread.
void ProjectArchiveManager::applyPendingCalibration()
{
    if (!m_configurator) {
        setPendingCalibrationFile(QString());
        m_pendingCalibrationName.clear();
        m_pendingCalibrationReset = false;
        return;
    }
    VnaAsyncConfigurator *configurator = m_configurator;
    if (!m_pendingCalibrationPath.isEmpty() && QFileInfo::exists(m_pendingCalibrationPath)) {
        const QString p = QDir::cleanPath(m_pendingCalibrationPath);
        const QString active = activeCalibrationFilePath();
        const QString displayName =
            QFileInfo(m_pendingCalibrationName.isEmpty() ? p : m_pendingCalibrationName).fileName();
        // The member is cleared directly and not through setPendingCalibrationFile(), which would
        // delete the file before the job has loaded it. The copy in t is used to delete it at the
        // end.
        const QString t = m_pendingCalibrationPath;
        m_pendingCalibrationPath.clear();
        m_pendingCalibrationName.clear();
        m_pendingCalibrationReset = false;
        const VnaAsyncConfigurator::AppliedConfig requested = configurator->requestedConfig();
        // Only reported through the signal below: a calibration that does not match the requested
        // sweep is loaded all the same.
        const bool valid = calibrationFileMatchesSweep(p, requested);
        const CalibrationSweep sweep = readCalibrationSweep(p);
        // Carries the sweep of the calibration file, or the requested one when the file has no
        // valid sweep.
        emit pendingCalibrationDetermined(valid, sweep.valid ? sweep.config : requested);
        configurator->clearStreamingFrames();
        // Live data only: the memory trace of the same restore was imported just before.
        if (m_plots)
            m_plots->resetTracesForNewSweep();
        const QString activeClean = active.isEmpty() ? QString() : QDir::cleanPath(active);
        // After loading, the calibration is saved to the active calibration path, so that file
        // holds what the instrument now uses. With no active path, loading alone counts as
        // success.
        auto job = configurator->enqueueTask([configurator, p, activeClean](vna_device *device) {
            quint32 type = 8;
            if (configurator->loadCalibrationOnDevice(device, p, &type) != 0)
                return false;
            if (!activeClean.isEmpty())
                return configurator->saveCalibrationOnDevice(device, activeClean) == 0;
            return true;
        });
        bool loaded = false;
        if (job.second &&
            job.first.wait_for(std::chrono::milliseconds(m_jobTimeoutMs)) == std::future_status::ready) {
            try {
                loaded = job.first.get();
            } catch (...) {
                loaded = false;
            }
        }
        // Only after a successful load does the active file hold the new calibration; the display
        // name shows the archive's entry instead of the temporary file.
        if (loaded && !active.isEmpty() && QFileInfo::exists(active))
            configurator->refreshIsolationSource(active, true, displayName);
        configurator->refreshCalibrationState();
        QFile::remove(t);
        return;
    }
    // Reached with no pending path or with one whose file has vanished; either way the path is
    // forgotten.
    setPendingCalibrationFile(QString());
    m_pendingCalibrationName.clear();
    // The flag is set only by a load, so calling this without one does not reset a calibration in
    // use.
    if (!m_pendingCalibrationReset)
        return;
    m_pendingCalibrationReset = false;
    auto job = configurator->enqueueTask([configurator](vna_device *device) {
        if (vna_reset_calibration(device) != VNA_OK)
            return false;
        // The configurator's record is reset only once the instrument has accepted its own reset,
        // and before the default calibration is activated.
        configurator->resetCalibrationState();
        return configurator->activateDefaultCalibration(device) == 0;
    });
    // Waiting lets the refresh below see the finished reset if the job ends within the time limit.
    if (job.second)
        job.first.wait_for(std::chrono::milliseconds(m_jobTimeoutMs));
    configurator->refreshCalibrationState();
}

// Drops all that a load has left to be applied, including the temporary calibration file. The
// project name goes as well, so the next stored calibration is named after its type again.
void ProjectArchiveManager::clearPendingState()
{
    m_pendingMemoryTracePath.clear();
    setPendingCalibrationFile(QString());
    m_pendingCalibrationName.clear();
    m_pendingCalibrationReset = false;
    m_clearTracesOnNextApply = false;
    m_projectName.clear();
}
