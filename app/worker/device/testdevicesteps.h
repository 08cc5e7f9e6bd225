#ifndef LUMETRA_DEVICE_TESTDEVICESTEPS_H
#define LUMETRA_DEVICE_TESTDEVICESTEPS_H

#include "device/vnaasyncconfigurator.h"
#include "production/testdevicerecords.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <utility>

// The device steps shared by the production procedures. A procedure runs on a test thread of
// its own; everything that touches the instrument is an unnamed job on the device worker, bound
// to the connection generation of the exclusive session the procedure opened.

// The configurator and the generation of the exclusive session.
struct TestSessionBinding
{
    VnaAsyncConfigurator *configurator = nullptr;
    quint64 generation = 0;

    // Connected with the bound generation (a snapshot; jobs check again on the worker).
    bool isSessionBound() const;
};

// What the test thread keeps of the device for one run.
struct PreTestState
{
    VnaAsyncConfigurator::AppliedConfig requestedConfig;
    bool pollingEnabled = false;
    int pollingIntervalMs = 250;
    bool acquisitionHeld = false;
    bool stateSaved = false;
    bool changed = false; // the test has begun to change device settings
    Capture capture;
};

// The device's last error text (trimmed) when there is one, else the fallback.
QString lastErrorOr(vna_device *device, const QString &fallback);

// Same mode and the same sweep, floating-point fields within nearlyEqual.
bool testSweepConfigurationsMatch(const VnaAsyncConfigurator::AppliedConfig &a,
                                  const VnaAsyncConfigurator::AppliedConfig &b);

// Job bodies; they run on the device worker and check the binding before touching the device.
namespace TestDeviceJobs {
enum class CaptureOrder { PortExtensionFirst, FramesFirst };
enum class ReplyCase { Exact, Any };
// With `readCalibrationStatus` the capture also reads the calibration status (Z38 test).
Capture captureDeviceState(vna_device *device, const TestSessionBinding &binding, bool readCalibrationStatus,
                           CaptureOrder order = CaptureOrder::PortExtensionFirst);
std::pair<bool, QString> disableDeEmbedding(vna_device *device, const TestSessionBinding &binding);
FrameQueryResult readTestFrame(vna_device *device, const TestSessionBinding &binding);
// ReplyCase::Any takes the read-back in any letter case.
QString restoreDeEmbedding(vna_device *device, const TestSessionBinding &binding, bool enabled,
                           ReplyCase replyCase = ReplyCase::Exact);
QString verifyRunStateRestored(vna_device *device, const TestSessionBinding &binding, bool running,
                               bool single);
} // namespace TestDeviceJobs

// The steps as the test thread runs them: queue a job, wait for its future, check the binding
// again. An exception of a job or its future passes to the caller.
class TestDeviceSteps
{
public:
    struct Settings
    {
        // Translation context of the run texts ("Z38PcbaTestController", "Z38TestController", ...).
        const char *context = "Z38PcbaTestController";
        const char *cancelledText = "Z38 PCBA Test was cancelled";
        int singleSweepTimeoutMs = 90000;
        int pollIntervalMs = 50;
        bool readCalibrationStatus = false;
    };

    // Judges a newer frame of the same source; false with a text keeps the wait going.
    using FrameCheck = std::function<bool(const FrameQueryResult &frame, QString *error)>;

    TestDeviceSteps(const TestSessionBinding &binding, const std::atomic_bool *cancel,
                    const Settings &settings);

    const TestSessionBinding &binding() const { return m_binding; }
    bool isSessionBound() const { return m_binding.isSessionBound(); }
    bool isCancelled() const { return m_cancel && m_cancel->load(); }
    QString text(const char *source) const;

    // The pre-test state save: requested sweep, polling, acquisition hold and the capture.
    // False with the run's error text.
    bool saveState(PreTestState *state, QString *error);
    // Global de-embedding off, read back "FALSE". False with the step's error text.
    bool disableDeEmbedding(QString *error);
    // A job queued behind the configuration requests; it completes after them.
    bool waitForConfigurationBarrier(QString *error = nullptr);
    FrameQueryResult queryTestFrame();
    // Stop, barrier, one query: the frame a Single sweep's frame must be newer than. A server
    // without a complete frame yet leaves the boundary empty.
    bool takeBoundaryFrame(TestFrameHeader *boundary, QString *error);
    // Arms one Single sweep and waits for a complete frame that is newer than the boundary and
    // from the same source (also of the second reference's session and generations, when given)
    // and that passes the check.
    bool waitForSingleSweepFrame(const TestFrameHeader &boundary, const TestFrameHeader *secondReference,
                                 const FrameCheck &check, FrameQueryResult *frame, QString *error);
    QString restoreDeEmbedding(bool enabled);
    QString verifyRunStateRestored(bool running, bool single);

    // The restore sequence; problems are appended to `restoreError`, one per line. The job hook
    // replaces the de-embedding restore (the Z38 test restores its calibration there too).
    using RestoreJob = std::function<QString()>;
    void restore(PreTestState &state, QString *restoreError, const RestoreJob &restoreJob = RestoreJob());
    // Steps 2..7 of the restore (the device writes) and the release/end steps, apart, for
    // procedures that add their own steps around them.
    void restoreDeviceWrites(PreTestState &state, QString *restoreError, const RestoreJob &restoreJob);
    void releaseAndEndSession(PreTestState &state, QString *restoreError);

    static void addProblem(QString *restoreError, const QString &problem);

private:
    TestSessionBinding m_binding;
    const std::atomic_bool *m_cancel;
    Settings m_settings;
};

#endif
