/*
 * Turns the measured steps into an active factory calibration with a file on disk, and stores a
 * selected calibration file on the instrument. finishCalibration merges the step data and
 * activates it in a worker job; saveFactoryCalibrationFile then saves the calibration from the
 * device, completes and validates it, and replaces the default file. writeFileToDevice queues an
 * upload whose outcome comes back through the application's event loop to onDeviceWriteFinished.
 * Both paths compare connection generations, so a job queued for one connection does not act on
 * the next.
 */
#include "calibration/calibrationdocument.h"
#include "calibration/defaultcalibration.h"
#include "factorycal/factorycalibrationrecovery.h"
#include "factorycal/factorycalibrationsession.h"
#include "factorycal/factorycalibrationsessioninternal.h"
#include "factorycal/factorycalibrationstorage.h"
#include "files/atomicfile.h"
#include "runtime/instancecontext.h"
#include "runtime/startupstate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>
#include <optional>

using FactoryCalibrationSessionInternal::Cfg;
using FactoryCalibrationSessionInternal::lastError;
using FactoryCalibrationSessionInternal::resetToReady;
using FactoryCalibrationSessionInternal::text;
using FactoryCalibrationSessionInternal::waitJob;

namespace {

// The flag reports whether the file could be opened, which an empty result alone would not tell
// apart from an empty file.
QByteArray readAll(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

// ---- Done ---------------------------------------------------------------------------------------

void FactoryCalibrationSession::finishCalibration()
{
    if (!controlState().finishEnabled || !m_cfg)
        return;
    Cfg *cfg = m_cfg;
    setFinishText(text("Calibrating"));
    // Copied before the device jobs run, so the sweep written into the saved file is the one in
    // force when Done was pressed.
    const Cfg::AppliedConfig applied = cfg->appliedConfig();
    QVector<QJsonObject> collected;
    for (const StepEntry &e : qAsConst(m_steps)) {
        // A step marked as measured but short of its full segment count is left out of the merge.
        if (e.measured && e.segmentCount == FactoryCalibrationSegmentCount)
            collected << e.data;
    }
    const QString deviceUid = deviceContext().deviceUid;
    QString error;
    const QJsonObject merged = assembleFactoryCalibrationDocument(m_dataProbe, collected, deviceUid, &error);
    const QString sessionFolder = sessionDirectoryPath();
    const QString mergedPath =
        sessionFolder.isEmpty()
            ? QString()
            : QDir(sessionFolder).filePath(QStringLiteral("factory_calibration_merged.cal"));
    // The conditions run left to right, so an empty merge or a missing session folder ends the
    // attempt before anything is written. A reason given by the assembly takes precedence over the
    // general text.
    if (merged.isEmpty() || sessionFolder.isEmpty() || !QDir().mkpath(sessionFolder) ||
        !saveWholeFile(mergedPath, QJsonDocument(merged).toJson(QJsonDocument::Compact)).ok()) {
        setFinishText(text("Done"));
        failSession(error.isEmpty() ? text("Unable to assemble the factory calibration measurements.")
                                    : error);
        return;
    }
    // The origin has to be in place before the job below is queued, because that job loads the
    // calibration from this same path.
    if (!writeCalibrationOrigin(mergedPath, CalibrationOrigin{true, IsolationSource::Factory}, &error)) {
        setFinishText(text("Done"));
        failSession(error);
        return;
    }

    // The code starts at 1, so a job that returns early counts as failed without setting it.
    struct Activated
    {
        int code = 1;
        QString text;
    };
    const quint64 generation = m_sessionGeneration;
    const std::optional<Activated> activated =
        waitJob(cfg, generation, cfg->enqueueTask([cfg, generation, mergedPath](vna_device *device) {
            Activated result;
            // Checked again on the worker, since the connection can change between queueing the
            // job and running it.
            if (cfg->currentConnectionGeneration() != generation) {
                result.text = text("Connection changed.");
                return result;
            }
            // Each later call runs only while the code is 0, so the first failure is the one
            // reported: if the load returns 5, activation and the status query are skipped and 5
            // remains.
            result.code = cfg->loadCalibrationOnDevice(device, mergedPath, nullptr);
            if (result.code == 0)
                result.code = int(vna_activate_calibration(device, VNA_CALIBRATION_SOLT_12));
            vna_calibration_status status{};
            if (result.code == 0)
                result.code = int(vna_get_calibration_status(device, &status));
            // Filled in after a success as well; the caller looks at the text only when the code
            // is not 0.
            result.text = lastError(device);
            // Successful return codes are not enough: the device must also name SOLT_12 as its
            // active calibration, otherwise the outcome becomes a failure.
            if (result.code == 0 && status.active_type != VNA_CALIBRATION_SOLT_12) {
                result.code = 1;
                result.text = text("Factory SOLT calibration was not activated.");
            }
            return result;
        }));
    // An empty optional means the job delivered no result, and it is turned into an ordinary
    // failure so that one branch below handles both cases.
    const Activated outcome =
        activated ? *activated : Activated{1, text("Unable to queue factory calibration activation.")};
    if (outcome.code != 0) {
        setFinishText(text("Done"));
        failSession(outcome.text.isEmpty() ? text("Unable to activate factory calibration.") : outcome.text);
        return;
    }

    // Activation has already succeeded on the device, so the phase becomes Applied before the file
    // is saved. A failed save changes the message shown, not the phase.
    SessionStatus status = m_status;
    status.phase = SessionPhase::Applied;
    status.message.clear();
    setStatus(status);

    const QString defaultPath = defaultCalibrationFilePath(deviceUid);
    emit statusTextRequested(text("Generating factory calibration file..."));
    QString saveError;
    const bool saved = saveFactoryCalibrationFile(defaultPath, applied, &saveError);
    setFinishText(text("Done"));
    status = m_status;
    if (saved)
        status.message = text("Factory calibration file generated: %1").arg(nativePath(defaultPath));
    else
        status.message =
            saveError.isEmpty() ? text("Unable to generate the factory calibration file.") : saveError;
    setStatus(status);
    qInfo().noquote() << "[FactoryCal] done:" << status.message;

    // Another run starts from a new plan.
    m_planNeedsRestart = true;
    m_timer->stop();
    resetCheckSweep();
    m_currentStep = -1;
    m_currentSegment = -1;
    m_awaitingMeasurement = false;
    m_baselineOperationId = 0;
    m_measurementId = 0;
    // Continuations still queued for the finished measurement carry the old number and are turned
    // away.
    ++m_operationCounter;
    for (int i = 0; i < m_steps.size(); ++i) {
        resetToReady(m_steps[i]);
        emit stepChanged(i);
    }
    recountStatus();
    // Applied is set again after the recount, so the phase the page sees does not depend on what
    // the recount makes of the reset steps.
    status = m_status;
    status.phase = SessionPhase::Applied;
    setStatus(status);
    emit controlsChanged();
    emit notificationRequested(m_status.message);

    cfg->refreshCalibrationState();
    emit liveTraceResetForCalibrationRequested();
    // The signal names the saved file, so it is sent only when the save succeeded. Only the last
    // suffix is dropped: unit.a.cal gives unit.a.
    if (saved)
        emit calibrationApplied(QFileInfo(defaultPath).completeBaseName());
}

// The file is built and validated as a working copy in the session folder, so a failure up to that
// point leaves an existing target untouched. The error pointer is written without a check and must
// not be null.
bool FactoryCalibrationSession::saveFactoryCalibrationFile(const QString &target,
                                                           const Cfg::AppliedConfig &applied, QString *error)
{
    error->clear();
    if (target.isEmpty() || !QDir().mkpath(QFileInfo(target).absolutePath())) {
        *error = text("Unable to create the factory calibration directory.");
        return false;
    }
    const QString sessionFolder = sessionDirectoryPath();
    if (sessionFolder.isEmpty() || !QDir().mkpath(sessionFolder)) {
        *error = text("Unable to create the session directory.");
        return false;
    }
    const QString writing = QDir(sessionFolder).filePath(QStringLiteral("factory_calibration_writing.cal"));
    // A leftover from an earlier run is removed first, so it cannot be taken for the output of
    // this job.
    QFile::remove(writing);

    Cfg *cfg = m_cfg;
    const quint64 generation = m_sessionGeneration;
    const std::optional<int> saved =
        waitJob(cfg, generation, cfg->enqueueTask([cfg, generation, writing](vna_device *device) {
            return cfg->currentConnectionGeneration() != generation
                       ? 1
                       : cfg->saveCalibrationOnDevice(device, writing);
        }));
    // The optional is tested before it is read. A changed connection yields 1 in the job and so
    // ends here like a failed save.
    if (!saved || *saved != 0) {
        QFile::remove(writing);
        *error = text("Unable to save the factory calibration.");
        return false;
    }
    // These additions come before validation, so the check covers the file in its final form. The
    // first one that fails keeps the rest from running.
    if (!writeCalibrationSweep(writing, applied, error) || !writeSegmentedFrequencySweep(writing, error) ||
        !writeCalibrationOrigin(writing, CalibrationOrigin{true, IsolationSource::Factory}, error)) {
        QFile::remove(writing);
        return false;
    }
    const QString deviceUid = deviceContext().deviceUid;
    const FactoryCalibrationFileCheck check = validateFactoryCalibrationFile(writing, deviceUid);
    if (!check.ok) {
        QFile::remove(writing);
        *error = check.error;
        return false;
    }
    // The bytes returned by the validation are written, not a second read of the working file, so
    // what is stored is exactly what was checked.
    if (!saveWholeFile(target, check.data).ok()) {
        QFile::remove(writing);
        *error = text("Unable to replace the factory calibration file.");
        return false;
    }
    QFile::remove(writing);
    bool opened = false;
    // The call fills the opened flag before the right-hand side tests it. The target has already
    // been replaced here, so a false result no longer means that the previous file is still in
    // place.
    if (readAll(target, &opened) != check.data || !opened) {
        *error = text("Factory calibration read-back verification failed.");
        return false;
    }
    cfg->refreshIsolationSource(target, true, QFileInfo(target).fileName());
    // The new calibration and the preview sweep stay when the session ends.
    m_rollbackCreated = false;
    m_calibrationResetAtStart = false;
    m_savedRequested = Cfg::AppliedConfig();
    m_previewApplied = false;
    // The rollback file goes only after the new file has been read back and compared; every
    // earlier return leaves it and its flags as they were.
    if (!m_rollbackPath.isEmpty()) {
        QFile::remove(m_rollbackPath);
        m_rollbackPath.clear();
    }
    return true;
}

// ---- Write --------------------------------------------------------------------------------------

void FactoryCalibrationSession::writeFileToDevice(const QString &path)
{
    if (!controlState().writeEnabled || path.isEmpty() || !m_cfg)
        return;
    SessionStatus status = m_status;
    // Set before the job is queued: evaluateControlState then reports writeEnabled as false, so a
    // second call returns at the top, and steps, Done and navigation are disabled too.
    status.writing = true;
    status.message = text("Writing selected factory calibration to device. Do not disconnect.");
    setStatus(status);
    emit controlsChanged();
    emit statusTextRequested(status.message);

    Cfg *cfg = m_cfg;
    const quint64 generation = m_sessionGeneration;
    const QString deviceUid = deviceContext().deviceUid;
    const QString exchange = InstanceContext::factoryCalibrationDirectory();
    // The session may be destroyed while the job runs. The guard travels with the job and is
    // tested on the application's thread before use.
    QPointer<FactoryCalibrationSession> guard(this);
    qInfo().noquote() << "[FactoryCal] writing" << path << "to" << deviceUid;
    const bool queued =
        cfg->enqueueTask([cfg, generation, deviceUid, path, exchange, guard](vna_device *device) {
               using namespace FactoryCalibrationStorage;
               // Handed to the upload and used around it. The serial is cut and trimmed exactly as
               // in deviceContext, otherwise a padded serial would never equal the stored UID.
               const ConnectionCheck check = [cfg, generation, deviceUid] {
                   const vna_device_info info = cfg->currentDeviceInfo();
                   const QString serial =
                       QString::fromUtf8(info.serial, int(qstrnlen(info.serial, sizeof info.serial)))
                           .trimmed();
                   return cfg->currentConnectionGeneration() == generation && cfg->isConnected() &&
                          serial == deviceUid;
               };
               quint32 status = 0;
               QString message;
               OperationResult result;
               bool resume = false;
               // Status 13 leads to a fixed text in onDeviceWriteFinished, while 14 falls into its
               // last branch, which shows the message set here.
               if (!check()) {
                   status = 13;
                   message = text("Device connection changed before factory calibration upload");
               } else {
                   const char *reply = nullptr;
                   QString running;
                   if (vna_send_scpi_command(device, ":VNA:ACQuisition:RUN?", &reply) == VNA_OK && reply)
                       running = QString::fromUtf8(reply).trimmed().toUpper();
                   // A reply such as "true" with a line break is accepted after trimming and
                   // upper-casing. A failed query leaves the string empty, and anything but the
                   // two known answers stops the write before the device is touched.
                   if (running != QLatin1String("TRUE") && running != QLatin1String("FALSE")) {
                       status = 14;
                       message = text("Unable to determine the acquisition state before Flash write");
                   } else if (running == QLatin1String("TRUE") && vna_stop(device) != VNA_OK) {
                       status = 14;
                       message = text("Unable to stop acquisition before Flash write");
                   } else {
                       // Remembers that acquisition was stopped by this job, so an instrument that
                       // was already idle is not started afterwards.
                       resume = running == QLatin1String("TRUE");
                       result = runFactoryCalibrationUpload(device, exchange, deviceUid, path, check);
                       status = quint32(result.status);
                       message = result.message;
                       // Acquisition is restarted whether or not the upload succeeded, but only
                       // while the same instrument is still connected.
                       if (resume && check() && vna_start(device) != VNA_OK) {
                           const QString resumeText = text("Unable to resume acquisition after Flash write");
                           // After a successful upload the resume text stands alone; after a
                           // failed one it follows the upload's reason, separated by a semicolon.
                           // The status is left as it was, so a stored file still counts as
                           // stored.
                           message = status == 0 || message.isEmpty()
                                         ? resumeText
                                         : message + QStringLiteral("; ") + resumeText;
                       }
                   }
               }
               // Queued to the application object, which moves the result off the worker thread
               // and does not need the session to exist.
               QMetaObject::invokeMethod(
                   qApp,
                   [guard, generation, path, status, message] {
                       if (guard)
                           guard->onDeviceWriteFinished(generation, path, status, message);
                   },
                   Qt::QueuedConnection);
           })
            .second;
    // A job that was not accepted will never report back, so its failure is handed to the same
    // handler directly.
    if (!queued)
        onDeviceWriteFinished(generation, path, 14,
                              text("Unable to queue factory calibration device storage."));
}

void FactoryCalibrationSession::onDeviceWriteFinished(quint64 generation, const QString &path, quint32 status,
                                                      const QString &message)
{
    // A result is dropped if the session has since been bound to another connection, or if the
    // connection has changed without the session having taken note.
    if (!m_cfg || generation != m_sessionGeneration || generation != m_cfg->currentConnectionGeneration())
        return;
    const QString deviceUid = deviceContext().deviceUid;
    QString shown;
    if (status == 0) {
        shown = text("Stored on device: %1").arg(QFileInfo(path).fileName());
        QString localError;
        // The stored file also becomes the local default, after being validated against the
        // connected UID. A failure here is only added to the text, because the copy on the device
        // is already complete.
        const FactoryCalibrationFileCheck check = validateFactoryCalibrationFile(path, deviceUid);
        const QString defaultPath = defaultCalibrationFilePath(deviceUid);
        if (!check.ok) {
            localError = check.error;
        } else if (defaultPath.isEmpty() || !QDir().mkpath(QFileInfo(defaultPath).absolutePath())) {
            localError = text("Unable to create the factory calibration directory.");
        } else if (!saveWholeFile(defaultPath, check.data).ok()) {
            localError = text("Unable to replace the factory calibration file.");
        } else {
            m_cfg->refreshIsolationSource(defaultPath, true, QFileInfo(defaultPath).fileName());
        }
        if (!localError.isEmpty())
            shown += text(". Local default calibration update failed: %1").arg(localError);
        // A stored file can still leave the instrument stopped: that text must reach the operator.
        if (!message.isEmpty())
            shown += text(". %1").arg(message);
    } else if (status == 1) {
        shown = text("The current device does not support factory calibration storage.");
    } else if (status == 10) {
        shown = text("The device failed to write the selected factory calibration to Flash.");
    } else if (status == 13) {
        shown = text(
            "The device disconnected during the factory calibration Flash write. Power-cycle the Z38 before "
            "retrying.");
    } else {
        shown = message.isEmpty()
                    ? text("Storing the selected factory calibration on the device failed.")
                    : text("Storing the selected factory calibration on the device failed: %1").arg(message);
    }
    qInfo().noquote() << "[FactoryCal] write finished with status" << status << message;
    // Only the writing flag and the message change, so the phase and the measured count survive a
    // write.
    SessionStatus next = m_status;
    next.writing = false;
    next.message = shown;
    setStatus(next);
    emit controlsChanged();
    emit statusTextRequested(shown);
    emit notificationRequested(shown);
}
