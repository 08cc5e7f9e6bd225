// The SOLT run of the electronic calibration: its steps, from taking over the session to the
// measured standards, and the undoing of a run that fails.
#include "calibration/calibrationdocument.h"
#include "calibration/ecalsetupdocument.h"
#include "calibration/electroniccalibrationcontroller.h"
#include "calibration/electroniccalibrationinternal.h"
#include "calibration/isolationmerge.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonObject>

using ElectronicCalibrationInternal::isNoCalibration;
using ElectronicCalibrationInternal::loadJob;
using ElectronicCalibrationInternal::resetJob;
using ElectronicCalibrationInternal::saveJob;
using ElectronicCalibrationInternal::tr;

namespace {

// Whole hertz without an exponent: 8.5e9 reads "8500000000" in messages.
QString fixed(double value)
{
    return QString::number(value, 'f', 0);
}

} // namespace

// ---- The run ----------------------------------------------------------------------------------

// One SOLT run: what it took from the session, the unit and its connection, the sweep it measures
// and the first error. A step that fails has already undone the run (failRun) and returns false.
struct ElectronicCalibrationController::SoltRun
{
    using Profile = VnaAsyncConfigurator::FreqSweepProfile;

    SoltRun(ElectronicCalibrationController &controller, const Profile &requestedSweep,
            ExpectedTopology expected, quint64 runGeneration)
        : c(controller), cfg(controller.m_configurator), requested(requestedSweep), topology(expected),
          generation(runGeneration)
    {
    }

    // Passes on how far the run has come, so failRun undoes only what was changed. restorePrevious
    // asks for the calibration back even when calibrationReset is still false. The constant false
    // result lets a step end with "return fail(...)".
    bool fail(const QString &message, bool restorePrevious)
    {
        c.failRun(message, restorePrevious, sweepModified, requested, calibrationReset, info.portCount,
                  &unit);
        return false;
    }

    void begin();
    bool openUnit();
    bool preserveCalibration();
    bool detectConnection();
    bool readCoefficients();
    bool fitSweepRange();
    void readFactoryIsolation(const QString &factoryPath);
    bool adjustSweep();
    bool loadSetup();
    void mergeIsolation(QJsonObject &document);
    bool measureAll();
    bool restoreTraceSelection();
    void complete();

    ElectronicCalibrationController &c;
    VnaAsyncConfigurator *cfg;
    // Never altered, because undoing the run and restoring the traces both need the sweep as the
    // user had it.
    const Profile requested;
    const ExpectedTopology topology;
    const quint64 generation;
    ElectronicCalibrationUnitInfo tutorialUnit;
    bool sessionPrepared = false;
    // True once the user's calibration has been reset, by this run or by the preparation before
    // it.
    bool calibrationReset = false;
    ElectronicCalibrationUnit unit;
    ElectronicCalibrationUnitInfo info;
    // Set before the first sweep change is tried and handed to failRun, which then applies the
    // requested sweep again.
    bool sweepModified = false;
    QString error;
    QString cacheDir;
    EcalPortMapping mapping;
    // Unit ports on analyser ports 1 and 2, copied from mapping; 0 means not connected.
    int a = 0;
    int b = 0;
    int type = 8;
    // Runs parallel to unitPorts: entry i of one is wired to entry i of the other.
    QVector<int> vnaPorts;
    QVector<int> unitPorts;
    ElectronicCalibrationCoefficients coefficients;
    Profile adjusted;
    // Stays empty when there is nothing to merge, which is how loadSetup decides whether to try.
    QByteArray factoryData;
    // Kept apart from rangeAdjusted because the traces go back after the measurement while the
    // narrowed range stays.
    bool tracesChanged = false;
    bool rangeAdjusted = false;
};

