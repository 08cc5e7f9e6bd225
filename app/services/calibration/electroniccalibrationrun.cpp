// The operation bodies of the electronic calibration: the SOLT run, the activation, the optional
// isolation, the unit information, the server's port detection and the session around them.
#include "calibration/calibrationdocument.h"
#include "calibration/ecalsetupdocument.h"
#include "calibration/electroniccalibrationcontroller.h"
#include "calibration/isolationmerge.h"
#include "runtime/startupstate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>
#include <thread>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ElectronicCalibrationController", text);
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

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

QString fixed(double value)
{
    return QString::number(value, 'f', 0);
}

bool isNoCalibration(const QByteArray &reply)
{
    const QString text = QString::fromLatin1(reply).trimmed();
    return text.isEmpty() || text.compare(QLatin1String("NONE"), Qt::CaseInsensitive) == 0;
}

std::function<int(vna_device *)> saveJob(VnaAsyncConfigurator *cfg, const QString &path)
{
    return [cfg, path](vna_device *device) { return cfg->saveCalibrationOnDevice(device, path); };
}

std::function<int(vna_device *)> loadJob(VnaAsyncConfigurator *cfg, const QString &path)
{
    return [cfg, path](vna_device *device) {
        quint32 type = 0;
        return cfg->loadCalibrationOnDevice(device, path, &type);
    };
}

int resetJob(vna_device *device)
{
    return int(vna_reset_calibration(device));
}

// The path "z38_calibration_<uuid>.cal" files of earlier exclusive runs of this program used;
// a new one replaces the last, so they do not pile up in the session folder.
QMutex exclusiveCacheMutex;
QString lastExclusiveCacheFile;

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

    bool fail(const QString &message, bool restorePrevious)
    {
        c.failRun(message, restorePrevious, sweepModified, requested, calibrationReset, info.portCount, &unit);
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
    const Profile requested;
    const ExpectedTopology topology;
    const quint64 generation;
    ElectronicCalibrationUnitInfo tutorialUnit;
    bool sessionPrepared = false;
    bool calibrationReset = false;
    ElectronicCalibrationUnit unit;
    ElectronicCalibrationUnitInfo info;
    bool sweepModified = false;
    QString error;
    QString cacheDir;
    EcalPortMapping mapping;
    int a = 0;
    int b = 0;
    int type = 8;
    QVector<int> vnaPorts;
    QVector<int> unitPorts;
    ElectronicCalibrationCoefficients coefficients;
    Profile adjusted;
    QByteArray factoryData;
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
        QMutexLocker lock(&c.m_stateMutex);
        c.m_session = ElectronicCalibrationSession();
        tutorialUnit = c.m_lastUnitInfo;
        sessionPrepared = c.m_sessionPrepared;
        calibrationReset = c.m_calibrationDisabled;
        c.m_sessionPrepared = false;
        c.m_calibrationDisabled = false;
        c.m_calibrationSweep = requested;
        c.m_calibrationSweepKnown = true;
        c.m_sweepAdjusted = false;
    }
    c.setSoltComplete(false);
    c.setState(ReadingCoefficients, tr("Reading electronic calibration unit information"));
    unit.setStopFlag(&c.m_stopRequested);
}

bool ElectronicCalibrationController::SoltRun::openUnit()
{
    if (!unit.openDetected(&error) || !unit.queryInfo(&info, &error))
        return fail(error, false);
    if (sessionPrepared && !tutorialUnit.serialNumber.isEmpty() && tutorialUnit.serialNumber != info.serialNumber)
        return fail(tr("The connected electronic calibration unit changed after the connection tutorial"), false);
    cacheDir = calibrationCacheDirectory(info.serialNumber);
    if (cacheDir.isEmpty() || !QDir().mkpath(cacheDir))
        return fail(tr("Unable to create electronic calibration cache directory"), false);
    return true;
}

