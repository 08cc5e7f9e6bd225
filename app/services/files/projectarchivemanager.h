#ifndef LUMETRA_FILES_PROJECTARCHIVEMANAGER_H
#define LUMETRA_FILES_PROJECTARCHIVEMANAGER_H

#include "device/vnaasyncconfigurator.h"
#include "files/atomicfile.h"
#include "runtime/framepresentationsink.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class IArchivePlots;

// Writes and reads project archives (".vnaz") for the main window: user exports and opens, the
// session archive "current.vnaz", and the instrument's calibration stored in it from the worker.
// GUI thread, apart from the last-state calibration job.
class ProjectArchiveManager : public QObject, public IPendingArchiveItems
{
    Q_OBJECT
public:
    // plots outlives the manager.
    ProjectArchiveManager(IArchivePlots *plots, VnaAsyncConfigurator *configurator,
                          QObject *parent = nullptr);
    ~ProjectArchiveManager() override;

    // Saving. A false result leaves the previous file under path; link says what a link at the
    // name gets.
    bool exportArchive(const QString &path, bool includeCalibration, TargetLink link = TargetLink::Follow);
    bool saveCurrentState(const QString &targetPath, const QString &sourcePath);
    bool saveLastStateCalibration(const QString &archivePath, std::function<void(bool)> done);
    void setProjectName(const QString &path);
    QString projectName() const { return m_projectName; }
    // Why the last export asked for the calibration but wrote none; empty when it was included.
    QString lastCalibrationCaptureError() const { return m_lastCaptureError; }
    QString lastError() const { return m_lastError; }
    // Longest wait for a calibration capture, load or reset job on the GUI thread.
    void setJobTimeoutMs(int ms) { m_jobTimeoutMs = ms; }

    // Loading and the deferred restore.
    bool loadArchive(const QString &path);
    void applyPendingMemoryTrace() override;
    void applyPendingCalibration() override;
    void clearPendingState();

    QJsonObject buildProjectState() const;
    bool applyProjectState(const QJsonObject &state);

    QString pendingMemoryTracePath() const { return m_pendingMemoryTracePath; }
    QString pendingCalibrationPath() const { return m_pendingCalibrationPath; }
    QString pendingCalibrationName() const { return m_pendingCalibrationName; }
    bool pendingCalibrationReset() const { return m_pendingCalibrationReset; }
    bool clearTracesOnNextApply() const { return m_clearTracesOnNextApply; }

    // A fresh temporary calibration file for one operation, so that a load, an export and a
    // last-state save never overwrite each other's file.
    static QString temporaryCalibrationPath();
    // Writers of one archive path take its lock, on the GUI thread and on the worker alike.
    static std::shared_ptr<std::mutex> archiveWriteLock(const QString &path);

signals:
    void pendingCalibrationDetermined(bool valid, const VnaAsyncConfigurator::AppliedConfig &baseline);
    // The export asked for the instrument's calibration but could not capture it.
    void calibrationCaptureFailed(const QString &path, const QString &reason);

private:
    bool writeArchive(const QString &path, bool includeCalibration, TargetLink link = TargetLink::Follow);
    void onAppliedConfigChanged();
    void setPendingCalibrationFile(const QString &path);

    bool isReady() const;

    IArchivePlots *m_plots = nullptr;
    QPointer<VnaAsyncConfigurator> m_configurator;
    QString m_pendingMemoryTracePath;
    QString m_pendingCalibrationPath;
    QString m_pendingCalibrationName;
    bool m_pendingCalibrationReset = false;
    bool m_clearTracesOnNextApply = false;
    QString m_projectName;
    QString m_lastCaptureError;
    QString m_lastError;
    int m_jobTimeoutMs = 60000;
};

// Rewrites the calibration of an archive (entry, meta and kit path), keeping every other entry.
bool rewriteArchiveCalibration(const QString &archivePath, const QByteArray &calibration,
                               const QString &kitPath, const QString &entryName, bool applicable);
// Puts a sweep record into a freshly saved calibration file: from the source calibration file,
// else from the calibration stored in archivePath.
bool preserveCalibrationSweep(const QString &calibrationPath, const QString &sourceCalibrationPath,
                              const QString &archivePath);

#endif