// A new session: what a connection tutorial prepared is taken over once.
void ElectronicCalibrationController::SoltRun::begin()
{
    c.m_activatedOnce = false;
    c.m_activationPending = false;
    c.m_calibrationType = 8;
    c.m_isolationSource = quint8(IsolationSource::None);
    c.m_restoreAllowed = true;
    {
        // Read and cleared under one lock, so the prepared state is used by one run only and no
        // other thread sees it half taken.
        QMutexLocker lock(&c.m_stateMutex);
        c.m_session = ElectronicCalibrationSession();
        tutorialUnit = c.m_lastUnitInfo;
        sessionPrepared = c.m_sessionPrepared;
        // Without this, a failure before preserveCalibration would leave the calibration that the
        // preparation switched off missing.
        calibrationReset = c.m_calibrationDisabled;
        c.m_sessionPrepared = false;
        c.m_calibrationDisabled = false;
        c.m_calibrationSweep = requested;
        c.m_calibrationSweepKnown = true;
        c.m_sweepAdjusted = false;
    }
    c.setSoltComplete(false);
    c.setState(ReadingCoefficients, tr("Reading electronic calibration unit information"));
    // Gives the unit the controller's own flag, so a cancel can also reach work going on inside
    // the unit.
    unit.setStopFlag(&c.m_stopRequested);
}

bool ElectronicCalibrationController::SoltRun::openUnit()
{
    // Nothing on the analyser has been changed by this run yet, hence false; a reset made during
    // preparation is still undone through calibrationReset.
    if (!unit.openDetected(&error) || !unit.queryInfo(&info, &error))
        return fail(error, false);
    // The preparation belongs to one unit. An empty remembered serial means there is nothing to
    // compare with, so the check is skipped.
    if (sessionPrepared && !tutorialUnit.serialNumber.isEmpty() &&
        tutorialUnit.serialNumber != info.serialNumber)
        return fail(tr("The connected electronic calibration unit changed after the connection tutorial"),
                    false);
    cacheDir = calibrationCacheDirectory(info.serialNumber);
    // The directory is empty for a serial that yields no usable folder name; mkpath also succeeds
    // when the folder already exists.
    if (cacheDir.isEmpty() || !QDir().mkpath(cacheDir))
        return fail(tr("Unable to create electronic calibration cache directory"), false);
    return true;
}

// The user's calibration goes aside into the rollback file and the instrument's is reset, unless a
// connection tutorial did so already.
bool ElectronicCalibrationController::SoltRun::preserveCalibration()
{
    // After a preparation the instrument's calibration is already reset, so saving now could
    // replace the user's rollback with that state.
    if (sessionPrepared)
        return true;
    {
        QMutexLocker lock(&c.m_stateMutex);
        // Captured before the setup is loaded; the flag stays false until loadSetup is about to
        // replace the kit.
        c.m_savedKitInfo = cfg->calibrationKitInfo();
        c.m_kitInfoSaved = false;
    }
    QByteArray active;
    if (!c.queryDevice(":VNA:CALibration:ACTIVE?", &active, &error))
        return fail(error, false);
    // Forgets any earlier rollback path, so a failure does not bring back a calibration that was
    // not active when this run started.
    if (isNoCalibration(active)) {
        QMutexLocker lock(&c.m_stateMutex);
        c.m_rollbackFilePath.clear();
        c.m_rollbackPresent = false;
        return true;
    }
    const QString rollback = QDir(cacheDir).filePath(QStringLiteral("rollback.cal"));
    // Saved before the reset. If saving fails, the active calibration is still in place and there
    // is nothing to restore.
    if (!c.runCalibrationJob(saveJob(cfg, rollback), &error))
        return fail(tr("Unable to preserve the current calibration: %1").arg(error), false);
    {
        // Recorded before the reset, so a reset that fails midway can already be undone from this
        // file.
        QMutexLocker lock(&c.m_stateMutex);
        c.m_rollbackFilePath = rollback;
        c.m_rollbackPresent = true;
    }
    // After a failed reset the instrument's state is uncertain and calibrationReset is still
    // false, so the restore is asked for explicitly.
    if (!c.runCalibrationJob(resetJob, &error))
        return fail(error, true);
    calibrationReset = true;
    cfg->refreshCalibrationState();
    return true;
}

