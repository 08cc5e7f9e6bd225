/*
 * Keeps the worker's picture of the instrument's calibration in step with the device and with
 * calibration files on disk. stateMutex guards two records: calState, the snapshot sent out with
 * calibrationStateChanged, and calibrationReconnect, which holds the file, name, serial and
 * isolation details of the calibration in use. Most changes follow one pattern: edit under the
 * lock, copy the snapshot, unlock, then emit the copy. Functions taking a vna_device talk to the
 * instrument; refreshCalibrationState() queues such work as a named job. Loading, saving and
 * finalizing also read or write origin metadata in the file, from which the default and isolation
 * flags are later rebuilt.
 */
#include "calibration/calibrationdocument.h"
#include "calibration/calibrationjson.h"
#include "calibration/calibrationkit.h"
#include "calibration/defaultcalibration.h"
#include "calibration/isolationmerge.h"
#include "device/vnaasyncconfigurator.h"
#include "runtime/startupstate.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <limits>

namespace {

// The length is bounded by the array size, so a device field that fills its array without a
// terminating zero is still read within bounds. Padding blanks are trimmed, which lets the result
// be compared and shown directly.
QString infoField(const char *field, std::size_t size)
{
    return QString::fromLatin1(field, int(qstrnlen(field, uint(size)))).trimmed();
}

// A failed read and an empty file both give an empty array; pass opened when the difference
// matters.
QByteArray readWholeFile(const QString &path, bool *opened = nullptr)
{
    QByteArray bytes;
    const bool ok = CalibrationJson::readFile(path, &bytes) == CalibrationJson::ReadStatus::Ok;
    if (opened)
        *opened = ok;
    return ok ? bytes : QByteArray();
}

void removeFiles(const QString &a, const QString &b)
{
    QFile::remove(a);
    QFile::remove(b);
}

// Used to compare two snapshots: Idle and Measuring both count as not active, so a move between
// them is no change here.
bool isActivePhase(VnaAsyncConfigurator::CalibrationPhase phase)
{
    return phase == VnaAsyncConfigurator::CalibrationPhase::Active;
}

} // namespace

// Returns a copy made under the lock, so the caller gets one consistent snapshot that later
// updates do not touch.
VnaAsyncConfigurator::CalibrationState VnaAsyncConfigurator::calibrationState() const
{
    std::scoped_lock lock(stateMutex);
    return calState;
}

VnaAsyncConfigurator::CalibrationReconnectState VnaAsyncConfigurator::calibrationReconnectState() const
{
    std::scoped_lock lock(stateMutex);
    return calibrationReconnect;
}

VnaAsyncConfigurator::CalibrationKitInfo VnaAsyncConfigurator::calibrationKitInfo() const
{
    std::scoped_lock lock(stateMutex);
    return calibrationKit;
}

QString VnaAsyncConfigurator::activeCalibrationFile() const
{
    std::scoped_lock lock(stateMutex);
    return activeCalibrationFilePath;
}

QString VnaAsyncConfigurator::activeCalKitFile() const
{
    std::scoped_lock lock(stateMutex);
    return activeCalKitFilePath;
}

void VnaAsyncConfigurator::setActiveCalKitFile(const QString &path)
{
    std::scoped_lock lock(stateMutex);
    activeCalKitFilePath = path;
}

// Works on its argument alone and takes no lock, because callers run it while holding stateMutex.
// Name "K1" with serial "77" gives "K1 / 77"; without a serial the result is "K1", and without a
// name it is empty even if a serial is known.
QString VnaAsyncConfigurator::calibrationKitLabel(const CalibrationKitInfo &kit)
{
    if (!kit.name.isEmpty() && !kit.serialNumber.isEmpty())
        return kit.name + QStringLiteral(" / ") + kit.serialNumber;
    return kit.name;
}

