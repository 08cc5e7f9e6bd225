/*
 * Runs the lengthy steps of an electronic calibration on one background thread at a time, while
 * the device calls themselves are queued as tasks on the configurator's worker. Starting methods
 * hand a body to startOperation, which claims m_busy, joins the previous thread and lets
 * operationWrapper run the body and clear the flags afterwards. The device helpers block on a
 * future for each task and compare connection generations, so a reconnect in mid-run turns into an
 * error instead of commands sent to the new connection. measureStandards starts a measurement and
 * MeasurementWatch follows it to completion, time-out or cancellation. Atomic flags carry stop,
 * busy and session state between threads, and m_stateMutex guards the session and rollback data.
 */
#include "calibration/electroniccalibrationcontroller.h"

#include "calibration/calibrationkit.h"
#include "calibration/calkitdevice.h"
#include "calibration/defaultcalibration.h"
#include "runtime/startupstate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QUuid>
#include <cmath>
#include <future>
#include <system_error>

namespace {

// Lets callers pass a null error pointer when they don't want the text. An existing text is
// overwritten, never appended to.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Has to be called inside the same queued job as the failing command, since a later job on the
// device could replace the library's last error. A null device or a null text gives an empty
// string, for which some callers substitute a general message.
QString lastError(vna_device *device)
{
    const char *text = device ? vna_get_last_error(device) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

// Result of one SCPI query. The code starts at 1, so a job that returns early counts as failed;
// only a 0 from the library marks success.
struct QueryResult
{
    int code = 1;
    QByteArray reply;
    QString error;
};

// Result of a job that has no reply to return. As with a query, the code stays at the failing
// value 1 until a device call sets it.
struct JobResult
{
    int code = 1;
    QString error;
};

// What the start job learned on the worker: the connection generation at the start and, where the
// instrument could report it, the operation number that was current before. previousKnown later
// decides how the measurement is watched.
struct StartResult
{
    int code = 1;
    QString error;
    quint64 generation = 0;
    bool previousKnown = false;
    quint64 previous = 0;
};

// One reading of the measurement status. The status is meaningful only if code is 0 and
// status.valid is set, so callers test both.
struct StatusResult
{
    int code = 1;
    vna_calibration_measurement_status status{};
    QString error;
};

// A job the worker dropped (stopped, replaced) breaks its future: treat that as a failure.
template <typename R> bool waitFor(std::future<R> &future, R *out)
{
    // Blocks with no time limit until the worker has run or dropped the task. Only a broken future
    // is turned into false; an exception thrown by the job itself passes through get() to the
    // caller.
    try {
        *out = future.get();
        return true;
    } catch (const std::future_error &) {
        return false;
    }
}

// Writes a frequency without decimals or exponent, so 6e9 appears as 6000000000 in messages.
QString fixed(double value)
{
    return QString::number(value, 'f', 0);
}

// On the worker: why a job of the run must leave the device alone (the connection changed since
// the run began, or there is none), else nothing.
QString jobRefusal(const VnaAsyncConfigurator *cfg, quint64 generation, const vna_device *device)
{
    // Generation 0 means the job isn't bound to a run, so only the null device test applies to it.
    // The comparison is made on the worker because the connection may have changed while the job
    // waited in the queue.
    if (generation != 0 && cfg->currentConnectionGeneration() != generation)
        return QCoreApplication::translate("ElectronicCalibrationController",
                                           "VNA connection changed during electronic calibration");
    if (!device)
        return QCoreApplication::translate("ElectronicCalibrationController", "VNA is not connected");
    return QString();
}

} // namespace

ElectronicCalibrationController::ElectronicCalibrationController(VnaAsyncConfigurator *configurator,
                                                                 QObject *parent)
    : QObject(parent), m_configurator(configurator)
{
    // Signals that carry State are emitted from the operation thread, and a queued delivery can
    // copy the argument only if its type is registered.
    qRegisterMetaType<ElectronicCalibrationController::State>("ElectronicCalibrationController::State");
}

// The running body and its wrapper use this object through a captured pointer, so the thread has
// to end before the members go away. The stop flag is set first to shorten the wait; a body that
// is blocked on a device task still finishes that task.
ElectronicCalibrationController::~ElectronicCalibrationController()
{
    m_stopRequested = true;
    if (m_thread)
        m_thread->wait();
}

// ---- Frame ------------------------------------------------------------------------------------

QString ElectronicCalibrationController::calibrationCacheDirectory(const QString &serialNumber)
{
    // Without a session directory there is no cache, which the caller sees as an empty path.
    const QString session = sessionDirectoryPath();
    if (session.isEmpty())
        return QString();
    const QString name = deviceFileName(serialNumber);
    // "", "." and ".." would name the ecal folder, the session folder or its parent.
    static const QRegularExpression dotsOnly(QStringLiteral("\\A\\.*\\z"));
    // The pattern also matches the empty string, so a serial number that leaves no usable name
    // yields no directory at all.
    if (dotsOnly.match(name).hasMatch())
        return QString();
    return QDir(session).filePath(QStringLiteral("ecal/") + name);
}

// Keeps a progress bar from running backwards and inside 0 to 100: after 40, a value of 30 still
// gives 40 and a value of 120 gives 100.
int ElectronicCalibrationController::clampProgress(int previous, int value)
{
    return qBound(0, qMax(previous, value), 100);
}

// Maps a step's own percentage into its band of the whole run. With previous 0, band 50 to 69 and
// 50 percent, the result is 50 + 19 * 50 / 100 = 59, as integer division drops the fraction. An
// end below the start is raised to the start, so the width can't be negative.
int ElectronicCalibrationController::progressInRange(int previous, int start, int end, int percent)
{
    const int s = qBound(0, start, 100);
    const int e = qBound(s, end, 100);
    const int p = qBound(0, percent, 100);
    return clampProgress(previous, s + (e - s) * p / 100);
}

// The first and third arguments have no influence; a pending session alone hides the status.
bool ElectronicCalibrationController::shouldShowTemperatureStatus(bool, bool sessionPending, bool)
{
    return !sessionPending;
}

// A refresh needs the device, so a pending session or a running operation blocks it even when the
// interval has elapsed.
bool ElectronicCalibrationController::shouldRefreshTemperatureStatus(bool unitPresent,
                                                                     bool temperaturePollWanted,
                                                                     bool sessionPending, bool busy,
                                                                     bool intervalElapsed)
{
    return unitPresent && temperaturePollWanted && !sessionPending && !busy && intervalElapsed;
}

// Estimates the sweep time in milliseconds, triples it and adds 10 s, then limits it to between 1
// and 30 minutes. For example 10001 points, no averaging, 100 Hz bandwidth and no dwell give 10001
// * 10 * 3 + 10000 = 310030 ms, while 201 points at 1 kHz give 10603 ms and are raised to 60000.
// MeasurementWatch undoes the factor and the offset to guess the duration, so both places must
// change together.
int ElectronicCalibrationController::measurementTimeoutMs(
    const VnaAsyncConfigurator::FreqSweepProfile &profile)
{
    // The lower bound of 1 keeps a zero or negative bandwidth from dividing by zero or shrinking
    // the estimate. Zero points or averages likewise count as one below.
    const double ifbw = qMax(profile.ifbw, 1.0);
    const double dwell = qMax(profile.dwellTime * 1000.0, 0.0);
    const double points = profile.points == 0 ? 1.0 : double(profile.points);
    const double average = profile.average == 0 ? 1.0 : double(profile.average);
    const double estimate = points * average * (1000.0 / ifbw + dwell) * 3.0 + 10000.0;
    // Tested before the conversion to int, because converting a NaN, an infinity or a double
    // beyond the int range is undefined.
    if (!std::isfinite(estimate) || estimate >= 1800000.0)
        return 1800000;
    return qBound(60000, int(std::ceil(estimate)), 1800000);
}

// Each port takes three consecutive measurements, so the index depends on the port's place in the
// list and not on its number: ports {2, 1} with standard 1 give {1, 4}. One port other than 1 or 2
// discards the whole list, and measureStandards refuses an empty list.
QVector<quint32> ElectronicCalibrationController::measurementIndices(const QVector<int> &ports, int standard)
{
    if (standard < 0 || standard > 2)
        return {};
    QVector<quint32> out;
    for (int i = 0; i < ports.size(); ++i) {
        if (ports.at(i) != 1 && ports.at(i) != 2)
            return {};
        out << quint32(standard + 3 * i);
    }
    return out;
}

// Copies the session under the lock and reports whether a run could use it. The copy is filled in
// even when the result is false, so callers have to check the return value.
bool ElectronicCalibrationController::snapshotState(ElectronicCalibrationSession *out) const
{
    if (!out)
        return false;
    // The lock is held until the return, so the checks and the copy belong to the same moment.
    QMutexLocker lock(&m_stateMutex);
    *out = m_session;
    const int a = out->portMapping.vna1;
    const int b = out->portMapping.vna2;
    // A port number below 1 counts as unmapped. Mapping (2, 0) passes as one port and (1, 2) as
    // two, while (0, 0) and (1, 1) fail both tests.
    const bool one = (a >= 1 && b < 1) || (b >= 1 && a < 1);
    const bool two = a >= 1 && b >= 1 && a != b;
    return (one || two) && !out->portName.isEmpty() && out->calibrationType != 8 &&
           out->connectionGeneration != 0;
}

// Stores the state before emitting, so a slot that reads it back sees the new value.
// MeasurementWatch picks its progress band from this state, so it has to be set before a standard
// is measured.
void ElectronicCalibrationController::setState(State state, const QString &detail)
{
    m_state = int(state);
    emit stateChanged(state, detail);
}

// The flag is the gate for isolation and activation, and the signal tells listeners whether
// activation may be offered.
void ElectronicCalibrationController::setSoltComplete(bool complete)
{
    m_soltComplete = complete;
    emit activationReadinessChanged(complete);
}

// Claims the controller for one body and starts a thread for it. It returns false without a signal
// when the claim fails, and emits failed itself when the thread can't be created. Callers rely on
// this difference: they look at m_busy afterwards to avoid a second message.
bool ElectronicCalibrationController::startOperation(std::function<void()> body, bool deviceOperation)
{
    // A session can stay active between two operations, for example while activation is waiting to
    // start. Operations without device ownership are kept out for that whole time.
    if (!deviceOperation && m_sessionActive.load())
        return false;
    bool expected = false;
    // Test and claim are one atomic step, so two callers can't both get past this point.
    if (!m_busy.compare_exchange_strong(expected, true))
        return false;
    // The previous wrapper clears m_busy shortly before its thread ends, so the thread may still
    // be running here. It must be joined before its QThread object is destroyed.
    if (m_thread) {
        m_thread->wait();
        m_thread.reset();
    }
    // Remembered so that a follow-up operation which fails to start doesn't end a session that an
    // earlier operation opened.
    const bool wasActive = m_sessionActive.load();
    if (deviceOperation) {
        m_sessionActive = true;
        // Emitted before the thread starts, so directly connected listeners hear of it ahead of
        // any change on the device.
        emit measurementAboutToChange();
    }
    // Cleared only after the old thread is joined; clearing it earlier could make the old body
    // miss its stop request.
    m_stopRequested = false;
    QString failure;
    try {
        m_thread.reset(QThread::create(
            [this, body = std::move(body), deviceOperation] { operationWrapper(body, deviceOperation); }));
        m_thread->start();
        // QThread reports a failed thread creation only by not running.
        if (!m_thread->isRunning() && !m_thread->isFinished())
            failure = tr("the system refused a new thread");
    } catch (const std::exception &e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    if (!failure.isEmpty()) {
        // No thread, no body: give the flags back so the next start is not refused forever.
        m_thread.reset();
        m_busy = false;
        m_activationPending = false;
        if (deviceOperation && !wasActive)
            m_sessionActive = false;
        emit failed(tr("Unable to start the electronic calibration operation: %1").arg(failure));
        return false;
    }
    return true;
}

// Runs on the operation thread. A device operation holds acquisition for the length of the body,
// and the polling state is read beforehand so that it can be put back later.
void ElectronicCalibrationController::operationWrapper(const std::function<void()> &body,
                                                       bool deviceOperation)
{
    if (deviceOperation && m_configurator) {
        const std::pair<bool, int> polling = m_configurator->pollingState();
        m_configurator->holdAcquisition();
        body();
        m_configurator->releaseAcquisition();
        // Polling resumes with its former argument only if it was on before and the connection
        // survived the body.
        if (polling.first && m_configurator->isConnected())
            m_configurator->startPolling(polling.second);
    } else {
        body();
    }
    // Cleared before the follow-up is announced, since the next startOperation would otherwise be
    // refused as busy.
    m_busy = false;
    // Reads and clears the request in one step, so one request leads to at most one activation.
    const bool pending = m_activationPending.exchange(false);
    if (pending && !m_stopRequested.load()) {
        // In an exclusive run the end of the operation is announced but activation isn't queued
        // here. m_sessionActive stays set, so operations that don't own the device remain refused.
        if (m_exclusiveRun.load()) {
            emit operationFinished();
        } else {
            // Activation can't be started directly from here: startOperation joins the old thread,
            // and that is the thread now running. The queued call moves it to the controller's own
            // thread.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Checked again on delivery, because abortAndWait may have ended the session
                    // while the call sat in the event queue.
                    if (m_sessionActive.load() && !m_stopRequested.load())
                        activateCalibration();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    m_sessionActive = false;
    emit operationFinished();
}

// Generation 0 ties the run to the connection of this moment; any other value must still match the
// current connection. The early refusals return false without emitting failed, so the caller has
// to handle that result itself.
bool ElectronicCalibrationController::startCalibration(const VnaAsyncConfigurator::FreqSweepProfile &profile,
                                                       ExpectedTopology topology,
                                                       const QString &factoryCalibrationPath,
                                                       quint64 generation)
{
    if (!m_configurator || !m_configurator->isConnected())
        return false;
    bool exclusive = false;
    if (generation == 0) {
        generation = m_configurator->currentConnectionGeneration();
        if (generation == 0)
            return false;
    } else {
        // Exclusive mode is looked up only for a caller that brought its own generation, and it's
        // fixed here for the whole run.
        exclusive = m_configurator->isExclusiveSessionActive();
    }
    if (m_configurator->currentConnectionGeneration() != generation)
        return false;
    const QString path =
        factoryCalibrationPath.isEmpty() ? QString() : QDir::cleanPath(factoryCalibrationPath);
    const bool started =
        startOperation([this, profile, topology, path, generation,
                        exclusive] { runBody(profile, topology, path, generation, exclusive); },
                       true);
    // Still busy after a refusal means another operation holds the claim. If the thread couldn't
    // be created, m_busy is already false and startOperation has emitted its own message.
    if (!started && m_busy.load())
        emit failed(tr("Another electronic calibration operation is already running"));
    return started;
}

// Needs completed SOLT measurements and calibration type 5. Both are tested before anything is
// claimed, so a refusal leaves a running session untouched.
bool ElectronicCalibrationController::startIsolation()
{
    if (!m_soltComplete.load()) {
        emit failed(tr("Complete SOLT measurements before optional isolation calibration"));
        return false;
    }
    if (m_calibrationType.load() != 5) {
        emit failed(tr("Isolation calibration is only available after two-port SOLT"));
        return false;
    }
    const bool started = startOperation([this] { isolationBody(); }, true);
    if (!started && m_busy.load())
        emit failed(tr("Another electronic calibration operation is already running"));
    return started;
}

// Called directly or through the queued call from operationWrapper.
void ElectronicCalibrationController::activateCalibration()
{
    if (!m_soltComplete.load()) {
        emit failed(tr("SOLT measurements are not complete"));
        // A queued activation arrives with the session still marked active. If nothing else is
        // running, the session is closed here, or later reads of the unit would stay refused.
        if (!m_busy.load()) {
            m_sessionActive = false;
            emit operationFinished();
        }
        return;
    }
    if (!startOperation([this] { activationBody(); }, true) && m_busy.load())
        emit failed(tr("Another electronic calibration operation is already running"));
}

// Runs as an operation without device ownership, so acquisition isn't held and an active session
// refuses it. That second reason is why the message test looks at m_sessionActive as well.
bool ElectronicCalibrationController::readUnitInformation(bool detailed)
{
    const bool started = startOperation([this, detailed] { unitInformationBody(detailed); }, false);
    if (!started && (m_busy.load() || m_sessionActive.load()))
        emit failed(tr("Another electronic calibration operation is already running"));
    return started;
}

// Unlike the other starting methods, it stays silent when another operation is running; the caller
// only gets false.
bool ElectronicCalibrationController::refreshTemperatureStatus()
{
    return startOperation([this] { temperatureRefreshBody(); }, false);
}

// Blocks until the running body has returned. The stop flag stays set until the next
// startOperation clears it.
void ElectronicCalibrationController::abortAndWait()
{
    m_stopRequested = true;
    if (m_thread) {
        // A thread that waits for itself would never finish, so a call from the operation thread
        // throws. The stop request has already been recorded by then.
        if (QThread::currentThread() == m_thread.get())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        m_thread->wait();
        m_thread.reset();
    }
    // The flags are reset after the join, when the wrapper can no longer write them. Clearing
    // m_sessionActive also turns an activation still in the event queue into a no-op.
    m_busy = false;
    m_activationPending = false;
    m_sessionActive = false;
}

// ---- Device operations ------------------------------------------------------------------------

bool ElectronicCalibrationController::connectionCheck(QString *error) const
{
    if (!m_configurator || !m_configurator->isConnected()) {
        setError(error, tr("VNA is not connected"));
        return false;
    }
    // A run generation of 0 means that no run is bound to a connection, and then being connected
    // is enough.
    const quint64 run = m_runGeneration.load();
    if (run != 0 && m_configurator->currentConnectionGeneration() != run) {
        setError(error, tr("VNA connection changed during electronic calibration"));
        return false;
    }
    return true;
}

// Sends one command and blocks until its reply is there. The generation is compared before
// queuing, on the worker and again after the reply, because a reconnect can fall into each of
// these gaps. The reply is written only on success, with surrounding white space removed.
bool ElectronicCalibrationController::queryDevice(const QByteArray &command, QByteArray *reply,
                                                  QString *error)
{
    if (!reply) {
        setError(error, tr("VNA response output is null"));
        return false;
    }
    if (!connectionCheck(error))
        return false;
    // Read once and captured by value, so all later comparisons use the same number even if
    // m_runGeneration changes.
    const quint64 generation = m_runGeneration.load();
    VnaAsyncConfigurator *cfg = m_configurator;
    auto queued = cfg->enqueueTask([cfg, command, generation](vna_device *device) {
        QueryResult r;
        r.error = jobRefusal(cfg, generation, device);
        if (!r.error.isEmpty())
            return r;
        const char *response = nullptr;
        r.code = vna_send_scpi_command(device, command.constData(), &response);
        // Copied inside the job, so no pointer into the library's memory crosses to the waiting
        // thread.
        r.reply = response ? QByteArray(response) : QByteArray();
        r.error = lastError(device);
        return r;
    });
    QueryResult result;
    if (!queued.second || !waitFor(queued.first, &result)) {
        setError(error, tr("VNA command queue rejected the query"));
        return false;
    }
    // A good reply still counts as failed if the connection changed meanwhile, as it describes a
    // device that is no longer the run's own.
    const bool changed = generation != 0 && cfg->currentConnectionGeneration() != generation;
    if (result.code == 0 && !changed) {
        *reply = result.reply.trimmed();
        return true;
    }
    setError(error, changed ? tr("VNA connection changed during electronic calibration") : result.error);
    return false;
}

// Runs a job that returns 0 for success, with the same three generation checks as queryDevice. It
// doesn't return before the job has run or been dropped, so a job may refer to the caller's local
// variables.
bool ElectronicCalibrationController::runCalibrationJob(std::function<int(vna_device *)> job, QString *error)
{
    if (!connectionCheck(error))
        return false;
    const quint64 generation = m_runGeneration.load();
    VnaAsyncConfigurator *cfg = m_configurator;
    auto queued = cfg->enqueueTask([cfg, job = std::move(job), generation](vna_device *device) {
        JobResult r;
        r.error = jobRefusal(cfg, generation, device);
        if (!r.error.isEmpty())
            return r;
        r.code = job(device);
        if (r.code != 0)
            r.error = lastError(device);
        return r;
    });
    JobResult result;
    if (!queued.second || !waitFor(queued.first, &result)) {
        setError(error, tr("VNA command queue rejected the calibration operation"));
        return false;
    }
    const bool changed = generation != 0 && cfg->currentConnectionGeneration() != generation;
    if (result.code == 0 && !changed)
        return true;
    setError(error, changed ? tr("VNA connection changed during electronic calibration")
                            : (result.error.isEmpty() ? tr("VNA calibration command failed") : result.error));
    return false;
}

// Sets the sweep and then verifies it from two sides: the instrument's own start and stop
// frequencies, and the configuration that the configurator reports as applied.
bool ElectronicCalibrationController::applySweep(const VnaAsyncConfigurator::FreqSweepProfile &profile,
                                                 quint32 origin, QString *error)
{
    if (!connectionCheck(error))
        return false;
    m_configurator->setFrequencySweep(profile, origin, VnaAsyncConfigurator::FrequencyEdit::Stop);
    if (!connectionCheck(error))
        return false;
    QByteArray start;
    QByteArray stop;
    if (!queryDevice(":VNA:FREQuency:START?", &start, error) ||
        !queryDevice(":VNA:FREQuency:STOP?", &stop, error))
        return false;
    bool okStart = false;
    bool okStop = false;
    const double s = QString::fromLatin1(start).toDouble(&okStart);
    const double e = QString::fromLatin1(stop).toDouble(&okStop);
    // Allows a billionth of the frequency but at least 1 Hz: at 6 GHz up to 6 Hz of rounding
    // passes, at 100 MHz up to 1 Hz. A reply that isn't a number fails as well.
    if (!okStart || !okStop ||
        std::abs(s - profile.startFreq) > qMax(std::abs(profile.startFreq) * 1e-9, 1.0) ||
        std::abs(e - profile.stopFreq) > qMax(std::abs(profile.stopFreq) * 1e-9, 1.0)) {
        setError(error, tr("VNA did not apply the electronic calibration sweep (%1 Hz to %2 Hz)")
                            .arg(fixed(profile.startFreq), fixed(profile.stopFreq)));
        return false;
    }
    const VnaAsyncConfigurator::AppliedConfig applied = m_configurator->appliedConfig();
    // The type is tested before value(), which would otherwise return a default profile and
    // compare the wrong traces.
    if (applied.mode != VnaAsyncConfigurator::Mode::FreqSweep ||
        !applied.profile.canConvert<VnaAsyncConfigurator::FreqSweepProfile>() ||
        applied.profile.value<VnaAsyncConfigurator::FreqSweepProfile>().sParams != profile.sParams) {
        setError(error, tr("VNA did not apply the electronic calibration trace selection"));
        return false;
    }
    return true;
}

namespace {

// Runs on the worker, so reading the generation, reading the old operation number and starting
// happen within one task.
StartResult startMeasurementsJob(VnaAsyncConfigurator *cfg, const std::vector<uint32_t> &list,
                                 vna_device *device)
{
    StartResult r;
    r.generation = cfg->currentConnectionGeneration();
    if (!device) {
        r.error = ElectronicCalibrationController::tr("VNA is not connected");
        return r;
    }
    vna_calibration_measurement_status status{};
    // Has to come before the start: the new measurement is recognised later by a number greater
    // than this one. If the status can't be read, the start goes ahead and the watch falls back to
    // the busy flag.
    if (vna_get_calibration_measurement_status(device, &status) == VNA_OK && status.valid) {
        r.previousKnown = true;
        r.previous = quint64(status.operation);
    }
    r.code = vna_start_calibration_measurements(device, list.data(), uint32_t(list.size()));
    if (r.code != 0)
        r.error = lastError(device);
    return r;
}

// A null device leaves code at 1 with no text, and pollStatus then supplies its own message.
StatusResult measurementStatusJob(vna_device *device)
{
    StatusResult r;
    if (!device)
        return r;
    r.code = vna_get_calibration_measurement_status(device, &r.status);
    if (r.code != 0)
        r.error = lastError(device);
    return r;
}

} // namespace

// A started measurement, watched until it completes: through its operation number when the
// instrument reports one before the start, else through the busy flag. Its standard's progress
// fills a band of the run's percentage.
struct ElectronicCalibrationController::MeasurementWatch
{
    // Pending means poll again; the other two end the wait.
    enum class Poll { Pending, Completed, Failed };

    // Takes over what the start job found out. The expected duration reverses the time-out
    // formula, so 310030 ms gives 100010 ms and the minimum of 60000 ms gives 16666 ms; the floor
    // of 1 keeps the later division valid.
    MeasurementWatch(ElectronicCalibrationController &controller, quint64 startGeneration, bool previousKnown,
                     quint64 previousOperation, int timeout)
        : c(controller), cfg(controller.m_configurator), timeoutMs(timeout), generation(startGeneration),
          statusMode(previousKnown), previous(previousOperation),
          expected(qMax<qint64>((qint64(timeout) - 10000) / 3, 1))
    {
        clock.start();
        // The bands follow one another so that the total rises from standard to standard. In any
        // other state, such as during isolation, the band stays at 0 to 99.
        switch (State(c.m_state.load())) {
        case MeasuringOpen:
            s = 30, e = 49;
            break;
        case MeasuringShort:
            s = 50, e = 69;
            break;
        case MeasuringLoad:
            s = 70, e = 89;
            break;
        case MeasuringThrough:
            s = 90, e = 98;
            break;
        default:
            break;
        }
    }

    bool wait(QString *error);
    Poll pollStatus(QString *error);
    Poll pollBusy(QString *error);
    bool settleAfterWait(QString *error);
    // Used where the state of the measurement on the device is unknown. It clears
    // m_restoreAllowed, which records that the retained calibration should not be put back after
    // this failure.
    Poll failWith(QString *error, const QString &text)
    {
        c.m_restoreAllowed = false;
        setError(error, text);
        return Poll::Failed;
    }

    ElectronicCalibrationController &c;
    VnaAsyncConfigurator *cfg;
    const int timeoutMs;
    const quint64 generation;
    const bool statusMode;
    const quint64 previous;
    // Number of the operation being watched, 0 until one newer than the previous has been seen.
    // Cancellation needs it.
    quint64 current = 0;
    bool busySeen = false;
    QElapsedTimer clock;
    int s = 0;
    int e = 99;
    const qint64 expected;
};

bool ElectronicCalibrationController::MeasurementWatch::wait(QString *error)
{
    // Stop and time-out both leave the loop and are told apart in settleAfterWait. Each poll
    // sleeps before it returns Pending, which paces this loop.
    while (!c.m_stopRequested.load() && clock.elapsed() < timeoutMs) {
        // No cancellation is tried here, because the measurement belonged to a connection that is
        // gone.
        if (!cfg->isConnected() || cfg->currentConnectionGeneration() != generation) {
            failWith(error,
                     tr("The VNA connection changed during electronic calibration. The current measurement "
                        "was aborted; reconnect and retry."));
            return false;
        }
        const Poll poll = statusMode ? pollStatus(error) : pollBusy(error);
        if (poll != Poll::Pending)
            return poll == Poll::Completed;
    }
    return settleAfterWait(error);
}

ElectronicCalibrationController::MeasurementWatch::Poll
ElectronicCalibrationController::MeasurementWatch::pollStatus(QString *error)
{
    // Queues the status job directly, without the run generation; wait compares the generation
    // before each poll.
    auto q = cfg->enqueueTask(measurementStatusJob);
    StatusResult r;
    if (!q.second || !waitFor(q.first, &r))
        return failWith(error, tr("VNA command queue rejected calibration progress query"));
    if (r.code != 0 || !r.status.valid)
        return failWith(error,
                        r.error.isEmpty() ? tr("Unable to query calibration measurement progress") : r.error);
    const quint64 number = quint64(r.status.operation);
    // A number not above the previous one is still the old operation, whose completed state must
    // not be taken for the new one's. The poll then just waits.
    if (number > previous) {
        // The first newer number is adopted. Another one after that means a different measurement
        // has replaced this one, so its result can't be used.
        if (current == 0)
            current = number;
        else if (number != current)
            return failWith(error, tr("Calibration operation changed unexpectedly"));
        if (r.status.state == VNA_MEASUREMENT_STATE_PENDING ||
            r.status.state == VNA_MEASUREMENT_STATE_MEASURING) {
            emit c.progressChanged(progressInRange(0, s, e, qMax(r.status.progress, 0)));
        } else if (r.status.state == VNA_MEASUREMENT_STATE_COMPLETED) {
            return Poll::Completed;
        } else if (r.status.state == VNA_MEASUREMENT_STATE_ABORTED) {
            // The instrument itself reported the abort, so its state is known and m_restoreAllowed
            // is left as it is.
            setError(error, tr("VNA calibration measurement was aborted"));
            return Poll::Failed;
        }
    }
    // Polls more often in the first two seconds, so that short measurements are noticed quickly,
    // then less often to spare the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(clock.elapsed() < 2000 ? 200 : 500));
    return Poll::Pending;
}

// Done once the unit was seen busy and is idle again.
ElectronicCalibrationController::MeasurementWatch::Poll
ElectronicCalibrationController::MeasurementWatch::pollBusy(QString *error)
{
    QByteArray reply;
    QString why;
    if (!c.queryDevice(":VNA:CALibration:BUSy?", &reply, &why))
        return failWith(error, why);
    bool busy = false;
    if (!parseDeviceBoolean(QString::fromLatin1(reply), &busy))
        return failWith(error, tr("Invalid calibration busy response: %1").arg(QString::fromLatin1(reply)));
    // Idle counts as done only after busy was seen, since the first polls may come before the
    // measurement has begun.
    if (busy)
        busySeen = true;
    else if (busySeen)
        return Poll::Completed;
    // This mode has no real progress, so elapsed time stands in for it. With 16666 ms expected,
    // 8333 ms give 49 percent, which is 39 in the band 30 to 49. The cap of 95 keeps a slow
    // measurement from looking finished.
    const int p = int(qBound<qint64>(0, clock.elapsed() * 100 / expected, 95));
    emit c.progressChanged(progressInRange(0, s, e, p));
    std::this_thread::sleep_for(std::chrono::milliseconds(clock.elapsed() < 2000 ? 50 : 250));
    return Poll::Pending;
}

// Time-out or stop: a measurement that completed meanwhile still counts; any other is cancelled.
bool ElectronicCalibrationController::MeasurementWatch::settleAfterWait(QString *error)
{
    if (statusMode && cfg->isConnected() && cfg->currentConnectionGeneration() == generation) {
        auto q = cfg->enqueueTask(measurementStatusJob);
        StatusResult r;
        if (q.second && waitFor(q.first, &r) && r.code == 0 && r.status.valid &&
            quint64(r.status.operation) > previous) {
            // Also catches an operation that no poll had seen yet, so that it can be cancelled by
            // number below.
            current = quint64(r.status.operation);
            if (r.status.state == VNA_MEASUREMENT_STATE_COMPLETED)
                return true;
        }
    }
    QString cancelError;
    // Without a number there is nothing to cancel by, and the device may still be measuring.
    // Restoring is therefore ruled out, just as when the cancellation isn't confirmed.
    if (current != 0) {
        if (!c.cancelCalibrationMeasurement(current, generation, &cancelError))
            c.m_restoreAllowed = false;
    } else {
        c.m_restoreAllowed = false;
    }
    // A stop request takes precedence over a time-out. "Did not start" is reported only in busy
    // mode when the device was never seen busy.
    QString text = c.m_stopRequested.load()   ? tr("Electronic calibration was cancelled")
                   : (statusMode || busySeen) ? tr("VNA calibration measurement timed out")
                                              : tr("VNA calibration measurement did not start");
    if (!cancelError.isEmpty())
        text += tr("; unable to confirm cancellation: %1").arg(cancelError);
    setError(error, text);
    return false;
}

// Starts the given measurements as one operation and blocks until they are settled. An empty list
// returns false without an error text.
bool ElectronicCalibrationController::measureStandards(const QVector<quint32> &indices, int timeoutMs,
                                                       QString *error)
{
    // Set afresh for each call; a failed start and the watch clear it when the device may be left
    // in an unclear state.
    m_restoreAllowed = true;
    if (indices.isEmpty())
        return false;
    if (!m_configurator || !m_configurator->isConnected()) {
        setError(error, tr("VNA is not connected"));
        return false;
    }
    VnaAsyncConfigurator *cfg = m_configurator;
    const std::vector<uint32_t> list(indices.cbegin(), indices.cend());
    auto queued =
        cfg->enqueueTask([cfg, list](vna_device *device) { return startMeasurementsJob(cfg, list, device); });
    StartResult start;
    if (!queued.second || !waitFor(queued.first, &start)) {
        setError(error, tr("VNA command queue rejected the calibration operation"));
        return false;
    }
    if (start.code != 0) {
        m_restoreAllowed = false;
        setError(error, start.error.isEmpty() ? tr("VNA calibration command failed") : start.error);
        return false;
    }
    MeasurementWatch watch(*this, start.generation, start.previousKnown, start.previous, timeoutMs);
    return watch.wait(error);
}

// Asks the device to abort one operation and then waits for proof. The generation must match,
// because the number could belong to something else on a new connection.
bool ElectronicCalibrationController::cancelCalibrationMeasurement(quint64 measurement, quint64 generation,
                                                                   QString *error)
{
    VnaAsyncConfigurator *cfg = m_configurator;
    if (!cfg || !cfg->isConnected() || cfg->currentConnectionGeneration() != generation) {
        setError(error, tr("VNA connection changed before calibration cancellation"));
        return false;
    }
    auto queued = cfg->enqueueTask([measurement](vna_device *device) {
        JobResult r;
        if (!device)
            return r;
        r.code = vna_abort_calibration_measurement(device, measurement);
        r.error = lastError(device);
        return r;
    });
    JobResult aborted;
    if (!queued.second || !waitFor(queued.first, &aborted)) {
        setError(error, tr("VNA command queue rejected calibration cancellation"));
        return false;
    }
    if (aborted.code != 0) {
        setError(error, aborted.error);
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // The abort call returning 0 is not taken as the end of the measurement. Polling goes on until
    // the same operation reports completed or aborted, and either one means it no longer runs.
    while (clock.elapsed() < m_timings.cancelConfirmTimeoutMs) {
        auto q = cfg->enqueueTask([](vna_device *device) {
            StatusResult r;
            if (device)
                r.code = vna_get_calibration_measurement_status(device, &r.status);
            return r;
        });
        StatusResult r;
        // An unreadable status ends the wait early and is reported as an unconfirmed cancellation.
        if (!q.second || !waitFor(q.first, &r) || r.code != 0 || !r.status.valid)
            break;
        if (quint64(r.status.operation) == measurement &&
            (r.status.state == VNA_MEASUREMENT_STATE_COMPLETED ||
             r.status.state == VNA_MEASUREMENT_STATE_ABORTED))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    setError(error, tr("VNA did not confirm calibration cancellation"));
    return false;
}

// Writes the count only after the reply has parsed as an unsigned number.
bool ElectronicCalibrationController::queryCalibrationMeasurementCount(quint32 *count, QString *error)
{
    QByteArray reply;
    if (!queryDevice(":VNA:CALibration:NUMber?", &reply, error))
        return false;
    bool ok = false;
    const uint value = QString::fromLatin1(reply).toUInt(&ok);
    if (!ok) {
        setError(error, tr("Invalid calibration measurement count: %1").arg(QString::fromLatin1(reply)));
        return false;
    }
    *count = value;
    return true;
}

// Reuses an isolation measurement that is already on the device and adds one only if none is
// found, so repeated calls don't pile up entries.
bool ElectronicCalibrationController::addIsolationMeasurement(quint32 *index, QString *error)
{
    if (!index) {
        setError(error, tr("Isolation measurement index output is null"));
        return false;
    }
    quint32 count = 0;
    if (!queryCalibrationMeasurementCount(&count, error))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QByteArray reply;
        if (!queryDevice(":VNA:CALibration:TYPE? " + QByteArray::number(i), &reply, error))
            return false;
        if (QString::fromLatin1(reply).compare(QLatin1String("Isolation"), Qt::CaseInsensitive) == 0) {
            *index = i;
            return true;
        }
    }
    QByteArray reply;
    if (!queryDevice(":VNA:CALibration:ADD Isolation", &reply, error))
        return false;
    // The command may go through and still answer with an error text, so the reply is searched in
    // addition to the result code.
    if (reply.toUpper().contains("ERROR")) {
        setError(error,
                 tr("Unable to add optional isolation measurement: %1").arg(QString::fromLatin1(reply)));
        return false;
    }
    quint32 after = 0;
    QString why;
    // The reply isn't used for the index; the count is read again and must have grown. With 6
    // entries before and 7 after, the new one is taken to be the last, index 6.
    if (queryCalibrationMeasurementCount(&after, &why) && after > count) {
        *index = after - 1;
        return true;
    }
    setError(error, why.isEmpty() ? tr("The VNA did not create the isolation measurement") : why);
    return false;
}

// Waits for the PLL with the sweep running continuously, then puts the earlier acquisition mode
// back whether or not the lock was reached. A failed restore makes the whole call fail, even after
// a lock.
bool ElectronicCalibrationController::waitForPllLock(int timeoutMs, QString *error)
{
    VnaAsyncConfigurator *cfg = m_configurator;
    if (!connectionCheck(error))
        return false;
    // Taken from the connection itself rather than from m_runGeneration, which can be 0, so the
    // restore can always tell whether it faces the same connection.
    const quint64 generationBefore = cfg->currentConnectionGeneration();
    const bool single = cfg->isSingleSweep();
    const bool running = cfg->isAcquisitionRunning();
    // An acquisition that already runs continuously is left alone, and then nothing has to be
    // restored.
    const bool changeMode = single || !running;
    if (changeMode) {
        if (!connectionCheck(error))
            return false;
        cfg->setSingleSweep(false);
    }
    QString text;
    bool ok = false;
    QByteArray reply;
    if (!queryDevice(":VNA:ACQuisition:RUN?", &reply, &text)) {
        // text holds the query's error
    } else if (bool dummy = false; !parseDeviceBoolean(QString::fromLatin1(reply), &dummy)) {
        text = tr("Invalid VNA acquisition state: %1").arg(QString::fromLatin1(reply));
    } else {
        QElapsedTimer clock;
        clock.start();
        int locked = 0;
        while (!m_stopRequested.load() && clock.elapsed() < timeoutMs) {
            if (!queryDevice(":DEVice:STAtus:UNLOcked?", &reply, &text))
                break;
            bool unlocked = false;
            if (!parseDeviceBoolean(QString::fromLatin1(reply), &unlocked)) {
                text = tr("Invalid VNA PLL lock state: %1").arg(QString::fromLatin1(reply));
                break;
            }
            // One unlocked reading starts the count again, so three locked readings in a row are
            // needed and a brief lock while the PLL settles isn't enough.
            locked = unlocked ? 0 : locked + 1;
            if (locked >= 3) {
                ok = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(m_timings.pllPollMs));
        }
        if (!ok && text.isEmpty())
            text = m_stopRequested.load() ? tr("Electronic calibration was cancelled")
                                          : tr("VNA PLL did not lock after applying the calibration sweep");
    }
    if (changeMode) {
        // Keeps the first failure and adds the restore problem on a new line, so neither hides the
        // other.
        auto append = [&text](const QString &more) {
            text = text.isEmpty() ? more : text + QLatin1Char('\n') + more;
        };
        if (!cfg->isConnected() || cfg->currentConnectionGeneration() != generationBefore) {
            append(
                tr("VNA connection changed during electronic calibration; the old acquisition state was not "
                   "written to the new connection"));
            ok = false;
        } else {
            // The sweep mode goes back first and the acquisition is stopped afterwards, if it
            // wasn't running before.
            cfg->setSingleSweep(single);
            if (!running)
                cfg->stopAcquisition();
            // The worker applies run controls in its own time: give the read-back a moment.
            QByteArray singleReply;
            QByteArray runReply;
            QString why;
            bool confirmed = false;
            QElapsedTimer settle;
            settle.start();
            do {
                why.clear();
                confirmed = queryDevice(":VNA:ACQuisition:SINGLE?", &singleReply, &why) &&
                            queryDevice(":VNA:ACQuisition:RUN?", &runReply, &why);
                // The same boolean reading as the lock poll: "TRUE"/"1" and "FALSE"/"0" alike.
                bool singleNow = false;
                bool runNow = false;
                // The run flag is compared only if the acquisition was stopped before. If it was
                // running, the sweep mode alone decides.
                confirmed =
                    confirmed && parseDeviceBoolean(QString::fromLatin1(singleReply), &singleNow) &&
                    singleNow == single &&
                    (running || (parseDeviceBoolean(QString::fromLatin1(runReply), &runNow) && !runNow));
                // A failed query ends the loop at once, while a mere mismatch is tried again until
                // the settle time is over.
                if (confirmed || !why.isEmpty())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            } while (settle.elapsed() < m_timings.acquisitionSettleMs);
            if (!confirmed) {
                append(why.isEmpty() ? tr("VNA did not restore the acquisition state after the PLL check")
                                     : why);
                ok = false;
            }
        }
    }
    // Also reached on success, where the text is empty and clears whatever the caller's string
    // held.
    setError(error, text);
    return ok;
}

// Puts back the calibration from before the run: from the retained file if there was one, else by
// resetting the device and restoring the saved kit.
bool ElectronicCalibrationController::restoreRetainedCalibration(QString *error)
{
    QString rollback;
    bool present = false;
    VnaAsyncConfigurator::CalibrationKitInfo kit;
    bool kitSaved = false;
    {
        // The lock covers only the copying. Holding it during the blocking jobs below would stall
        // snapshotState for as long as the device takes.
        QMutexLocker lock(&m_stateMutex);
        rollback = m_rollbackFilePath;
        present = m_rollbackPresent;
        kit = m_savedKitInfo;
        kitSaved = m_kitInfoSaved;
    }
    VnaAsyncConfigurator *cfg = m_configurator;
    if (!rollback.isEmpty() && present) {
        // A missing file is an error and doesn't fall through to the reset, which would clear the
        // calibration on the device.
        if (!QFileInfo::exists(rollback)) {
            setError(error, tr("The retained calibration file is unavailable."));
            return false;
        }
        return runCalibrationJob(
            [cfg, rollback](vna_device *device) {
                quint32 type = 0;
                return cfg->loadCalibrationOnDevice(device, rollback, &type);
            },
            error);
    }
    // Reached when no earlier calibration was recorded. The kit is restored only after the reset
    // has succeeded.
    if (!runCalibrationJob([](vna_device *device) { return int(vna_reset_calibration(device)); }, error))
        return false;
    if (kitSaved && !kit.kit.isEmpty()) {
        QString why;
        // The lambda fills the local text by reference, which works because runCalibrationJob
        // blocks until the job is over.
        const bool restored = runCalibrationJob([cfg, kit, &why](vna_device *device) {
            QString text;
            const bool ok = restorePreviousCalKit(device, kit, &text);
            // Updated in the same job as the device, so the recorded kit matches what was
            // restored; after a failure an empty record replaces it.
            cfg->setCalibrationKitInfo(ok ? kit : VnaAsyncConfigurator::CalibrationKitInfo());
            why = text;
            return ok ? 0 : 1;
        });
        if (!restored && !why.isEmpty()) {
            setError(error, why);
            return false;
        }
    }
    return true;
}