// The user's calibration goes aside into the rollback file and the instrument's is reset, unless a
// connection tutorial did so already.
bool ElectronicCalibrationController::SoltRun::preserveCalibration()
{
    if (sessionPrepared)
        return true;
    {
        QMutexLocker lock(&c.m_stateMutex);
        c.m_savedKitInfo = cfg->calibrationKitInfo();
        c.m_kitInfoSaved = false;
    }
    QByteArray active;
    if (!c.queryDevice(":VNA:CALibration:ACTIVE?", &active, &error))
        return fail(error, false);
    if (isNoCalibration(active)) {
        QMutexLocker lock(&c.m_stateMutex);
        c.m_rollbackFilePath.clear();
        c.m_rollbackPresent = false;
        return true;
    }
    const QString rollback = QDir(cacheDir).filePath(QStringLiteral("rollback.cal"));
    if (!c.runCalibrationJob(saveJob(cfg, rollback), &error))
        return fail(tr("Unable to preserve the current calibration: %1").arg(error), false);
    {
        QMutexLocker lock(&c.m_stateMutex);
        c.m_rollbackFilePath = rollback;
        c.m_rollbackPresent = true;
    }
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
    if (!c.detectPorts(&unit, info, &mapping, &error))
        return fail(error, false);
    a = mapping.vna1;
    b = mapping.vna2;
    const bool twoPort = a >= 1 && b >= 1 && a != b;
    const bool onePort = (a >= 1 && b < 1) || (a < 1 && b >= 1);
    if (topology == TwoPort && !twoPort)
        return fail(tr("Two-port SOLT requires both VNA ports to be connected to two different electronic "
                       "calibration unit ports."),
                    false);
    if (topology == OnePort && !onePort)
        return fail(tr("Single-port SOLT requires exactly one VNA port to be connected to the electronic "
                       "calibration unit."),
                    false);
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
    if (type == 8)
        return fail(tr("The detected electronic calibration connection is invalid"), false);
    return true;
}

bool ElectronicCalibrationController::SoltRun::readCoefficients()
{
    if (type == 5) {
        c.setState(ReadingCoefficients,
                   tr("Reading FACTORY coefficients for VNA 1→ECal %1, VNA 2→ECal %2").arg(a).arg(b));
        if (!unit.readTwoPortCoefficients(a, b, &coefficients, &error))
            return fail(error, false);
    } else {
        c.setState(ReadingCoefficients,
                   tr("Reading FACTORY coefficients for VNA %1→ECal %2").arg(vnaPorts.at(0)).arg(unitPorts.at(0)));
        if (!unit.readOnePortCoefficients(unitPorts.at(0), &coefficients, &error))
            return fail(error, false);
    }
    QMutexLocker lock(&c.m_stateMutex);
    c.m_session.coefficients = coefficients;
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
    double low = 0.0;
    double high = 0.0;
    if (!commonCoefficientRange(coefficients, &low, &high))
        return fail(tr("The electronic calibration coefficients have no common frequency range"), false);
    adjusted = requested;
    adjusted.startFreq = qMax(low, requested.startFreq);
    adjusted.stopFreq = qMin(high, requested.stopFreq);
    adjusted.sParams = quint8(requested.sParams | (type == 3 ? 1 : type == 4 ? 2 : 15));
    const bool inRange = requested.startFreq == requested.stopFreq
                             ? (requested.startFreq >= low && requested.startFreq <= high)
                             : adjusted.startFreq < adjusted.stopFreq;
    if (!inRange)
        return fail(tr("The current sweep (%1 Hz to %2 Hz) does not overlap the electronic calibration range (%3 Hz "
                       "to %4 Hz)")
                        .arg(fixed(requested.startFreq), fixed(requested.stopFreq), fixed(low), fixed(high)),
                    false);
    return true;
}

// The factory calibration whose isolation a two-port run merges; a file that cannot be read is skipped.
void ElectronicCalibrationController::SoltRun::readFactoryIsolation(const QString &factoryPath)
{
    if (factoryPath.isEmpty() || type != 5)
        return;
    QFile file(factoryPath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[Calibration] Factory Isolation open failed:" << factoryPath << file.errorString();
        return;
    }
    factoryData = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        qWarning().noquote() << "[Calibration] Factory Isolation read failed:" << factoryPath << file.errorString();
        factoryData.clear();
    }
}

bool ElectronicCalibrationController::SoltRun::adjustSweep()
{
    const bool sameRange = adjusted.startFreq == requested.startFreq && adjusted.stopFreq == requested.stopFreq;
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
    sweepModified = true;
    {
        QMutexLocker lock(&c.m_stateMutex);
        c.m_sweepAdjusted = true;
    }
    if (!c.applySweep(adjusted, 1, &error))
        return fail(tr("Unable to adjust the VNA sweep: %1").arg(error), false);
    if (!c.waitForPllLock(c.m_timings.pllTimeoutMs, &error))
        return fail(error, false);
    if (rangeAdjusted)
        emit c.sweepAdjusted(requested.startFreq, requested.stopFreq, adjusted.startFreq, adjusted.stopFreq);
    return true;
}