// The path is stored twice, as the member and inside calState. The member is the master copy: a
// device refresh builds a new snapshot and takes the path from it.
void VnaAsyncConfigurator::setActiveCalibrationFile(const QString &path)
{
    CalibrationState copy;
    {
        std::scoped_lock lock(stateMutex);
        activeCalibrationFilePath = path.trimmed();
        calState.activeCalibrationFile = activeCalibrationFilePath;
        copy = calState;
    }
    // Emitted after the lock is released, since a directly connected slot runs inside this call
    // and may well ask for calibrationState(), which locks the same mutex.
    emit calibrationStateChanged(copy);
}

void VnaAsyncConfigurator::setCalibrationKitInfo(const CalibrationKitInfo &kit)
{
    CalibrationState copy;
    {
        std::scoped_lock lock(stateMutex);
        calibrationKit = kit;
        calState.calibrationKitLabel = calibrationKitLabel(kit);
        copy = calState;
    }
    emit calibrationStateChanged(copy);
}

// When the file cannot be read, the empty kit is stored all the same, so the label of an earlier
// kit does not stay visible beside a different calibration.
void VnaAsyncConfigurator::loadCalibrationKitInfo(const QString &path)
{
    QJsonObject document;
    QString error;
    CalibrationKitInfo kit;
    if (readCalKitFile(path, &document, &error))
        kit = readCalKitInfo(document, path);
    else
        qWarning().noquote() << error;
    setCalibrationKitInfo(kit);
}

// Drops the calibration but not its surroundings: the connected flag, connection generation,
// active file path and kit label in calState survive. The whole reconnect record is emptied.
void VnaAsyncConfigurator::resetCalibrationState()
{
    CalibrationState copy;
    {
        std::scoped_lock lock(stateMutex);
        calState.phase = CalibrationPhase::Idle;
        calState.type = CalibrationType::Last;
        calState.measuredStepMask = 0;
        calState.currentStep = 0;
        calState.stepCount = 0;
        calState.progressValid = false;
        // -1 marks state and percentage as unknown, as 0 is a value that real progress can have.
        calState.progressState = -1;
        calState.progressPercent = -1;
        calState.progressSequence = 0;
        // No calibration is no default calibration either: the flag describes an active one.
        calState.hasIsolation = false;
        calState.defaultCalibration = false;
        calState.isolationSource = 0;
        calibrationReconnect = CalibrationReconnectState();
        copy = calState;
    }
    emit calibrationStateChanged(copy);
}

// Forgets where the isolation came from while the reconnect record keeps its file, name, serial
// and enabled flag. Phase and type stay too, so it can run right after a new calibration was
// activated.
void VnaAsyncConfigurator::clearCalibrationFlags()
{
    CalibrationState copy;
    {
        std::scoped_lock lock(stateMutex);
        calState.hasIsolation = false;
        calState.defaultCalibration = false;
        calState.isolationSource = 0;
        calibrationReconnect.hasIsolation = false;
        calibrationReconnect.defaultCalibration = false;
        calibrationReconnect.isolationSource = 0;
        copy = calState;
    }
    emit calibrationStateChanged(copy);
}

// Differs from clearCalibrationFlags() in that the reconnect record is replaced as a whole, file
// and name included. The phase and type in calState are left alone.
void VnaAsyncConfigurator::clearCalibrationReconnectState()
{
    CalibrationState copy;
    {
        std::scoped_lock lock(stateMutex);
        calState.hasIsolation = false;
        calState.defaultCalibration = false;
        calState.isolationSource = 0;
        calibrationReconnect = CalibrationReconnectState();
        copy = calState;
    }
    emit calibrationStateChanged(copy);
}

// The caller must already hold stateMutex, and must emit calibrationStateChanged itself if
// listeners are to know. Everything but the file path and kit label returns to its default.
void VnaAsyncConfigurator::resetCalibrationSnapshotLocked()
{
    CalibrationState fresh;
    fresh.activeCalibrationFile = activeCalibrationFilePath;
    fresh.calibrationKitLabel = calibrationKitLabel(calibrationKit);
    calState = fresh;
}