// Which VNA port meets which unit port decides the calibration type.
bool ElectronicCalibrationController::SoltRun::detectConnection()
{
    c.setState(Preparing, tr("Automatically detecting electronic calibration unit port connections"));
    // On return the unit has been closed and reopened, and the mapping is valid only when the call
    // succeeded.
    if (!c.detectPorts(&unit, info, &mapping, &error))
        return fail(error, false);
    a = mapping.vna1;
    b = mapping.vna2;
    // 3/1 is a two-port connection and 0/2 a one-port one; 0/0 and 2/2 are neither.
    const bool twoPort = a >= 1 && b >= 1 && a != b;
    const bool onePort = (a >= 1 && b < 1) || (a < 1 && b >= 1);
    // An explicit choice must match what was detected; Automatic skips both checks and goes by the
    // connection alone.
    if (topology == TwoPort && !twoPort)
        return fail(tr("Two-port SOLT requires both VNA ports to be connected to two different electronic "
                       "calibration unit ports."),
                    false);
    if (topology == OnePort && !onePort)
        return fail(tr("Single-port SOLT requires exactly one VNA port to be connected to the electronic "
                       "calibration unit."),
                    false);
    // For a = 3 and b = 1, analyser ports {1, 2} pair with unit ports {3, 1}. The order matters,
    // as later steps use both lists by position.
    if (twoPort) {
        type = 5;
        vnaPorts = {1, 2};
        unitPorts = {a, b};
    } else if (a >= 1 && b < 1) {
        type = 3;
        vnaPorts = {1};
        unitPorts = {a};
    } else if (a < 1 && b >= 1) {
        type = 4;
        vnaPorts = {2};
        unitPorts = {b};
    }
    // 8 survives only when no branch above matched, so it doubles as the sign of an unusable
    // mapping.
    if (type == 8)
        return fail(tr("The detected electronic calibration connection is invalid"), false);
    return true;
}

bool ElectronicCalibrationController::SoltRun::readCoefficients()
{
    // The two-port reading takes both unit ports in one call, in analyser order; a one-port run
    // reads just the port in use.
    if (type == 5) {
        c.setState(ReadingCoefficients,
                   tr("Reading FACTORY coefficients for VNA 1→ECal %1, VNA 2→ECal %2").arg(a).arg(b));
        if (!unit.readTwoPortCoefficients(a, b, &coefficients, &error))
            return fail(error, false);
    } else {
        c.setState(
            ReadingCoefficients,
            tr("Reading FACTORY coefficients for VNA %1→ECal %2").arg(vnaPorts.at(0)).arg(unitPorts.at(0)));
        if (!unit.readOnePortCoefficients(unitPorts.at(0), &coefficients, &error))
            return fail(error, false);
    }
    // Written in one locked step after the reading succeeded, so a snapshot cannot combine new
    // coefficients with an old mapping.
    QMutexLocker lock(&c.m_stateMutex);
    c.m_session.coefficients = coefficients;
    // UTC time at which the coefficients were read, before any standard is measured.
    c.m_session.measuredAt = QDateTime::currentDateTimeUtc();
    c.m_session.portMapping = mapping;
    c.m_session.portName = unit.portName();
    c.m_session.calibrationType = type;
    c.m_session.connectionGeneration = generation;
    return true;
}

// The requested sweep narrowed to the range every coefficient covers, with the traces the type needs.
bool ElectronicCalibrationController::SoltRun::fitSweepRange()
{
    // The sweep becomes the overlap of request and coefficients: 100 kHz to 4 GHz against a range
    // of 1 MHz to 6 GHz gives 1 MHz to 4 GHz.
    double low = 0.0;
    double high = 0.0;
    if (!commonCoefficientRange(coefficients, &low, &high))
        return fail(tr("The electronic calibration coefficients have no common frequency range"), false);
    adjusted = requested;
    adjusted.startFreq = qMax(low, requested.startFreq);
    adjusted.stopFreq = qMin(high, requested.stopFreq);
    // Adds the trace bits the type needs and keeps those the user had: a request of 2 becomes 3
    // for type 3, and 15 for type 5.
    adjusted.sParams = quint8(requested.sParams | (type == 3 ? 1 : type == 4 ? 2 : 15));
    // A single-frequency sweep can never satisfy start < stop, so it is tested for lying inside
    // the range. Otherwise no overlap shows as crossed limits: 7 to 8 GHz against a top of 6 GHz
    // gives start 7 and stop 6.
    const bool inRange = requested.startFreq == requested.stopFreq
                             ? (requested.startFreq >= low && requested.startFreq <= high)
                             : adjusted.startFreq < adjusted.stopFreq;
    if (!inRange)
        return fail(
            tr("The current sweep (%1 Hz to %2 Hz) does not overlap the electronic calibration range (%3 Hz "
               "to %4 Hz)")
                .arg(fixed(requested.startFreq), fixed(requested.stopFreq), fixed(low), fixed(high)),
            false);
    return true;
}