// The setup document from the coefficients (with the factory isolation merged in) loaded as the
// instrument's calibration, the unit's ports reset.
bool ElectronicCalibrationController::SoltRun::loadSetup()
{
    const QString setupPath = QDir(cacheDir).filePath(QStringLiteral("ecal_setup.cal"));
    QJsonObject document = type == 5 ? buildTwoPortSetupDocument(coefficients, a, b, &error)
                                     : buildOnePortSetupDocument(coefficients, vnaPorts.at(0), unitPorts.at(0), &error);
    if (document.isEmpty())
        return fail(error, false);
    if (!factoryData.isEmpty())
        mergeIsolation(document);
    if (!writeSetupDocument(setupPath, document, &error))
        return fail(error, false);
    c.setState(Preparing, tr("Loading electronic calibration setup"));
    {
        QMutexLocker lock(&c.m_stateMutex);
        c.m_lastUnitInfo = coefficients.info();
        c.m_setupFilePath = setupPath;
        c.m_vna1EcalPort = a;
        c.m_vna2EcalPort = b;
    }
    c.m_calibrationType = type;
    {
        QMutexLocker lock(&c.m_stateMutex);
        c.m_kitInfoSaved = true;
    }
    if (!c.runCalibrationJob(loadJob(cfg, setupPath), &error))
        return fail(tr("Unable to load electronic calibration setup: %1").arg(error), true);
    cfg->refreshCalibrationState();
    if (!unit.resetPorts(info.portCount, &error))
        return fail(error, true);
    return true;
}

// On the grid the analyser runs (the adjusted sweep when it reports none); a merge that fails is skipped.
void ElectronicCalibrationController::SoltRun::mergeIsolation(QJsonObject &document)
{
    const QString serial = QString::fromUtf8(cfg->currentDeviceInfo().serial).trimmed();
    double start = adjusted.startFreq;
    double stop = adjusted.stopFreq;
    quint32 points = adjusted.points;
    bool logarithmic = adjusted.sweepType == VnaAsyncConfigurator::SweepType::Logarithmic;
    const VnaAsyncConfigurator::AppliedConfig applied = cfg->appliedConfig();
    if (applied.mode == VnaAsyncConfigurator::Mode::FreqSweep &&
        applied.profile.canConvert<VnaAsyncConfigurator::FreqSweepProfile>()) {
        const auto p = applied.profile.value<VnaAsyncConfigurator::FreqSweepProfile>();
        start = p.startFreq;
        stop = p.stopFreq;
        points = p.points;
        logarithmic = p.sweepType == VnaAsyncConfigurator::SweepType::Logarithmic;
    }
    const IsolationMergeResult merged =
        mergeFactoryIsolation(document, factoryData, serial, buildFrequencyGrid(start, stop, points, logarithmic));
    if (merged.ok) {
        document = merged.document;
        c.m_isolationSource = quint8(merged.isolationSource);
    } else if (!merged.error.isEmpty()) {
        qWarning().noquote() << "[Calibration] Factory Isolation skipped:" << merged.error;
    }
}

// Open, Short and Load on every calibrated port, then Through for two ports.
bool ElectronicCalibrationController::SoltRun::measureAll()
{
    const int timeout = measurementTimeoutMs(adjusted);
    const struct
    {
        State state;
        const char *word;
    } standards[] = {{MeasuringOpen, "OPEN"}, {MeasuringShort, "SHORT"}, {MeasuringLoad, "LOAD"}};
    for (int code = 0; code < 3; ++code) {
        if (c.m_stopRequested.load())
            return fail(tr("Electronic calibration was cancelled"), true);
        const QString word = QLatin1String(standards[code].word);
        c.setState(standards[code].state, tr("Measuring %1").arg(word));
        bool ok = true;
        for (const int p : qAsConst(unitPorts)) {
            if (!unit.setPortState(p, word, 0, &error)) {
                ok = false;
                break;
            }
        }
        if (ok)
            ok = c.measureStandards(measurementIndices(vnaPorts, code), timeout, &error);
        if (!ok)
            return fail(error, c.m_restoreAllowed.load());
    }
    if (type == 5) {
        c.setState(MeasuringThrough, tr("Measuring Through"));
        if (!unit.setPortState(a, QStringLiteral("THROUGH"), b, &error) || !c.measureStandards({6}, timeout, &error))
            return fail(error, c.m_restoreAllowed.load());
    }
    return true;
}

bool ElectronicCalibrationController::SoltRun::restoreTraceSelection()
{
    unit.resetPorts(info.portCount);
    if (!tracesChanged)
        return true;
    VnaAsyncConfigurator::FreqSweepProfile back = adjusted;
    back.sParams = requested.sParams;
    if (!c.applySweep(back, 1, &error))
        return fail(tr("Unable to restore the trace selection after electronic calibration: %1").arg(error), true);
    return true;
}

