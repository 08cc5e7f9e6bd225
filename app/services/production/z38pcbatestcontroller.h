#ifndef LUMETRA_PRODUCTION_Z38PCBATESTCONTROLLER_H
#define LUMETRA_PRODUCTION_Z38PCBATESTCONTROLLER_H

#include "production/pcbajudging.h"
#include "production/productiontestcontroller.h"
#include "production/testdevicerecords.h"

#include <QString>
#include <mutex>

class VnaAsyncConfigurator;

// Runs the Z38 PCBA test on a thread of its own, reaching the instrument only through
// worker jobs of the device configurator, and always puts the analyser back as it was.
class Z38PcbaTestController : public ProductionTestController
{
    Q_OBJECT

public:
    using Capture = ::Capture;

    explicit Z38PcbaTestController(VnaAsyncConfigurator *configurator, QObject *parent = nullptr);
    ~Z38PcbaTestController() override;

    bool start(QString *error = nullptr);
    void cancelAndWait();
    PcbaTestResult result() const;

    // Waits of the run; tests shorten them.
    void setSingleSweepTimeoutMs(int ms) { m_singleSweepTimeoutMs = ms; }
    // Publishes a result as the run's end does; tests show a result without a run.
    void setResult(const PcbaTestResult &result);

private:
    void workerMain(quint64 generation);
    void run(quint64 generation);
    void finish(const PcbaTestResult &result);

    mutable std::mutex m_resultMutex;
    PcbaTestResult m_result;
    int m_singleSweepTimeoutMs = 90000;
};

#endif