// The factory calibration whose isolation a two-port run merges; a file that cannot be read is skipped.
void ElectronicCalibrationController::SoltRun::readFactoryIsolation(const QString &factoryPath)
{
    // Isolation concerns the path between two ports, so one-port runs have no use for the file.
    if (factoryPath.isEmpty() || type != 5)
        return;
    QFile file(factoryPath);
    // Only logged: the merge is an optional extra, and the run can go on without it.
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[Calibration] Factory Isolation open failed:" << factoryPath
                             << file.errorString();
        return;
    }
    factoryData = file.readAll();
    // readAll returns what it got before an error, so a partial file is dropped instead of being
    // merged.
    if (file.error() != QFileDevice::NoError) {
        qWarning().noquote() << "[Calibration] Factory Isolation read failed:" << factoryPath
                             << file.errorString();
        factoryData.clear();
    }
}

bool ElectronicCalibrationController::SoltRun::adjustSweep()
{
    // Exact comparison works here, because qMax and qMin return one of their arguments unchanged.
    const bool sameRange =
        adjusted.startFreq == requested.startFreq && adjusted.stopFreq == requested.stopFreq;
    // With neither range nor traces to change, the analyser keeps its sweep, and sweepModified
    // stays false.
    if (sameRange && adjusted.sParams == requested.sParams)
        return true;
    if (sameRange) {
        tracesChanged = true;
        c.setState(Preparing, tr("Enabling required electronic calibration traces"));
    } else {
        tracesChanged = adjusted.sParams != requested.sParams;
        rangeAdjusted = true;
        c.setState(Preparing, tr("Adjusting sweep to the electronic calibration range"));
    }
    // Set before the attempt, so a sweep that was applied only in part is undone as well.
    sweepModified = true;
    {
        QMutexLocker lock(&c.m_stateMutex);
        c.m_sweepAdjusted = true;
    }
    if (!c.applySweep(adjusted, 1, &error))
        return fail(tr("Unable to adjust the VNA sweep: %1").arg(error), false);
    // The analyser needs its PLL locked on the new sweep before its measurements can be used.
    if (!c.waitForPllLock(c.m_timings.pllTimeoutMs, &error))
        return fail(error, false);
    // Announced only after the new range is applied and locked; a change of traces alone is not
    // announced.
    if (rangeAdjusted)
        emit c.sweepAdjusted(requested.startFreq, requested.stopFreq, adjusted.startFreq, adjusted.stopFreq);
    return true;
}

// The setup document from the coefficients (with the factory isolation merged in) loaded as the
// instrument's calibration, the unit's ports reset.
bool ElectronicCalibrationController::SoltRun::loadSetup()
{
    const QString setupPath = QDir(cacheDir).filePath(QStringLiteral("ecal_setup.cal"));
    // An empty object is the builders' sign of failure, with the reason in error.
    QJsonObject document =
        type == 5 ? buildTwoPortSetupDocument(coefficients, a, b, &error)
                  : buildOnePortSetupDocument(coefficients, vnaPorts.at(0), unitPorts.at(0), &error);
    if (document.isEmpty())
        return fail(error, false);
    // Done before the document is written, so the file the instrument loads already holds the
    // merged isolation.
    if (!factoryData.isEmpty())
        mergeIsolation(document);
    if (!writeSetupDocument(setupPath, document, &error))
        return fail(error, false);
    c.setState(Preparing, tr("Loading electronic calibration setup"));
    {
        // Stored before the load, so the file path and port mapping are known to the controller
        // when the instrument starts using them.
        QMutexLocker lock(&c.m_stateMutex);
        c.m_lastUnitInfo = coefficients.info();
        c.m_setupFilePath = setupPath;
        c.m_vna1EcalPort = a;
        c.m_vna2EcalPort = b;
    }
    c.m_calibrationType = type;
    {
        QMutexLocker lock(&c.m_stateMutex);
        // From here on the kit may be replaced by the load, so the saved one counts as needing to
        // be put back.
        c.m_kitInfoSaved = true;
    }
    // Restoring is requested even if no calibration was active earlier: then calibrationReset is
    // false, yet the load may have changed the instrument.
    if (!c.runCalibrationJob(loadJob(cfg, setupPath), &error))
        return fail(tr("Unable to load electronic calibration setup: %1").arg(error), true);
    cfg->refreshCalibrationState();
    // Brings the ports to their reset state before the first standard is selected.
    if (!unit.resetPorts(info.portCount, &error))
        return fail(error, true);
    return true;
}

