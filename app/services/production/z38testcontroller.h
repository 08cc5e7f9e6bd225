#ifndef LUMETRA_PRODUCTION_Z38TESTCONTROLLER_H
#define LUMETRA_PRODUCTION_Z38TESTCONTROLLER_H

#include "production/testdevicerecords.h"
#include "production/z38records.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>

class ElectronicCalibrationController;
class VnaAsyncConfigurator;

// What restoring the device state and calibration after a Z38 test achieved.
struct RestoreResult
{
    bool calibrationRestored = false;
    QString error; // the problems, one per line
};

// Runs the Z38 test against an electronic calibration unit on a thread of its own, reaching the
// instrument only through worker jobs of the device configurator; saves and restores the
// instrument's state and calibration and writes the report bundle.
class Z38TestController : public QObject
{
    Q_OBJECT

public:
    using Capture = ::Capture;

    // Waits of the run; the defaults are the product's, tests shorten them.
    struct Timings
    {
        int calibrationTimeoutMs = 720000;
        int singleSweepTimeoutMs = 45000;
        int settleMs = 250;
    };

    explicit Z38TestController(VnaAsyncConfigurator *configurator, QObject *parent = nullptr);
    ~Z38TestController() override;

    void setTimings(const Timings &timings) { m_timings = timings; }
    ElectronicCalibrationController *calibrationController() const { return m_calibration; }

    bool start(const Z38ToleranceSet &tolerances, const QString &reportBase, QString *error = nullptr);
    void requestCancel();
    void cancelAndWait();
    bool isRunning() const { return m_running.load(); }
    Z38TestResult result() const;
    bool saveReport(QString *error = nullptr);

signals:
    void runningChanged(bool running);
    void progressChanged(int percent, const QString &message);
    void resultChanged();
    void finished();

private:
    void setResult(const Z38TestResult &result);
    void workerMain(Z38ToleranceSet tolerances, quint64 generation);
    void run(const Z38ToleranceSet &tolerances, quint64 generation);

    VnaAsyncConfigurator *m_configurator;
    ElectronicCalibrationController *m_calibration;
    std::thread m_worker;
    std::atomic_bool m_running{false};
    std::atomic_bool m_cancel{false};
    mutable std::mutex m_resultMutex;
    Z38TestResult m_result;
    QString m_lastCalibrationFailure;
    Timings m_timings;
};

#endif