void VnaAsyncConfigurator::refreshCalibrationState()
{
    // During a calibration measurement or a test the refresh waits for the last release.
    if (acquisitionHeld.load()) {
        // Just a note that a refresh is owed; nothing is queued here, and several requests made
        // during one hold collapse into this single flag.
        calibrationRefreshDeferred.store(true);
        return;
    }
    // Yields whether the job was accepted. It is called a second time below when the first attempt
    // was refused.
    const auto queue = [this] {
        return enqueueTask([this](vna_device *device) { refreshCalibrationStateOnDevice(device); },
                           RefreshCalibrationStateJobName)
            .second;
    };
    if (queue())
        return;
    // The flag is raised before looking at the in-flight names, so a job still running can notice
    // it. If no such job is left, exchange() lets just one party claim the request, and the
    // refresh is queued once rather than twice or not at all.
    calibrationRefreshAgain.store(true);
    bool taken = false;
    {
        std::scoped_lock lock(stateMutex);
        taken = inFlightJobNames.count(RefreshCalibrationStateJobName) != 0;
    }
    // The one taken may have ended meanwhile without seeing the request.
    if (!taken && calibrationRefreshAgain.exchange(false))
        queue();
}

// Rebuilds the isolation and default flags from the file itself and writes the same values to both
// records. The file work is done before the lock is taken, so readers of the state do not wait for
// the disk. An empty path skips the read.
void VnaAsyncConfigurator::refreshIsolationSource(const QString &path, bool enabled,
                                                  const QString &displayName)
{
    const QString clean = path.isEmpty() ? QString() : QDir::cleanPath(path);
    const QByteArray bytes = clean.isEmpty() ? QByteArray() : readWholeFile(clean);

    bool hasIsolation = calibrationDataHasIsolation(bytes);
    const bool isDefault = calibrationFileIsDefault(clean);
    const CalibrationOrigin origin = readCalibrationOrigin(bytes, isDefault);
    bool defaultCalibration = origin.defaultCalibration;
    // Codes as used here: 0 means no known source, 1 isolation from the factory calibration, 2
    // isolation measured with the user's own calibration.
    quint8 source = quint8(origin.isolationSource);
    if (hasIsolation && source == 0 && !isDefault) {
        // Isolation data nobody claims: do not trust it to be re-established.
        hasIsolation = false;
        qWarning().noquote() << "[Calibration] Isolation source metadata is inconsistent:" << clean;
    }
    // The default file needs no metadata to be recognized: its location decides, and isolation
    // data without a stated source is counted as factory data.
    if (isDefault) {
        defaultCalibration = true;
        if (hasIsolation && source == 0)
            source = 1;
    }

    CalibrationState copy;
    {
        std::scoped_lock lock(stateMutex);
        calibrationReconnect.calibrationFile = clean;
        // A display name wins, then the name already stored, and the name of the file comes last.
        // With "a.cal" stored, no display name and path "/tmp/cache.cal", the name stays "a.cal",
        // so a cache file does not replace the name the user knows.
        const QString shown = displayName.trimmed();
        if (!shown.isEmpty())
            calibrationReconnect.calibrationName = QFileInfo(shown).fileName();
        else if (calibrationReconnect.calibrationName.isEmpty() && !path.isEmpty())
            calibrationReconnect.calibrationName = QFileInfo(path).fileName();
        calibrationReconnect.deviceSerial = infoField(deviceInfo.serial, sizeof deviceInfo.serial);
        calibrationReconnect.enabled = enabled;
        calibrationReconnect.hasIsolation = hasIsolation;
        calibrationReconnect.defaultCalibration = defaultCalibration;
        calibrationReconnect.isolationSource = source;
        calState.hasIsolation = hasIsolation;
        calState.defaultCalibration = defaultCalibration;
        calState.isolationSource = source;
        copy = calState;
    }
    emit calibrationStateChanged(copy);
}

