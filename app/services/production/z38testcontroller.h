#ifndef LUMETRA_PRODUCTION_Z38TESTCONTROLLER_H
#define LUMETRA_PRODUCTION_Z38TESTCONTROLLER_H

#include "production/productiontestcontroller.h"
#include "production/testdevicerecords.h"
#include "production/z38records.h"

#include <QString>
#include <mutex>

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
class Z38TestController : public ProductionTestController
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
    void cancelAndWait();
    Z38TestResult result() const;
    bool saveReport(QString *error = nullptr);
    // Publishes a result as the run's end does; tests show a result without a run.
    void setResult(const Z38TestResult &result);

private:
    struct Run;

    void workerMain(Z38ToleranceSet tolerances, quint64 generation);
    void run(const Z38ToleranceSet &tolerances, quint64 generation);

    ElectronicCalibrationController *m_calibration;
    mutable std::mutex m_resultMutex;
    Z38TestResult m_result;
    QString m_lastCalibrationFailure;
    Timings m_timings;
};

#endif
