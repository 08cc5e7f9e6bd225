#ifndef LUMETRA_PRODUCTION_PRODUCTIONTESTCONTROLLER_H
#define LUMETRA_PRODUCTION_PRODUCTIONTESTCONTROLLER_H

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

class VnaAsyncConfigurator;

// What the production test controllers share: one test thread at a time, holding the device's
// exclusive session, with a cancel flag the run polls. The run, its result and its texts are
// each controller's own.
class ProductionTestController : public QObject
{
    Q_OBJECT

public:
    ~ProductionTestController() override;

    bool isRunning() const { return m_running.load(); }
    void requestCancel() { m_cancel.store(true); }

signals:
    void runningChanged(bool running);
    void progressChanged(int percent, const QString &message);
    void resultChanged();
    void finished();

protected:
    explicit ProductionTestController(VnaAsyncConfigurator *configurator, QObject *parent = nullptr);

    // Sets the error, when asked for, and returns false.
    static bool refuse(QString *error, const QString &text);
    // Takes the run and the device's exclusive session, and clears the cancel flag; false with
    // the reason when another run (`alreadyRunning`) or another owner holds them.
    bool claimRun(const QString &alreadyRunning, quint64 *generation, QString *error);
    // Announces the run and starts the test thread on `body`; when the thread cannot start, the
    // claim is given back and `failure` is the error.
    bool launchRun(std::function<void()> body, const QString &failure, QString *error);
    // Joins the test thread; called on it, lets it go instead (it is ending) and returns false.
    bool joinWorker();

    VnaAsyncConfigurator *m_configurator;
    std::thread m_worker;
    std::atomic_bool m_running{false};
    std::atomic_bool m_cancel{false};
};

// The device's serial number as the results name it, trimmed.
QString productionDeviceUid(const VnaAsyncConfigurator *configurator);
// The version of this program the results carry.
QString productionSoftwareVersion();

#endif