void ElectronicCalibrationController::SoltRun::complete()
{
    {
        QMutexLocker lock(&c.m_stateMutex);
        c.m_sweepAdjusted = rangeAdjusted;
    }
    c.setSoltComplete(true);
    cfg->refreshCalibrationState();
    c.setState(ReadyForActivation, type == 5 ? tr("Two-port SOLT measurements completed")
                                             : tr("Single-port SOLT measurements completed"));
    c.m_activationPending = true;
}

void ElectronicCalibrationController::runBody(VnaAsyncConfigurator::FreqSweepProfile requested,
                                              ExpectedTopology topology, QString factoryPath, quint64 generation,
                                              bool exclusive)
{
    m_runGeneration = generation;
    m_exclusiveRun = exclusive;
    VnaAsyncConfigurator *cfg = m_configurator;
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
    run.readFactoryIsolation(factoryPath);
    if (!run.adjustSweep() || !run.loadSetup() || !run.measureAll() || !run.restoreTraceSelection())
        return;
    run.complete();
}

void ElectronicCalibrationController::failRun(const QString &message, bool restorePrevious, bool sweepModified,
                                              const VnaAsyncConfigurator::FreqSweepProfile &requested,
                                              bool calibrationReset, int unitPortCount, ElectronicCalibrationUnit *unit)
{
    m_soltComplete = false;
    m_calibrationType = 8;
    emit activationReadinessChanged(false);
    if (unit && unit->isOpen())
        unit->resetPorts(unitPortCount > 0 ? unitPortCount : 4);
    QString text = message;
    if (m_restoreAllowed.load()) {
        QString error;
        if (sweepModified) {
            if (!applySweep(requested, 1, &error)) {
                text += QLatin1Char('\n') + tr("Unable to restore the sweep before electronic calibration: %1").arg(error);
            } else {
                QMutexLocker lock(&m_stateMutex);
                m_sweepAdjusted = false;
            }
        }
        if (restorePrevious || calibrationReset) {
            error.clear();
            if (!restoreRetainedCalibration(&error) && !error.isEmpty())
                text += QLatin1Char('\n') + tr("Previous calibration restore also failed: %1").arg(error);
        }
    }
    emit failed(text);
    if (m_configurator)
        m_configurator->refreshCalibrationState();
    setState(Failed, text);
}

// ---- Activation -------------------------------------------------------------------------------

