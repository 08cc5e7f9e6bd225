// The session around the electronic calibration's operations, and the unit information read
// within it.
#include "calibration/electroniccalibrationcontroller.h"
#include "calibration/electroniccalibrationinternal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using ElectronicCalibrationInternal::isNoCalibration;
using ElectronicCalibrationInternal::resetJob;
using ElectronicCalibrationInternal::saveJob;
using ElectronicCalibrationInternal::setError;
using ElectronicCalibrationInternal::tr;

// ---- Unit information -------------------------------------------------------------------------

void ElectronicCalibrationController::unitInformationBody(bool detailed)
{
    setState(ReadingKitInfo, tr("Reading electronic calibration unit information"));
    ElectronicCalibrationUnit unit;
    unit.setStopFlag(&m_stopRequested);
    unit.setClaimWait(0); // a unit in use elsewhere is reported as busy, not waited for
    ElectronicCalibrationUnitInfo info;
    QString error;
    if (!unit.openDetected(&error) || !unit.queryInfo(&info, &error)) {
        setState(Failed, error);
        emit failed(error);
        return;
    }
    {
        // The lock covers the copy alone. The signals below go out after it is released, so a
        // directly connected slot may take m_stateMutex itself without blocking on this thread.
        QMutexLocker lock(&m_stateMutex);
        m_lastUnitInfo = info;
    }
    // A model that contains "OrvaCAL" in any case is shown under the translated general name,
    // another model as the unit reports it; an empty model falls back to the general name below.
    QString display = info.model.contains(QLatin1String("OrvaCAL"), Qt::CaseInsensitive)
                          ? tr("Electronic Calibration")
                          : info.model;
    if (display.isEmpty())
        display = tr("Electronic Calibration");
    emit kitInfoReady(display);
    emit temperatureStatusReady(info.temperatureStatus);
    if (detailed)
        emit kitDetailsReady(tr("Electronic Calibration"), display, info.serialNumber, info.firmwareVersion,
                             info.portCount, info.temperatureCelsius, info.temperatureStatus);
    setState(Idle, QString());
}

// A quiet refresh: no error text is asked for and the state is not touched, so a unit that is
// absent or in use elsewhere simply yields no signal and the last status stays on display.
void ElectronicCalibrationController::temperatureRefreshBody()
{
    ElectronicCalibrationUnit unit;
    unit.setStopFlag(&m_stopRequested);
    unit.setClaimWait(0);
    ElectronicCalibrationUnitInfo info;
    if (unit.openDetected() && unit.queryInfo(&info))
        emit temperatureStatusReady(info.temperatureStatus.trimmed().toUpper());
}

// Opens the unit for one reading on the caller's thread and closes it when the local object goes.
// A running calibration is refused first, because it works with the same unit. No stop flag is
// set, so a stop request does not cut this reading short.
bool ElectronicCalibrationController::readTemperature(double *temperature, QString *status, QString *error)
{
    if (!temperature || !status) {
        setError(error, tr("Temperature output is null"));
        return false;
    }
    if (m_busy.load()) {
        setError(error, tr("Electronic calibration is already running"));
        return false;
    }
    ElectronicCalibrationUnit unit;
    unit.setClaimWait(0);
    ElectronicCalibrationUnitInfo info;
    if (!unit.openDetected(error) || !unit.queryInfo(&info, error))
        return false;
    *temperature = info.temperatureCelsius;
    *status = info.temperatureStatus.trimmed().toUpper();
    // The outputs are written and the signal is sent before the status is judged: a reading
    // without a stability answer returns false although the temperature has been stored.
    emit temperatureStatusReady(*status);
    return !status->isEmpty();
}

bool ElectronicCalibrationController::readTemperatureStatus(QString *status, QString *error)
{
    if (!status) {
        setError(error, tr("Temperature status output is null"));
        return false;
    }
    // readTemperature refuses a null temperature, so the unwanted number needs somewhere to go.
    double scratch = 0.0;
    return readTemperature(&scratch, status, error);
}

// ---- Session ----------------------------------------------------------------------------------

bool ElectronicCalibrationController::holdAndRemember(std::pair<bool, int> *polling)
{
    *polling = m_configurator ? m_configurator->pollingState() : std::make_pair(false, 250);
    // The polling state has to be read before the hold, so that releaseAndRestart receives what
    // was running beforehand. Without a configurator the pair is {false, 250}, which restarts
    // nothing.
    if (m_configurator)
        m_configurator->holdAcquisition();
    return true;
}

