// The activation of a finished electronic calibration run, and the optional isolation measured
// before it.
#include "calibration/calibrationdocument.h"
#include "calibration/electroniccalibrationcontroller.h"
#include "calibration/electroniccalibrationinternal.h"
#include "runtime/startupstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

using ElectronicCalibrationInternal::loadJob;
using ElectronicCalibrationInternal::saveJob;
using ElectronicCalibrationInternal::tr;

namespace {

// These names are matched against the device's list of available calibrations and shown in
// messages. Null marks a type that activationBody refuses.
const char *typeName(int type)
{
    switch (type) {
    case 3:
        return "SOLT_1";
    case 4:
        return "SOLT_2";
    case 5:
        return "SOLT_12";
    default:
        return nullptr;
    }
}

// The path "z38_calibration_<uuid>.cal" files of earlier exclusive runs of this program used;
// a new one replaces the last, so they do not pile up in the session folder.
QMutex exclusiveCacheMutex;
// Shared by the controllers of the process and guarded by exclusiveCacheMutex; empty until an
// exclusive run has stored its file.
QString lastExclusiveCacheFile;

} // namespace

// ---- Activation -------------------------------------------------------------------------------

void ElectronicCalibrationController::failActivation(const QString &text)
{
    // m_activatedOnce tells two kinds of failure apart. Once the device has activated a
    // calibration, a later failure, such as a full disk while caching, leaves the SOLT marked
    // complete and reports IsolationFailed; otherwise the state is Failed.
    const bool kept = m_activatedOnce.load();
    setSoltComplete(kept);
    setState(kept ? IsolationFailed : Failed, text);
    emit failed(text);
}

