#ifndef LUMETRA_PRODUCTION_Z38PCBATESTCONTROLLER_H
#define LUMETRA_PRODUCTION_Z38PCBATESTCONTROLLER_H

#include "production/pcbajudging.h"
#include "production/testdevicerecords.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>

class VnaAsyncConfigurator;

// Runs the Z38 PCBA test on a thread of its own, reaching the instrument only through
// worker jobs of the device configurator, and always puts the analyser back as it was.
class Z38PcbaTestController : public QObject
{
    Q_OBJECT

public:
    using Capture = ::Capture;

    explicit Z38PcbaTestController(VnaAsyncConfigurator *configurator, QObject *parent = nullptr);
    ~Z38PcbaTestController() override;

    bool start(QString *error = nullptr);
    void requestCancel();
    void cancelAndWait();
    bool isRunning() const { return m_running.load(); }
    PcbaTestResult result() const;

    // Waits of the run; tests shorten them.
    void setSingleSweepTimeoutMs(int ms) { m_singleSweepTimeoutMs = ms; }

signals:
    void runningChanged(bool running);
    void progressChanged(int percent, const QString &message);
    void resultChanged();
    void finished();

private:
    void setResult(const PcbaTestResult &result);
    void workerMain(quint64 generation);
    void run(quint64 generation);
    void finish(const PcbaTestResult &result);

    VnaAsyncConfigurator *m_configurator;
    std::thread m_worker;
    std::atomic_bool m_running{false};
    std::atomic_bool m_cancel{false};
    mutable std::mutex m_resultMutex;
    PcbaTestResult m_result;
    int m_singleSweepTimeoutMs = 90000;
};

#endif
