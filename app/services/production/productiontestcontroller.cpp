/*
 * Guards the life of a test run: claimRun reserves the controller and then the device, launchRun
 * starts the thread, and joinWorker collects it. A derived class clears m_running when its run
 * ends, but the thread object stays joinable until the next claim or the destructor joins it.
 */
#include "production/productiontestcontroller.h"

#include "device/vnaasyncconfigurator.h"

#include <QCoreApplication>

ProductionTestController::ProductionTestController(VnaAsyncConfigurator *configurator, QObject *parent)
    : QObject(parent), m_configurator(configurator)
{
}

// A slot on the test thread may end its own controller; a joinable thread destroyed would end
// the program.
ProductionTestController::~ProductionTestController()
{
    joinWorker();
}

bool ProductionTestController::refuse(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

bool ProductionTestController::claimRun(const QString &alreadyRunning, quint64 *generation, QString *error)
{
    bool expected = false;
    // The atomic exchange lets just one of two simultaneous starts through.
    if (!m_running.compare_exchange_strong(expected, true))
        return refuse(error, alreadyRunning);
    // Assigning a new thread to a still joinable m_worker would terminate the program.
    if (m_worker.joinable())
        m_worker.join();
    if (!m_configurator->beginExclusiveSession(generation)) {
        m_running.store(false);
        return refuse(error, tr("The device is occupied by another calibration or configuration operation"));
    }
    m_cancel.store(false);
    return true;
}

bool ProductionTestController::launchRun(std::function<void()> body, const QString &failure, QString *error)
{
    // Emitted before the thread exists, so the run's own runningChanged(false) cannot come first.
    emit runningChanged(true);
    try {
        m_worker = std::thread(std::move(body));
    } catch (...) {
        m_configurator->endExclusiveSession(false);
        m_running.store(false);
        emit runningChanged(false);
        return refuse(error, failure);
    }
    return true;
}

bool ProductionTestController::joinWorker()
{
    if (!m_worker.joinable())
        return true;
    if (m_worker.get_id() == std::this_thread::get_id()) {
        m_worker.detach();
        return false;
    }
    m_worker.join();
    return true;
}

QString productionDeviceUid(const VnaAsyncConfigurator *configurator)
{
    const vna_device_info info = configurator->currentDeviceInfo();
    // The length is bounded by the array, so a serial filling it without a terminator is not read
    // past its end.
    return QString::fromLatin1(info.serial, int(qstrnlen(info.serial, sizeof info.serial))).trimmed();
}

QString productionSoftwareVersion()
{
    const QString version = QCoreApplication::applicationVersion().trimmed();
    return version.isEmpty() ? QStringLiteral("1.0.2") : version;
}