// Activates the finished measurements on the device, then stores the result as a cache file. The
// cache is built in a temporary file and published only when its sweep settings and origin are in
// it, so a failure on the way leaves the previous cache as it was. Failures after the type check
// go through failActivation, which sets the completion flag cleared here.
void ElectronicCalibrationController::activationBody()
{
    setSoltComplete(false);
    const int type = m_calibrationType.load();
    const char *name = typeName(type);
    if (!name) {
        const QString text = tr("The detected electronic calibration type is invalid");
        setState(Failed, text);
        emit failed(text);
        return;
    }
    const QString typeText = QLatin1String(name);
    setState(Activating, tr("Activating %1 calibration").arg(typeText));
    VnaAsyncConfigurator *cfg = m_configurator;
    QByteArray reply;
    QString error;
    if (!queryDevice(":VNA:CALibration:ACTivate?", &reply, &error))
        return failActivation(error);
    bool listed = false;
    // Compares whole entries, not substrings, since SOLT_1 is also the start of SOLT_12: a reply
    // of "SOLT_12" alone must not count as SOLT_1.
    for (const QString &item : QString::fromLatin1(reply).split(QLatin1Char(',')))
        listed = listed || item.trimmed().compare(typeText, Qt::CaseInsensitive) == 0;
    if (!listed)
        return failActivation(
            tr("%1 is not ready on the VNA; one or more calibration measurements are incomplete "
               "(available: %2)")
                .arg(typeText, QString::fromLatin1(reply)));
    if (!runCalibrationJob(
            [type](vna_device *device) {
                return int(vna_activate_calibration(device, vna_calibration_t(type)));
            },
            &error))
        return failActivation(error);
    // Set as soon as the device accepts, so that failures from here on keep the calibration marked
    // complete.
    m_activatedOnce = true;
    {
        QMutexLocker lock(&m_stateMutex);
        m_session.activatedOnDevice = true;
    }
    cfg->clearCalibrationFlags();
    cfg->refreshCalibrationState();
    // Announces the device state only; calibrationActivated follows once the cache file is in
    // place.
    emit calibrationActivatedOnDevice(type);

    QString cached;
    // An exclusive run gets a fresh name in the session folder, other runs use the active
    // calibration file. With no session folder, cached stays empty and the check below fails the
    // activation.
    if (m_exclusiveRun.load()) {
        const QString session = sessionDirectoryPath();
        if (!session.isEmpty())
            cached = QDir(session).filePath(QStringLiteral("z38_calibration_%1.cal")
                                                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    } else {
        cached = activeCalibrationFilePath();
    }
    if (cached.isEmpty())
        return failActivation(tr("Unable to create the active calibration cache path"));
    const QString temporary = cached + QStringLiteral(".writing.cal");
    QFile::remove(temporary);
    if (!runCalibrationJob(
            [cfg, temporary](vna_device *device) { return cfg->saveCalibrationOnDevice(device, temporary); },
            &error)) {
        QFile::remove(temporary);
        return failActivation(error);
    }
    if (!writeCalibrationSweep(temporary, cfg->requestedConfig(), &error)) {
        QFile::remove(temporary);
        return failActivation(tr("Unable to store calibration settings: %1").arg(error));
    }
    CalibrationOrigin origin;
    origin.defaultCalibration = false;
    origin.isolationSource = IsolationSource(m_isolationSource.load());
    if (!writeCalibrationOrigin(temporary, origin, &error)) {
        QFile::remove(temporary);
        return failActivation(tr("Unable to store calibration origin: %1").arg(error));
    }
    QFile file(temporary);
    if (!file.open(QIODevice::ReadOnly)) {
        QFile::remove(temporary);
        return failActivation(tr("Unable to read the active calibration cache"));
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(temporary);
    QSaveFile target(cached);
    // QSaveFile replaces the target only on commit, so after a short write or a failed commit the
    // old contents stay.
    if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() || !target.commit())
        return failActivation(tr("Unable to update the active calibration cache"));
    if (m_exclusiveRun.load()) {
        QMutexLocker lock(&exclusiveCacheMutex);
        // The older file is deleted only now that its successor is committed.
        if (!lastExclusiveCacheFile.isEmpty() && lastExclusiveCacheFile != cached)
            QFile::remove(lastExclusiveCacheFile);
        lastExclusiveCacheFile = cached;
    }
    {
        QMutexLocker lock(&m_stateMutex);
        if (!m_rollbackFilePath.isEmpty())
            QFile::remove(m_rollbackFilePath);
        m_rollbackPresent = false;
        m_session.activeCalibrationFile = cached;
    }
    setSoltComplete(true);
    setState(Completed, tr("Electronic calibration completed"));
    emit calibrationActivated(cached, type);
}

// ---- Isolation --------------------------------------------------------------------------------

void ElectronicCalibrationController::isolationBody()
{
    // The order matters: the completed SOLT is activated and saved to a rollback file, the traces
    // are widened if needed, isolation is measured, and the original traces return.
    // m_activationPending, set last, marks that the new data still has to be activated.
    setSoltComplete(false);
    setState(MeasuringIsolation, tr("Measuring isolation"));
    m_restoreAllowed = true;
    const quint8 previousSource = m_isolationSource.load();
    bool tracesChanged = false;
    QString setupPath;
    {
        QMutexLocker lock(&m_stateMutex);
        setupPath = m_setupFilePath;
    }
    const QString rollback = QFileInfo(setupPath).dir().filePath(QStringLiteral("isolation_rollback.cal"));
    VnaAsyncConfigurator *cfg = m_configurator;
    VnaAsyncConfigurator::FreqSweepProfile sweep;
    // Common exit for failures. It puts the traces back if they were changed and restoring is
    // still allowed, and with reload set it loads the saved SOLT measurements. Only a failed
    // reload turns the state into Failed; otherwise the earlier SOLT still counts. The rollback
    // file is deleted in either case.
    auto fail = [&](const QString &message, bool reload) {
        QString text = message;
        bool kept = true;
        QString error;
        if (tracesChanged && m_restoreAllowed.load()) {
            if (!applySweep(sweep, 1, &error))
                text +=
                    QLatin1Char('\n') +
                    tr("Unable to restore the trace selection after electronic calibration: %1").arg(error);
            else
                tracesChanged = false;
        }
        if (reload) {
            kept = runCalibrationJob(loadJob(cfg, rollback), &error);
            if (!kept)
                text +=
                    QLatin1Char('\n') + tr("Unable to restore completed SOLT measurements: %1").arg(error);
        }
        QFile::remove(rollback);
        m_isolationSource = previousSource;
        setSoltComplete(kept);
        setState(kept ? IsolationFailed : Failed, text);
        emit failed(text);
    };
    QString error;
    if (!runCalibrationJob(
            [](vna_device *device) { return int(vna_activate_calibration(device, VNA_CALIBRATION_SOLT_12)); },
            &error))
        return fail(tr("Unable to prepare completed SOLT measurements: %1").arg(error), false);
    // A failure up to this point passes false for reload, as no isolation data has been added yet
    // and the rollback file is not complete.
    if (!runCalibrationJob(saveJob(cfg, rollback), &error))
        return fail(tr("Unable to preserve completed SOLT measurements: %1").arg(error), false);
    const VnaAsyncConfigurator::AppliedConfig requestedConfig = cfg->requestedConfig();
    if (requestedConfig.mode != VnaAsyncConfigurator::Mode::FreqSweep ||
        !requestedConfig.profile.canConvert<VnaAsyncConfigurator::FreqSweepProfile>())
        return fail(tr("Electronic SOLT requires frequency sweep mode."), true);
    sweep = requestedConfig.profile.value<VnaAsyncConfigurator::FreqSweepProfile>();
    VnaAsyncConfigurator::FreqSweepProfile measuring = sweep;
    // Sets the low four bits and keeps the higher ones: 1 becomes 15, 19 becomes 31. A selection
    // that already has all four is unchanged and skips the extra sweep change.
    measuring.sParams = quint8(sweep.sParams | 15);
    tracesChanged = measuring.sParams != sweep.sParams;
    if (tracesChanged) {
        if (!applySweep(measuring, 1, &error) || !waitForPllLock(m_timings.pllTimeoutMs, &error))
            return fail(error, true);
    }
    quint32 index = 0;
    // addIsolationMeasurement fills index before measureStandards uses it, and the || stops at the
    // first failure. m_restoreAllowed is read afresh, so clearing it during the run suppresses the
    // reload.
    if (!addIsolationMeasurement(&index, &error) ||
        !measureStandards({index}, measurementTimeoutMs(measuring), &error))
        return fail(error, m_restoreAllowed.load());
    if (tracesChanged) {
        if (!applySweep(sweep, 1, &error))
            return fail(
                tr("Unable to restore the trace selection after electronic calibration: %1").arg(error),
                true);
    }
    // Reset only after the traces are back: if the restore above fails, the flag is still true and
    // fail tries once more.
    tracesChanged = false;
    QFile::remove(rollback);
    // activationBody writes this source into the origin of the next cache file.
    m_isolationSource = quint8(IsolationSource::User);
    setSoltComplete(true);
    setState(IsolationCompleted, tr("Isolation measurement completed"));
    m_activationPending = true;
}