// Builds a fresh snapshot in three steps: ask the device without holding the lock, fill in what
// only the host knows, then swap it in. If the device is disconnected or the status query fails,
// phase, type and progress keep their defaults, and that snapshot is published as well.
void VnaAsyncConfigurator::refreshCalibrationStateOnDevice(vna_device *device)
{
    CalibrationState next;
    next.connected = device && vna_is_connected(device);
    next.connectionGeneration = connectionGeneration.load();

    vna_calibration_status status{};
    if (next.connected && vna_get_calibration_status(device, &status) == VNA_OK) {
        // Values from the device are checked before the cast: a phase above Active becomes Idle
        // and an unknown type becomes Last. Casting the type to quint32 first turns a negative
        // value into a very large one, so it is rejected too.
        next.phase = status.phase <= quint32(CalibrationPhase::Active) ? CalibrationPhase(status.phase)
                                                                       : CalibrationPhase::Idle;
        next.type = quint32(status.active_type) <= quint32(CalibrationType::Last)
                        ? CalibrationType(status.active_type)
                        : CalibrationType::Last;
        next.measuredStepMask = status.measured_steps;
        next.currentStep = status.current_step;
        next.stepCount = status.step_count;

        bool ask = false;
        {
            std::scoped_lock lock(stateMutex);
            // What was learned about progress support holds for one connection. After a reconnect
            // the server may be a different one, so the probe starts over.
            if (progressProbeGeneration != next.connectionGeneration) {
                progressProbeGeneration = next.connectionGeneration;
                progressProbed = false;
                progressSupported = false;
            }
            // A server that answered invalid once in this connection is not asked again.
            ask = !(progressProbed && !progressSupported);
        }
        if (ask) {
            vna_calibration_measurement_status progress{};
            const bool ok = vna_get_calibration_measurement_status(device, &progress) == VNA_OK;
            std::scoped_lock lock(stateMutex);
            // Read again under a new lock, because the mutex was free during the device call and
            // queryCalibrationMeasurementStatus() may have changed the probe result.
            const bool knownGood = progressProbed && progressSupported;
            // An invalid answer is taken as "not supported" only while no valid one has been seen.
            // Invalid on the first probe sets progressSupported to false and ends the asking;
            // valid first and invalid later lands in the branch below and leaves support on.
            if (ok && (progress.valid || !knownGood)) {
                progressProbed = true;
                progressSupported = progress.valid;
                next.progressValid = progress.valid;
                if (progress.valid) {
                    next.progressState = progress.state;
                    next.progressPercent = progress.progress;
                    next.progressSequence = quint64(progress.operation);
                }
            } else if (progressProbeGeneration == next.connectionGeneration && knownGood) {
                // A hiccup of a server that reports progress: keep showing the step as pending.
                next.progressValid = true;
                next.progressState = 1;
                next.progressPercent = 0;
                next.progressSequence = calState.progressSequence;
                // The old figures are reused only for the same connection and the same step still
                // being measured. At 40 percent of step 2, a failed query keeps showing 40; once
                // the device reports step 3, the display starts at 0.
                if (calState.connectionGeneration == next.connectionGeneration &&
                    calState.phase == CalibrationPhase::Measuring &&
                    calState.currentStep == next.currentStep && calState.progressValid) {
                    next.progressState = calState.progressState;
                    next.progressPercent = calState.progressPercent;
                }
            }
        }
    }

    bool changed = false;
    {
        std::scoped_lock lock(stateMutex);
        // The device does not supply these five values. Without copying them in, replacing
        // calState would blank the file, the kit label and the isolation flags at each refresh.
        next.activeCalibrationFile = activeCalibrationFilePath;
        next.calibrationKitLabel = calibrationKitLabel(calibrationKit);
        next.hasIsolation = calibrationReconnect.hasIsolation;
        next.defaultCalibration = calibrationReconnect.defaultCalibration;
        next.isolationSource = calibrationReconnect.isolationSource;
        // Must be computed before calState is overwritten. Going from Measuring to Active counts
        // as a change; Idle to Measuring with an unchanged type does not.
        changed = calState.type != next.type || isActivePhase(calState.phase) != isActivePhase(next.phase);
        calState = next;
    }

    // Sweeps averaged under another correction must not be mixed with new ones, so the client
    // average restarts. This runs after the lock is released.
    if (changed) {
        if (clientAverage.level() != 0)
            qWarning().noquote() << "[AverageReset] reason=calibration_state_change previousCount=" +
                                        QString::number(clientAverage.level());
        resetClientAverage();
        resetTransportSessionState();
    }
    emit calibrationStateChanged(next);
}

