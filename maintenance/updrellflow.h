#pragma once

#include <QLockFile>
#include <QString>
#include <QStringList>
#include <memory>

// The maintenance flow of Updrell: arguments, instance handoff, ready handshake, waiting for
// the main program to exit, backup and install, restart and health check, rollback.
namespace Updrell {

// Poll counts and intervals of the flow; tests shorten the interval, the program uses these.
struct MaintenanceTiming
{
    int pollIntervalMs = 100;
    int exitWaitPolls = 600;
    int terminateWaitMs = 5000;
};

// Holds the instance's maintenance lock from a successful handoff to the end of the program;
// on every exit path it deletes the update marker (once taken) and releases the lock.
class MaintenanceLock
{
public:
    MaintenanceLock() = default;
    ~MaintenanceLock();
    MaintenanceLock(const MaintenanceLock &) = delete;
    MaintenanceLock &operator=(const MaintenanceLock &) = delete;

    bool acquire(const QString &lockPath, const QString &markerPath);
    bool isHeld() const { return !m_markerPath.isEmpty(); }

private:
    QString m_markerPath;
    std::unique_ptr<QLockFile> m_lock;
};

// Entry of the program: creates the application object and runs the flow.
int maintenanceMain(int argc, char *argv[]);

// The whole flow over a full argument list (program name first); needs an application object.
int runMaintenance(const QStringList &arguments, const MaintenanceTiming &timing = {});

// Writes a failed result and returns 1; a failure to write is ignored.
int failStage(const QString &resultFile, const QString &stage, const QString &message);

bool isProcessAlive(qint64 processId);

// Ends a process hard and waits up to the given time for it to be gone.
void terminateProcess(qint64 processId, int waitMs, int pollIntervalMs);

} // namespace Updrell