// The counterpart of holdAndRemember, to be called once for each hold. Polling starts again only
// if it ran before and the device is still connected: {true, 250} leads to startPolling(250),
// {false, 250} leaves it stopped.
void ElectronicCalibrationController::releaseAndRestart(const std::pair<bool, int> &polling)
{
    if (!m_configurator)
        return;
    m_configurator->releaseAcquisition();
    if (polling.first && m_configurator->isConnected())
        m_configurator->startPolling(polling.second);
}

// Brings the device to a state without calibration and keeps the way back. The order matters:
// settle what an earlier session left, identify the unit, save the active calibration to a file,
// and only then reset it. A session already prepared returns true at once.
bool ElectronicCalibrationController::prepareSession(QString *error)
{
    if (m_busy.load()) {
        setError(error, tr("Electronic calibration is already running"));
        return false;
    }
    {
        // This scope ends before restorePreparedState, which locks the same mutex.
        QMutexLocker lock(&m_stateMutex);
        if (m_sessionPrepared)
            return true;
    }
    QString why;
    // A rollback file left by an earlier session must go back to the device now; further down, a
    // file of the same name would be removed and written anew.
    if (!restorePreparedState(&why)) {
        setError(error, tr("Unable to close the previous electronic calibration session: %1").arg(why));
        return false;
    }
    ElectronicCalibrationUnit unit;
    ElectronicCalibrationUnitInfo info;
    if (!unit.openDetected(error) || !unit.queryInfo(&info, error))
        return false;
    // Closing here gives the port's claim back early; otherwise the unit would stay taken during
    // the save and reset jobs, which do not need it.
    unit.close();
    const QString cacheDir = calibrationCacheDirectory(info.serialNumber);
    if (cacheDir.isEmpty() || !QDir().mkpath(cacheDir)) {
        setError(error, tr("Unable to create electronic calibration cache directory"));
        return false;
    }
    emit measurementAboutToChange();
    std::pair<bool, int> polling;
    holdAndRemember(&polling);
    // The steps run inside a lambda so that each of their returns still passes releaseAndRestart
    // below. A return straight out of the function would leave acquisition held.
    const bool ok = [&]() -> bool {
        QByteArray active;
        if (!queryDevice(":VNA:CALibration:ACTIVE?", &active, error))
            return false;
        {
            QMutexLocker lock(&m_stateMutex);
            m_savedKitInfo = m_configurator->calibrationKitInfo();
            m_kitInfoSaved = false;
        }
        // With no calibration active there is nothing to save. m_calibrationDisabled stays false,
        // which later tells restorePreparedState not to recall a calibration for this session.
        if (isNoCalibration(active)) {
            QMutexLocker lock(&m_stateMutex);
            m_lastUnitInfo = info;
            m_rollbackFilePath.clear();
            m_rollbackPresent = false;
            m_sessionPrepared = true;
            m_calibrationDisabled = false;
            return true;
        }
        const QString rollback = QDir(cacheDir).filePath(QStringLiteral("rollback.cal"));
        // An old file has to go first: the check after the save job asks only whether the file
        // exists, and would take a stale one for the new rollback.
        if (QFileInfo::exists(rollback) && !QFile::remove(rollback)) {
            setError(error, tr("Unable to replace the electronic calibration rollback file"));
            return false;
        }
        QString jobError;
        if (!runCalibrationJob(saveJob(m_configurator, rollback), &jobError) ||
            !QFileInfo(rollback).isFile()) {
            QFile::remove(rollback);
            setError(error,
                     tr("Unable to preserve the current calibration: %1")
                         .arg(jobError.isEmpty() ? tr("The rollback file was not created") : jobError));
            return false;
        }
        {
            // The path is recorded before the reset is tried. From here on restorePreparedState
            // finds something to restore, however the reset ends.
            QMutexLocker lock(&m_stateMutex);
            m_lastUnitInfo = info;
            m_rollbackFilePath = rollback;
            m_rollbackPresent = true;
        }
        QString resetError;
        if (runCalibrationJob(resetJob, &resetError)) {
            {
                QMutexLocker lock(&m_stateMutex);
                m_sessionPrepared = true;
                m_calibrationDisabled = true;
            }
            m_configurator->refreshCalibrationState();
            return true;
        }
        // A failed reset may have left the device in between, so the saved calibration is put
        // back. If that works the session is forgotten, rollback file included, and the reset's
        // error is reported.
        QString restoreError;
        if (restoreRetainedCalibration(&restoreError)) {
            m_configurator->refreshCalibrationState();
            resetSession();
            setError(error, tr("Unable to disable the current calibration: %1").arg(resetError));
            return false;
        }
        {
            // Neither the reset nor the restore worked. The session is still marked prepared and
            // disabled, and the rollback file is kept, so that a later restorePreparedState tries
            // the restore again.
            QMutexLocker lock(&m_stateMutex);
            m_sessionPrepared = true;
            m_calibrationDisabled = true;
        }
        setError(error, tr("Unable to disable the current calibration: %1").arg(resetError) +
                            QLatin1Char('\n') +
                            tr("Previous calibration restore also failed: %2").arg(restoreError));
        return false;
    }();
    releaseAndRestart(polling);
    return ok;
}