// Returns the snapshot's root object, or an empty object on failure. A good snapshot has at least
// its format entry, so callers can test isEmpty(). The error text is built only when the caller
// passes a string for it.
QJsonObject VnaAsyncConfigurator::readSegmentedCalibrationData(vna_device *device, quint32 step,
                                                               QString *error)
{
    vna_raw_buffer buffer{};
    const vna_error_t result = vna_get_calibration_measurement_data(device, step, &buffer);
    // A snapshot is as large as the calibration: it is parsed where the library put it, not copied.
    QJsonParseError parse{};
    QJsonDocument document;
    // The size check protects the cast to int below. When parsing is skipped, parse.error still
    // reads NoError, and it is document.isObject() that rejects the result.
    if (result == VNA_OK && buffer.data && buffer.size <= quint64(std::numeric_limits<int>::max()))
        document = QJsonDocument::fromJson(
            QByteArray::fromRawData(static_cast<const char *>(buffer.data), int(buffer.size)), &parse);
    // Has to follow fromJson(), as the byte array above merely borrows this memory. It runs on
    // failed reads too, where the buffer may still be in its zeroed initial state.
    vna_release_raw_buffer(&buffer);
    const QJsonObject root = document.object();
    if (result == VNA_OK && parse.error == QJsonParseError::NoError && document.isObject() &&
        root.value(QStringLiteral("format")).toInt(0) == 3 &&
        root.value(QStringLiteral("supportsExplicitFrequencyGrid")).toBool(false))
        return root;
    if (!error)
        return QJsonObject();
    // An older server answers without a snapshot; a read that failed on its way (too large, timed
    // out) is not an old server, and the user is told what happened.
    const char *reason = result != VNA_OK && device ? vna_get_last_error(device) : nullptr;
    if (reason && *reason &&
        qstrcmp(reason, "server does not provide a valid calibration data snapshot") != 0)
        *error =
            tr("Unable to read the calibration data of the instrument: %1").arg(QString::fromUtf8(reason));
    else
        *error = tr("Unable to read segmented calibration data. Update the Server to a version supporting "
                    "segmented factory calibration.");
    return QJsonObject();
}

// Returns 0 when the answer can be used, 1 when a server that gave valid progress earlier in this
// connection now answers invalid, and otherwise the library's error code. A first answer that is
// invalid also returns 0, so callers must still look at valid in the status. Passing null for out
// is allowed.
int VnaAsyncConfigurator::queryCalibrationMeasurementStatus(vna_device *device,
                                                            vna_calibration_measurement_status *out)
{
    vna_calibration_measurement_status local{};
    vna_calibration_measurement_status *status = out ? out : &local;
    const vna_error_t result = vna_get_calibration_measurement_status(device, status);
    if (result != VNA_OK)
        return int(result);
    std::scoped_lock lock(stateMutex);
    // Shares the probe state with refreshCalibrationStateOnDevice() and restarts it in the same
    // way, so whichever runs first after a reconnect clears the old result.
    const quint64 generation = connectionGeneration.load();
    if (progressProbeGeneration != generation) {
        progressProbeGeneration = generation;
        progressProbed = false;
        progressSupported = false;
    }
    if (status->valid || !(progressProbed && progressSupported)) {
        progressProbed = true;
        progressSupported = status->valid;
        return 0;
    }
    return 1;
}