// On the grid the analyser runs (the adjusted sweep when it reports none); a merge that fails is skipped.
void ElectronicCalibrationController::SoltRun::mergeIsolation(QJsonObject &document)
{
    const QString serial = QString::fromUtf8(cfg->currentDeviceInfo().serial).trimmed();
    // The adjusted sweep is the starting assumption, replaced as a whole by the analyser's
    // reported sweep so that values from two sweeps are never mixed.
    double start = adjusted.startFreq;
    double stop = adjusted.stopFreq;
    quint32 points = adjusted.points;
    bool logarithmic = adjusted.sweepType == VnaAsyncConfigurator::SweepType::Logarithmic;
    const VnaAsyncConfigurator::AppliedConfig applied = cfg->appliedConfig();
    // The profile is a variant whose content depends on the mode, so both the mode and the stored
    // type are checked before it is read.
    if (applied.mode == VnaAsyncConfigurator::Mode::FreqSweep &&
        applied.profile.canConvert<VnaAsyncConfigurator::FreqSweepProfile>()) {
        const auto p = applied.profile.value<VnaAsyncConfigurator::FreqSweepProfile>();
        start = p.startFreq;
        stop = p.stopFreq;
        points = p.points;
        logarithmic = p.sweepType == VnaAsyncConfigurator::SweepType::Logarithmic;
    }
    const IsolationMergeResult merged = mergeFactoryIsolation(
        document, factoryData, serial, buildFrequencyGrid(start, stop, points, logarithmic));
    if (merged.ok) {
        // The document is replaced only by a successful merge; otherwise it stays as built and the
        // isolation source remains None.
        document = merged.document;
        c.m_isolationSource = quint8(merged.isolationSource);
    } else if (!merged.error.isEmpty()) {
        qWarning().noquote() << "[Calibration] Factory Isolation skipped:" << merged.error;
    }
}

// Open, Short and Load on every calibrated port, then Through for two ports.
bool ElectronicCalibrationController::SoltRun::measureAll()
{
    // Computed from the adjusted sweep, since that is the one being measured, and used for each
    // standard separately.
    const int timeout = measurementTimeoutMs(adjusted);
    const struct
    {
        State state;
        const char *word;
    } standards[] = {{MeasuringOpen, "OPEN"}, {MeasuringShort, "SHORT"}, {MeasuringLoad, "LOAD"}};
    // code is both the position in the table and the standard number given to measurementIndices,
    // so the order Open, Short, Load must stay.
    for (int code = 0; code < 3; ++code) {
        // Checked before each standard; by now the setup is loaded, so a cancel has to bring the
        // old calibration back.
        if (c.m_stopRequested.load())
            return fail(tr("Electronic calibration was cancelled"), true);
        const QString word = QLatin1String(standards[code].word);
        c.setState(standards[code].state, tr("Measuring %1").arg(word));
        bool ok = true;
        // All connected unit ports are switched first and then measured in one call. If one fails,
        // no measurement is made with the ports in mixed states.
        for (const int p : qAsConst(unitPorts)) {
            if (!unit.setPortState(p, word, 0, &error)) {
                ok = false;
                break;
            }
        }
        if (ok)
            ok = c.measureStandards(measurementIndices(vnaPorts, code), timeout, &error);
        // The flag is read after the failure, so if it has been cleared by then, the request for a
        // restore is dropped too.
        if (!ok)
            return fail(error, c.m_restoreAllowed.load());
    }
    // One unit state joins ports a and b, so Through needs a single measurement, and only a
    // two-port connection has it.
    if (type == 5) {
        c.setState(MeasuringThrough, tr("Measuring Through"));
        if (!unit.setPortState(a, QStringLiteral("THROUGH"), b, &error) ||
            !c.measureStandards({6}, timeout, &error))
            return fail(error, c.m_restoreAllowed.load());
    }
    return true;
}

bool ElectronicCalibrationController::SoltRun::restoreTraceSelection()
{
    // The result is ignored on purpose: the standards are measured, and a unit that does not
    // answer now does not spoil them.
    unit.resetPorts(info.portCount);
    if (!tracesChanged)
        return true;
    // Only the traces go back. The narrowed range stays, because the standards were measured on
    // it.
    VnaAsyncConfigurator::FreqSweepProfile back = adjusted;
    back.sParams = requested.sParams;
    if (!c.applySweep(back, 1, &error))
        return fail(tr("Unable to restore the trace selection after electronic calibration: %1").arg(error),
                    true);
    return true;
}