void ElectronicCalibrationController::failActivation(const QString &text)
{
    const bool kept = m_activatedOnce.load();
    setSoltComplete(kept);
    setState(kept ? IsolationFailed : Failed, text);
    emit failed(text);
}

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
    for (const QString &item : QString::fromLatin1(reply).split(QLatin1Char(',')))
        listed = listed || item.trimmed().compare(typeText, Qt::CaseInsensitive) == 0;
    if (!listed)
        return failActivation(tr("%1 is not ready on the VNA; one or more calibration measurements are incomplete "
                                 "(available: %2)")
                                  .arg(typeText, QString::fromLatin1(reply)));
    if (!runCalibrationJob([type](vna_device *device) {
            return int(vna_activate_calibration(device, vna_calibration_t(type)));
        }, &error))
        return failActivation(error);
    m_activatedOnce = true;
    {
        QMutexLocker lock(&m_stateMutex);
        m_session.activatedOnDevice = true;
    }
    cfg->clearCalibrationFlags();
    cfg->refreshCalibrationState();
    emit calibrationActivatedOnDevice(type);

    QString cached;
    if (m_exclusiveRun.load()) {
        const QString session = sessionDirectoryPath();
        if (!session.isEmpty())
            cached = QDir(session).filePath(
                QStringLiteral("z38_calibration_%1.cal").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    } else {
        cached = activeCalibrationFilePath();
    }
    if (cached.isEmpty())
        return failActivation(tr("Unable to create the active calibration cache path"));
    const QString temporary = cached + QStringLiteral(".writing.cal");
    QFile::remove(temporary);
    if (!runCalibrationJob([cfg, temporary](vna_device *device) { return cfg->saveCalibrationOnDevice(device, temporary); },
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
    if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() || !target.commit())
        return failActivation(tr("Unable to update the active calibration cache"));
    if (m_exclusiveRun.load()) {
        QMutexLocker lock(&exclusiveCacheMutex);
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
    auto fail = [&](const QString &message, bool reload) {
        QString text = message;
        bool kept = true;
        QString error;
        if (tracesChanged && m_restoreAllowed.load()) {
            if (!applySweep(sweep, 1, &error))
                text += QLatin1Char('\n') +
                        tr("Unable to restore the trace selection after electronic calibration: %1").arg(error);
            else
                tracesChanged = false;
        }
        if (reload) {
            kept = runCalibrationJob(loadJob(cfg, rollback), &error);
            if (!kept)
                text += QLatin1Char('\n') + tr("Unable to restore completed SOLT measurements: %1").arg(error);
        }
        QFile::remove(rollback);
        m_isolationSource = previousSource;
        setSoltComplete(kept);
        setState(kept ? IsolationFailed : Failed, text);
        emit failed(text);
    };
    QString error;
    if (!runCalibrationJob([](vna_device *device) { return int(vna_activate_calibration(device, VNA_CALIBRATION_SOLT_12)); }, &error))
        return fail(tr("Unable to prepare completed SOLT measurements: %1").arg(error), false);
    if (!runCalibrationJob(saveJob(cfg, rollback), &error))
        return fail(tr("Unable to preserve completed SOLT measurements: %1").arg(error), false);
    const VnaAsyncConfigurator::AppliedConfig requestedConfig = cfg->requestedConfig();
    if (requestedConfig.mode != VnaAsyncConfigurator::Mode::FreqSweep ||
        !requestedConfig.profile.canConvert<VnaAsyncConfigurator::FreqSweepProfile>())
        return fail(tr("Electronic SOLT requires frequency sweep mode."), true);
    sweep = requestedConfig.profile.value<VnaAsyncConfigurator::FreqSweepProfile>();
    VnaAsyncConfigurator::FreqSweepProfile measuring = sweep;
    measuring.sParams = quint8(sweep.sParams | 15);
    tracesChanged = measuring.sParams != sweep.sParams;
    if (tracesChanged) {
        if (!applySweep(measuring, 1, &error) || !waitForPllLock(m_timings.pllTimeoutMs, &error))
            return fail(error, true);
    }
    quint32 index = 0;
    if (!addIsolationMeasurement(&index, &error) ||
        !measureStandards({index}, measurementTimeoutMs(measuring), &error))
        return fail(error, m_restoreAllowed.load());
    if (tracesChanged) {
        if (!applySweep(sweep, 1, &error))
            return fail(tr("Unable to restore the trace selection after electronic calibration: %1").arg(error), true);
    }
    tracesChanged = false;
    QFile::remove(rollback);
    m_isolationSource = quint8(IsolationSource::User);
    setSoltComplete(true);
    setState(IsolationCompleted, tr("Isolation measurement completed"));
    m_activationPending = true;
}

// ---- Unit information -------------------------------------------------------------------------

void ElectronicCalibrationController::unitInformationBody(bool detailed)
{
    setState(ReadingKitInfo, tr("Reading electronic calibration unit information"));
    ElectronicCalibrationUnit unit;
    unit.setStopFlag(&m_stopRequested);
    ElectronicCalibrationUnitInfo info;
    QString error;
    if (!unit.openDetected(&error) || !unit.queryInfo(&info, &error)) {
        setState(Failed, error);
        emit failed(error);
        return;
    }
    {
        QMutexLocker lock(&m_stateMutex);
        m_lastUnitInfo = info;
    }
    QString display = info.model.contains(QLatin1String("OrvaCAL"), Qt::CaseInsensitive) ? tr("Electronic Calibration")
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

void ElectronicCalibrationController::temperatureRefreshBody()
{
    ElectronicCalibrationUnit unit;
    unit.setStopFlag(&m_stopRequested);
    ElectronicCalibrationUnitInfo info;
    if (unit.openDetected() && unit.queryInfo(&info))
        emit temperatureStatusReady(info.temperatureStatus.trimmed().toUpper());
}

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
    ElectronicCalibrationUnitInfo info;
    if (!unit.openDetected(error) || !unit.queryInfo(&info, error))
        return false;
    *temperature = info.temperatureCelsius;
    *status = info.temperatureStatus.trimmed().toUpper();
    emit temperatureStatusReady(*status);
    return !status->isEmpty();
}

bool ElectronicCalibrationController::readTemperatureStatus(QString *status, QString *error)
{
    if (!status) {
        setError(error, tr("Temperature status output is null"));
        return false;
    }
    double scratch = 0.0;
    return readTemperature(&scratch, status, error);
}

// ---- Session ----------------------------------------------------------------------------------

bool ElectronicCalibrationController::holdAndRemember(std::pair<bool, int> *polling)
{
    *polling = m_configurator ? m_configurator->pollingState() : std::make_pair(false, 250);
    if (m_configurator)
        m_configurator->holdAcquisition();
    return true;
}

void ElectronicCalibrationController::releaseAndRestart(const std::pair<bool, int> &polling)
{
    if (!m_configurator)
        return;
    m_configurator->releaseAcquisition();
    if (polling.first && m_configurator->isConnected())
        m_configurator->startPolling(polling.second);
}

bool ElectronicCalibrationController::prepareSession(QString *error)
{
    if (m_busy.load()) {
        setError(error, tr("Electronic calibration is already running"));
        return false;
    }
    {
        QMutexLocker lock(&m_stateMutex);
        if (m_sessionPrepared)
            return true;
    }
    QString why;
    if (!restorePreparedState(&why)) {
        setError(error, tr("Unable to close the previous electronic calibration session: %1").arg(why));
        return false;
    }
    ElectronicCalibrationUnit unit;
    ElectronicCalibrationUnitInfo info;
    if (!unit.openDetected(error) || !unit.queryInfo(&info, error))
        return false;
    unit.close();
    const QString cacheDir = calibrationCacheDirectory(info.serialNumber);
    if (cacheDir.isEmpty() || !QDir().mkpath(cacheDir)) {
        setError(error, tr("Unable to create electronic calibration cache directory"));
        return false;
    }
    emit measurementAboutToChange();
    std::pair<bool, int> polling;
    holdAndRemember(&polling);
    const bool ok = [&]() -> bool {
        QByteArray active;
        if (!queryDevice(":VNA:CALibration:ACTIVE?", &active, error))
            return false;
        {
            QMutexLocker lock(&m_stateMutex);
            m_savedKitInfo = m_configurator->calibrationKitInfo();
            m_kitInfoSaved = false;
        }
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
        if (QFileInfo::exists(rollback) && !QFile::remove(rollback)) {
            setError(error, tr("Unable to replace the electronic calibration rollback file"));
            return false;
        }
        QString jobError;
        if (!runCalibrationJob(saveJob(m_configurator, rollback), &jobError) || !QFileInfo(rollback).isFile()) {
            QFile::remove(rollback);
            setError(error, tr("Unable to preserve the current calibration: %1")
                                .arg(jobError.isEmpty() ? tr("The rollback file was not created") : jobError));
            return false;
        }
        {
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
        QString restoreError;
        if (restoreRetainedCalibration(&restoreError)) {
            m_configurator->refreshCalibrationState();
            resetSession();
            setError(error, tr("Unable to disable the current calibration: %1").arg(resetError));
            return false;
        }
        {
            QMutexLocker lock(&m_stateMutex);
            m_sessionPrepared = true;
            m_calibrationDisabled = true;
        }
        setError(error, tr("Unable to disable the current calibration: %1").arg(resetError) + QLatin1Char('\n') +
                            tr("Previous calibration restore also failed: %2").arg(restoreError));
        return false;
    }();
    releaseAndRestart(polling);
    return ok;
}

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
        something = m_sessionPrepared || !m_setupFilePath.isEmpty() || !m_rollbackFilePath.isEmpty();
        restoreSweep = m_calibrationSweepKnown && m_sweepAdjusted;
        sweep = m_calibrationSweep;
        restoreCalibration = m_sessionPrepared ? m_calibrationDisabled : true;
    }
    bool ok = true;
    if (something && !m_activatedOnce.load()) {
        emit measurementAboutToChange();
        QString why;
        if (restoreSweep && !applySweep(sweep, 1, &why)) {
            setError(error, tr("Unable to restore the sweep before electronic calibration: %1").arg(why));
            ok = false;
        } else if (restoreCalibration && !restoreRetainedCalibration(&why)) {
            setError(error, tr("Unable to restore the calibration before electronic calibration: %1").arg(why));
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

bool ElectronicCalibrationController::resetSession()
{
    if (m_busy.load())
        return false;
    QString setup;
    QString rollback;
    {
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
    emit activationReadinessChanged(false);
    setState(Idle, QString());
    return true;
}

// ---- Port detection ---------------------------------------------------------------------------

bool parsePortDetectionStatus(const QByteArray &document, const QString &requestId, const QString &serialNumber,
                              PortDetectionStatus *status)
{
    if (!status)
        return false;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    if (!o.value(QStringLiteral("version")).isDouble() || o.value(QStringLiteral("version")).toDouble() != 1.0)
        return false;
    if (o.value(QStringLiteral("id")).toString() != requestId || !o.value(QStringLiteral("id")).isString())
        return false;
    PortDetectionStatus s;
    s.state = o.value(QStringLiteral("state")).toString();
    static const QStringList progress{QStringLiteral("running"), QStringLiteral("restoring")};
    static const QStringList terminal{QStringLiteral("complete"), QStringLiteral("failed"), QStringLiteral("cancelled"),
                                      QStringLiteral("rejected")};
    if (!progress.contains(s.state) && !terminal.contains(s.state))
        return false;
    const QJsonValue error = o.value(QStringLiteral("error"));
    if (!error.isUndefined() && !error.isString())
        return false;
    s.error = error.toString();
    s.terminal = terminal.contains(s.state);
    if (s.state == QLatin1String("rejected")) {
        *status = s;
        return true;
    }
    if (o.value(QStringLiteral("serial")).toString() != serialNumber)
        return false;
    s.released = o.value(QStringLiteral("released")).toBool(false);
    s.restored = o.value(QStringLiteral("restored")).toBool(false);
    s.percent = qBound(0, int(o.value(QStringLiteral("percent")).toDouble(0)), 100);
    if (s.terminal && !s.released)
        return false;
    if (s.state == QLatin1String("complete")) {
        if (!s.restored || !s.error.isEmpty())
            return false;
        const double portCount = o.value(QStringLiteral("portCount")).toDouble(-1);
        if (portCount < 2 || portCount > 16 || portCount != std::floor(portCount))
            return false;
        const QJsonValue v1 = o.value(QStringLiteral("vna1"));
        const QJsonValue v2 = o.value(QStringLiteral("vna2"));
        if (!v1.isDouble() || !v2.isDouble())
            return false;
        const double a = v1.toDouble();
        const double b = v2.toDouble();
        if (a != std::floor(a) || b != std::floor(b) || a < 0 || b < 0 || a > portCount || b > portCount ||
            (a == 0 && b == 0) || (a != 0 && a == b))
            return false;
        s.complete = true;
        s.vna1 = int(a);
        s.vna2 = int(b);
    }
    *status = s;
    return true;
}

QString translateServerEcalPhrase(const QString &phrase)
{
    static const char *const Known[] = {
        "Electronic calibration response is too large", "Electronic calibration unit disconnected",
        "Electronic calibration serial response timed out",
        "VNA command timed out; waiting for the driver to finish cleanup",
        "VNA did not deliver a valid raw reflection sweep for port detection",
        "VNA connection or acquisition settings changed during port detection", "Port detection client stopped polling",
        "Electronic calibration port detection timed out", "Invalid port detection request",
        "Request ID already belongs to another calibration unit", "Electronic calibration port detection is busy",
        "VNA is not available for port detection",
        "This VNA driver does not support Server electronic calibration port detection",
        "VNA cannot perform two-port reflection detection", "VNA does not provide a valid detection bandwidth",
        "VNA did not stop before port detection", "Unknown port detection request",
        "Electronic calibration was cancelled", "Electronic calibration unit reported an invalid port count",
        "Electronic calibration serial channel is unavailable", "Unable to write electronic calibration command",
        "Invalid electronic calibration port state", "Electronic calibration OPEN state did not apply",
        "VNA changed before reflection measurement", "VNA rejected the reflection probe configuration",
        "VNA changed during reflection measurement", "VNA did not stop after reflection measurement",
        "Electronic calibration port connections are ambiguous",
        "Electronic calibration port connections changed between detection rounds",
        "Electronic calibration SHORT state did not apply", "Unable to restore electronic calibration OPEN state",
        "Unable to confirm VNA idle during detection cleanup", "Unable to restore electronic calibration port states",
        "VNA state changed before port detection restoration completed",
        "Unable to restore VNA acquisition after port detection", "VNA disconnected during port detection",
        "VNA mode changed during port detection"};
    for (const char *known : Known) {
        if (phrase == QLatin1String(known))
            return tr(known);
    }
    static const QRegularExpression returned(
        QStringLiteral("^Electronic calibration unit returned: (.+?)(?=; |$)$"));
    static const QRegularExpression cannotOpen(
        QStringLiteral("^Server cannot open the electronic calibration unit with serial (.+?)(?=; |$)$"));
    static const QRegularExpression restoration(QStringLiteral("^Electronic calibration port ([0-9]+) restoration failed$"));
    QRegularExpressionMatch m = returned.match(phrase);
    if (m.hasMatch())
        return tr("Electronic calibration unit returned: %1").arg(m.captured(1));
    m = cannotOpen.match(phrase);
    if (m.hasMatch())
        return tr("Server cannot open the electronic calibration unit with serial %1").arg(m.captured(1));
    m = restoration.match(phrase);
    if (m.hasMatch())
        return tr("Electronic calibration port %1 restoration failed").arg(m.captured(1));
    return tr("Server electronic calibration port detection failed");
}

QString translateServerEcalError(const QString &text)
{
    if (text.isEmpty())
        return QString();
    static const QString Protected = QStringLiteral("VNA command timed out; waiting for the driver to finish cleanup");
    static const QString Marker = QStringLiteral("\x01");
    QString work = text;
    work.replace(Protected, Marker);
    QStringList out;
    for (QString part : work.split(QStringLiteral("; "), Qt::SkipEmptyParts)) {
        part.replace(Marker, Protected);
        out << translateServerEcalPhrase(part);
    }
    return out.join(QChar(0xFF1B));
}

bool ElectronicCalibrationController::detectPorts(ElectronicCalibrationUnit *unit,
                                                  const ElectronicCalibrationUnitInfo &info, EcalPortMapping *mapping,
                                                  QString *error)
{
    if (!mapping || !m_configurator || !unit || !unit->isOpen() || info.serialNumber.isEmpty()) {
        setError(error, tr("Electronic calibration port detection is not ready"));
        return false;
    }
    QByteArray reply;
    if (!queryDevice(":VNA:ECAL:PORTs:CAPabilities?", &reply) || reply != "1") {
        setError(error, tr("The connected Server does not support electronic calibration port detection. Update the "
                           "Server."));
        return false;
    }
    VnaAsyncConfigurator *cfg = m_configurator;
    const quint64 generation = cfg->currentConnectionGeneration();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString portName = unit->portName();
    unit->close();
    const QByteArray start = ":VNA:ECAL:PORTs:START? " + id.toLatin1() + ',' + info.serialNumber.toUtf8().toHex();
    const QByteArray statusCommand = ":VNA:ECAL:PORTs:STATus? " + id.toLatin1();
    const QByteArray abortCommand = ":VNA:ECAL:PORTs:ABORt? " + id.toLatin1();
    PortDetectionStatus status;
    bool known = queryDevice(start, &reply) && parsePortDetectionStatus(reply, id, info.serialNumber, &status);
    QElapsedTimer clock;
    clock.start();
    bool aborting = false;
    qint64 abortDeadline = 0;
    QString lastError;
    auto releaseFailure = [&] {
        m_restoreAllowed = false;
        setError(error, tr("Unable to confirm that Server port detection has released the calibration unit: %1")
                            .arg(lastError));
        return false;
    };
    for (;;) {
        if (!cfg->isConnected() || cfg->currentConnectionGeneration() != generation) {
            lastError = tr("VNA connection changed during electronic calibration port detection");
            return releaseFailure();
        }
        if (known && status.terminal)
            break;
        if (!aborting && (m_stopRequested.load() || clock.elapsed() >= m_timings.detectionTimeoutMs)) {
            aborting = true;
            abortDeadline = clock.elapsed() + m_timings.detectionAbortTimeoutMs;
            lastError = m_stopRequested.load() ? tr("Electronic calibration was cancelled")
                                               : tr("Server electronic calibration port detection timed out");
        }
        if (aborting && clock.elapsed() >= abortDeadline)
            return releaseFailure();
        std::this_thread::sleep_for(std::chrono::milliseconds(m_timings.detectionPollMs));
        QString why;
        PortDetectionStatus next;
        if (queryDevice(aborting ? abortCommand : statusCommand, &reply, &why) &&
            parsePortDetectionStatus(reply, id, info.serialNumber, &next)) {
            status = next;
            known = true;
            emit progressChanged(1 + status.percent * 28 / 100);
        } else {
            known = false;
            if (!why.isEmpty())
                lastError = why;
        }
    }
    if (status.state != QLatin1String("rejected")) {
        if (!status.released)
            return releaseFailure();
        if (!status.restored)
            m_restoreAllowed = false;
    }
    QString openError;
    ElectronicCalibrationUnitInfo again;
    if (!unit->open(portName, &openError) || !unit->queryInfo(&again, &openError) ||
        again.serialNumber != info.serialNumber || again.portCount != info.portCount) {
        unit->close();
        setError(error, tr("Unable to reopen the same electronic calibration unit after Server port detection: %1")
                            .arg(openError));
        return false;
    }
    if (status.complete && !aborting && !m_stopRequested.load()) {
        mapping->vna1 = status.vna1;
        mapping->vna2 = status.vna2;
        return true;
    }
    if (!status.error.isEmpty()) {
        qWarning().noquote() << "[ECal] Server port detection failed:" << status.error;
        setError(error, translateServerEcalError(status.error));
        return false;
    }
    setError(error, lastError.isEmpty() ? tr("Server electronic calibration port detection failed") : lastError);
    return false;
}