// type works in both directions: it carries the wanted type in and the loaded type out, and null
// leaves the choice out of the call. The library's result is returned as an int, with 1 for a
// server that fails the check below.
int VnaAsyncConfigurator::loadCalibrationOnDevice(vna_device *device, const QString &path, quint32 *type)
{
    {
        bool opened = false;
        const QByteArray bytes = readWholeFile(path, &opened);
        const QJsonObject root = QJsonDocument::fromJson(bytes).object();
        // A file with an explicit frequency grid needs a server that can handle one. The snapshot
        // is read just to prove that and then discarded; on failure the load is not attempted, and
        // the device and the stored flags stay as they were.
        if (root.contains(QStringLiteral("frequencyGrid"))) {
            QString error;
            if (readSegmentedCalibrationData(device, 0xFFFFFFFFu, &error).isEmpty()) {
                emit errorOccurred(1, error);
                return 1;
            }
        }
    }

    const QByteArray utf8 = QDir::cleanPath(QDir::fromNativeSeparators(path)).toUtf8();
    vna_calibration_t loaded = VNA_CALIBRATION_NONE;
    if (type)
        loaded = vna_calibration_t(*type);
    const vna_error_t result = vna_load_calibration(device, utf8.constData(), type ? &loaded : nullptr);
    if (type)
        *type = quint32(loaded);

    // These values are stored after a failed load as well, so the origin of the previous
    // calibration is not attributed to a device whose load went wrong.
    bool defaultCalibration = false;
    quint8 source = 0;
    if (result == VNA_OK) {
        const bool isDefault = calibrationFileIsDefault(path);
        bool opened = false;
        const QByteArray bytes = readWholeFile(path, &opened);
        if (opened) {
            const CalibrationOrigin origin = readCalibrationOrigin(bytes, isDefault);
            if (isDefault) {
                defaultCalibration = true;
                source = quint8(origin.isolationSource);
                if (source == 0 && calibrationFileHasIsolation(path))
                    source = 1;
            } else {
                defaultCalibration = origin.defaultCalibration;
                source = quint8(origin.isolationSource);
            }
        }
    }
    {
        std::scoped_lock lock(stateMutex);
        calibrationReconnect.defaultCalibration = defaultCalibration;
        calibrationReconnect.isolationSource = source;
        // No signal is sent from here; both kit calls below end in setCalibrationKitInfo(), which
        // emits a snapshot containing these flags.
        calState.defaultCalibration = defaultCalibration;
        calState.isolationSource = source;
    }
    if (result == VNA_OK)
        loadCalibrationKitInfo(path);
    else
        setCalibrationKitInfo(CalibrationKitInfo());
    return int(result);
}

// Clears the old state first, so any failure ends with no calibration recorded. Returns 0 on
// success and a nonzero value otherwise.
int VnaAsyncConfigurator::activateDefaultCalibration(vna_device *device)
{
    resetCalibrationState();
    QString model;
    QString serial;
    {
        std::scoped_lock lock(stateMutex);
        model = infoField(deviceInfo.model, sizeof deviceInfo.model);
        serial = infoField(deviceInfo.serial, sizeof deviceInfo.serial);
    }
    const QString path = defaultCalibrationFilePath(serial);
    // The file must pass validation for this model and serial before it is sent to the device.
    const FactoryCalibrationFileCheck check = validateFactoryCalibrationFile(path, model, serial);
    if (!check.ok) {
        qWarning().noquote() << "[Calibration] Default calibration skipped:" << check.error;
        return 1;
    }

    quint32 type = quint32(CalibrationType::Last);
    const int result = loadCalibrationOnDevice(device, path, &type);
    // Success needs a real type as well as a good result. Result 0 with the type still at Last is
    // treated as a failure and returned as 1 at the end.
    if (result == 0 && type != quint32(CalibrationType::Last)) {
        {
            std::scoped_lock lock(stateMutex);
            calState.connected = true;
            calState.connectionGeneration = connectionGeneration.load();
            calState.type =
                type < quint32(CalibrationType::Last) ? CalibrationType(type) : CalibrationType::Last;
            // Recorded at once, without waiting for a device refresh. refreshIsolationSource()
            // below then derives the flags again from the file, fills in the reconnect record and
            // emits the change.
            calState.phase = CalibrationPhase::Active;
            calState.hasIsolation = true;
            calState.defaultCalibration = true;
            calState.isolationSource = 1;
            calibrationReconnect.hasIsolation = true;
            calibrationReconnect.defaultCalibration = true;
            calibrationReconnect.isolationSource = 1;
        }
        refreshIsolationSource(path, true, QFileInfo(path).fileName());
        return 0;
    }
    resetCalibrationState();
    qWarning().noquote() << "[Calibration] Unable to activate default calibration:" << path;
    return result != 0 ? result : 1;
}