// Puts back the sweep and calibration from before the session, then forgets it. When a step fails,
// resetSession is not reached, so the paths and files remain for another attempt. Once a
// calibration has been activated nothing is restored and only the session's records go.
bool ElectronicCalibrationController::restorePreparedState(QString *error)
{
    if (m_busy.load()) {
        setError(error, tr("Electronic calibration is still running"));
        return false;
    }
    std::pair<bool, int> polling;
    holdAndRemember(&polling);
    bool something = false;
    bool restoreSweep = false;
    bool restoreCalibration = true;
    VnaAsyncConfigurator::FreqSweepProfile sweep;
    {
        QMutexLocker lock(&m_stateMutex);
        // A path left without a prepared session also counts as unfinished work, and then the
        // calibration is restored. In a prepared session it is restored only if the session had
        // disabled it.
        something = m_sessionPrepared || !m_setupFilePath.isEmpty() || !m_rollbackFilePath.isEmpty();
        restoreSweep = m_calibrationSweepKnown && m_sweepAdjusted;
        sweep = m_calibrationSweep;
        restoreCalibration = m_sessionPrepared ? m_calibrationDisabled : true;
    }
    bool ok = true;
    if (something && !m_activatedOnce.load()) {
        emit measurementAboutToChange();
        QString why;
        // The sweep goes back first, and the calibration is recalled only if that succeeded.
        if (restoreSweep && !applySweep(sweep, 1, &why)) {
            setError(error, tr("Unable to restore the sweep before electronic calibration: %1").arg(why));
            ok = false;
        } else if (restoreCalibration && !restoreRetainedCalibration(&why)) {
            setError(error,
                     tr("Unable to restore the calibration before electronic calibration: %1").arg(why));
            ok = false;
        } else {
            if (m_configurator)
                m_configurator->refreshCalibrationState();
            ok = resetSession();
        }
    } else {
        ok = resetSession();
    }
    releaseAndRestart(polling);
    return ok;
}

// Forgets the session without restoring anything on the device. The rollback file is deleted here,
// so a caller that still needs the old calibration must restore it first. A running operation
// makes it return false with nothing changed.
bool ElectronicCalibrationController::resetSession()
{
    if (m_busy.load())
        return false;
    QString setup;
    QString rollback;
    {
        // The paths are copied under the lock and the files removed after it, which keeps disk
        // work out of the mutex.
        QMutexLocker lock(&m_stateMutex);
        setup = m_setupFilePath;
        rollback = m_rollbackFilePath;
        m_lastUnitInfo = ElectronicCalibrationUnitInfo();
        m_session = ElectronicCalibrationSession();
        m_setupFilePath.clear();
        m_rollbackFilePath.clear();
        m_rollbackPresent = m_sessionPrepared = m_calibrationDisabled = m_kitInfoSaved = false;
        m_calibrationSweepKnown = m_sweepAdjusted = false;
        m_savedKitInfo = VnaAsyncConfigurator::CalibrationKitInfo();
        m_vna1EcalPort = 1;
        m_vna2EcalPort = 2;
    }
    if (!setup.isEmpty()) {
        // The isolation rollback has no path of its own in the session: it is found beside the
        // setup file, so it has to be looked up through that path.
        QFile::remove(QFileInfo(setup).dir().filePath(QStringLiteral("isolation_rollback.cal")));
        QFile::remove(setup);
    }
    if (!rollback.isEmpty())
        QFile::remove(rollback);
    m_stopRequested = false;
    m_soltComplete = false;
    m_activationPending = false;
    m_activatedOnce = false;
    m_sessionActive = false;
    m_calibrationType = 8;
    m_runGeneration = 0;
    m_exclusiveRun = false;
    // Sent after the fields and flags are cleared, so a slot that looks back at the controller
    // finds an empty session.
    emit activationReadinessChanged(false);
    setState(Idle, QString());
    return true;
}