void ElectronicCalibrationController::SoltRun::complete()
{
    {
        QMutexLocker lock(&c.m_stateMutex);
        // Until now true for any sweep change; with the traces restored, only a narrowed range
        // still counts as adjusted.
        c.m_sweepAdjusted = rangeAdjusted;
    }
    c.setSoltComplete(true);
    cfg->refreshCalibrationState();
    c.setState(ReadyForActivation, type == 5 ? tr("Two-port SOLT measurements completed")
                                             : tr("Single-port SOLT measurements completed"));
    // Set last, after the session is marked complete and ready.
    c.m_activationPending = true;
}

// Runs the steps in their required order: the mapping selects the coefficients, these limit the
// sweep, and the sweep must be in place before the setup is loaded and measured. A step that
// returns false has already reported and undone the run, so the early returns need no cleanup.
void ElectronicCalibrationController::runBody(VnaAsyncConfigurator::FreqSweepProfile requested,
                                              ExpectedTopology topology, QString factoryPath,
                                              quint64 generation, bool exclusive)
{
    m_runGeneration = generation;
    m_exclusiveRun = exclusive;
    VnaAsyncConfigurator *cfg = m_configurator;
    // The request may have waited while the connection was replaced. Nothing has been touched yet,
    // so the failure is reported without failRun.
    if (!cfg || !cfg->isConnected() || cfg->currentConnectionGeneration() != generation) {
        const QString text = tr("VNA connection changed before electronic calibration started");
        emit failed(text);
        setState(Failed, text);
        return;
    }
    SoltRun run(*this, requested, topology, generation);
    run.begin();
    if (!run.openUnit() || !run.preserveCalibration() || !run.detectConnection() || !run.readCoefficients() ||
        !run.fitSweepRange())
        return;
    // Has no result to check, as a missing or unreadable factory file does not stop the run.
    run.readFactoryIsolation(factoryPath);
    if (!run.adjustSweep() || !run.loadSetup() || !run.measureAll() || !run.restoreTraceSelection())
        return;
    run.complete();
}

// Undoes a run in a fixed order: the unit's ports, the sweep, then the calibration. Errors on the
// way are added to the message and do not stop the remaining steps.
void ElectronicCalibrationController::failRun(const QString &message, bool restorePrevious,
                                              bool sweepModified,
                                              const VnaAsyncConfigurator::FreqSweepProfile &requested,
                                              bool calibrationReset, int unitPortCount,
                                              ElectronicCalibrationUnit *unit)
{
    // Withdrawn first, so that nothing can regard the run as ready while the restoring is still
    // going on.
    m_soltComplete = false;
    m_calibrationType = 8;
    emit activationReadinessChanged(false);
    // A failure before the unit was identified leaves no port count, and 4 is used instead. After
    // a failed handover to the Server the unit is closed and is left alone.
    if (unit && unit->isOpen())
        unit->resetPorts(unitPortCount > 0 ? unitPortCount : 4);
    QString text = message;
    // If the Server may still hold the analyser or has not restored it, changing the sweep or
    // calibration here could interfere, so both stay untouched.
    if (m_restoreAllowed.load()) {
        QString error;
        if (sweepModified) {
            if (!applySweep(requested, 1, &error)) {
                text += QLatin1Char('\n') +
                        tr("Unable to restore the sweep before electronic calibration: %1").arg(error);
            } else {
                // Cleared only when the original sweep is really back; after a failed attempt the
                // flag keeps telling that the sweep differs.
                QMutexLocker lock(&m_stateMutex);
                m_sweepAdjusted = false;
            }
        }
        // Either reason is enough: the step asked for it, or the user's calibration had already
        // been reset before the failure. A failed sweep restore does not prevent this attempt.
        if (restorePrevious || calibrationReset) {
            error.clear();
            // A false result with an empty error adds nothing to the message.
            if (!restoreRetainedCalibration(&error) && !error.isEmpty())
                text += QLatin1Char('\n') + tr("Previous calibration restore also failed: %1").arg(error);
        }
    }
    // Sent after the restoring, so the message holds every error collected, and before the state
    // changes to Failed.
    emit failed(text);
    if (m_configurator)
        m_configurator->refreshCalibrationState();
    setState(Failed, text);
}