// The origin is added after the library has written the file, since it goes into that same file.
// If this second step fails the function returns 1 although the calibration file already exists.
int VnaAsyncConfigurator::saveCalibrationOnDevice(vna_device *device, const QString &path)
{
    if (isDefaultCalibrationPath(path)) {
        emit errorOccurred(1, tr("User calibration cannot overwrite the factory default calibration file."));
        return 1;
    }
    const QByteArray utf8 = QDir::cleanPath(path).toUtf8();
    const vna_error_t result = vna_save_calibration(device, utf8.constData());
    if (result != VNA_OK)
        return int(result);

    CalibrationOrigin origin;
    {
        std::scoped_lock lock(stateMutex);
        origin.defaultCalibration = calibrationReconnect.defaultCalibration;
        origin.isolationSource = IsolationSource(calibrationReconnect.isolationSource);
    }
    // A default calibration with no stated isolation source is saved as factory, matching how the
    // default file is treated when loaded.
    if (origin.defaultCalibration && origin.isolationSource == IsolationSource::None)
        origin.isolationSource = IsolationSource::Factory;
    if (origin.defaultCalibration || origin.isolationSource != IsolationSource::None) {
        QString error;
        if (!writeCalibrationOrigin(path, origin, &error)) {
            emit errorOccurred(1, tr("Unable to preserve default calibration metadata: %1")
                                      .arg(error.isEmpty() ? path : error));
            return 1;
        }
    }
    return 0;
}

// Turns the finished measurement into the active calibration and its cache file: activate, save a
// candidate, optionally merge factory isolation and load the result, then write metadata and
// replace the target. A problem with the factory data costs only the isolation, not the user's
// measurement.
VnaAsyncConfigurator::CalibrationFinalizeResult
VnaAsyncConfigurator::finalizeManualCalibration(vna_device *device, quint32 type, const QString &targetPath,
                                                bool mergeFactoryIsolation)
{
    CalibrationFinalizeResult result;
    const QString dir = sessionDirectoryPath();
    if (dir.isEmpty()) {
        result.errorMessage = tr("Unable to create the session directory.");
        return result;
    }
    const QString candidate = QDir(dir).filePath(QStringLiteral("manual_candidate.cal"));
    const QString combined = QDir(dir).filePath(QStringLiteral("manual_combined.cal"));
    // Leftovers of an earlier run go first; otherwise the exists() check after saving could accept
    // an old candidate.
    removeFiles(candidate, combined);
    // Common exit for failures once the work files may exist: it deletes both and returns a copy
    // of the result. targetPath is not touched.
    auto fail = [&](const QString &message, qint32 status = 1) {
        result.status = status;
        result.errorMessage = message;
        removeFiles(candidate, combined);
        return result;
    };

    const vna_error_t activated = vna_activate_calibration(device, vna_calibration_t(type));
    if (activated != VNA_OK) {
        const char *text = vna_get_last_error(device);
        result.status = qint32(activated);
        result.errorMessage = text ? QString::fromUtf8(text) : QString();
        return result;
    }
    // The flags still described the calibration that was active before this one.
    clearCalibrationFlags();

    const QByteArray candidateUtf8 = QDir::cleanPath(candidate).toUtf8();
    const vna_error_t saved = vna_save_calibration(device, candidateUtf8.constData());
    if (saved != VNA_OK || !QFileInfo::exists(candidate))
        return fail(tr("Unable to save the measured SOLT candidate."), saved != VNA_OK ? qint32(saved) : 1);

    const AppliedConfig sweep = appliedConfig();
    QString error;
    // The sweep settings are written before the candidate is read back, so the bytes handed to the
    // merge already include them.
    if (!writeCalibrationSweep(candidate, sweep, &error))
        return fail(error);

    bool opened = false;
    const QByteArray candidateBytes = readWholeFile(candidate, &opened);
    if (!opened)
        return fail(tr("Unable to read the measured SOLT candidate."));
    const QJsonObject candidateObject = QJsonDocument::fromJson(candidateBytes).object();
    QString active = candidate;

    quint8 source = 0;
    // Isolation the user measured takes precedence and is never replaced by factory data. The
    // merge is tried only without it, when requested, and for SOLT_12.
    if (calibrationDataHasIsolation(candidateBytes)) {
        source = 2;
    } else if (mergeFactoryIsolation && type == quint32(CalibrationType::SOLT_12)) {
        QString model;
        QString serial;
        {
            std::scoped_lock lock(stateMutex);
            model = infoField(deviceInfo.model, sizeof deviceInfo.model);
            serial = infoField(deviceInfo.serial, sizeof deviceInfo.serial);
        }
        const FactoryCalibrationFileCheck factory =
            validateFactoryCalibrationFile(defaultCalibrationFilePath(serial), model, serial);
        // Stays false on each skipped path, which leaves the candidate active. Only a combined
        // file that is complete, sweep settings included, is sent to the device.
        bool written = false;
        if (!factory.ok) {
            qWarning().noquote() << "[Calibration] Factory Isolation skipped:" << factory.error;
        } else {
            const IsolationMergeResult merge =
                buildIsolationMergeDocument(candidateObject, factory.data, serial);
            if (!merge.ok) {
                qWarning().noquote() << "[Calibration] Factory Isolation skipped:" << merge.error;
            } else if (!merge.merged) {
                // The merge succeeded but had nothing to combine, so no second file is needed and
                // the source it reports is adopted.
                source = quint8(merge.isolationSource);
            } else if (CalibrationJson::writeObject(combined, merge.document) !=
                       CalibrationJson::WriteStatus::Ok) {
                qWarning().noquote() << "[Calibration] Factory Isolation skipped:"
                                     << tr("Unable to write the merged factory Isolation.");
            } else if (!writeCalibrationSweep(combined, sweep, &error)) {
                qWarning().noquote() << "[Calibration] Factory Isolation skipped:" << error;
                QFile::remove(combined);
            } else {
                written = true;
            }
        }
        if (written) {
            quint32 loaded = type;
            if (loadCalibrationOnDevice(device, combined, &loaded) == 0) {
                active = combined;
                source = 1;
            } else {
                // After a failed load the device cannot be assumed to hold the measured
                // calibration any longer, so the candidate is loaded again. If that fails too, the
                // whole operation fails, because the result would claim a calibration the device
                // may not have.
                quint32 restored = type;
                if (loadCalibrationOnDevice(device, candidate, &restored) != 0)
                    return fail(tr("Unable to restore the measured SOLT after Isolation merge failed."));
                qWarning().noquote()
                    << "[Calibration] Factory Isolation could not be applied; user SOLT remains active.";
                source = 0;
            }
        }
    }

    // Written to whichever file is active before it is copied, so the cache carries its own
    // origin. Even with factory isolation merged in, source 1, this remains a user calibration and
    // not the default one.
    CalibrationOrigin origin;
    origin.defaultCalibration = false;
    origin.isolationSource = IsolationSource(source);
    if (!writeCalibrationOrigin(active, origin, &error))
        return fail(error);

    // Through a temporary name and a rename: a failed copy keeps the previous cache.
    if (!replaceCalibrationFile(active, targetPath, &error))
        return fail(tr("Unable to update the active calibration cache."));
    // Removed only now, since the copy above reads from one of them.
    removeFiles(candidate, combined);
    result.status = 0;
    result.errorMessage.clear();
    result.calibrationFile = targetPath;
    result.isolationSource = source;
    return result;
}
