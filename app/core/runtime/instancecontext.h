#ifndef LUMETRA_RUNTIME_INSTANCECONTEXT_H
#define LUMETRA_RUNTIME_INSTANCECONTEXT_H

#include <QString>
#include <QStringList>

// The process-wide record of this running copy: its folders, its instrument, its locks and its
// forwarding port. Every member is static; the record itself lives in instancecontext.cpp under
// one non-recursive mutex. Errors are returned untranslated through the optional text.
class InstanceContext
{
public:
    static constexpr int lockStaleTimeMs = 30000;

    // How long one try may block on a lock held by another copy.
    struct LockWaits
    {
        int coordinationMs = 5000;
        int rebootProfileMs = 5000;
        int portAllocationMs = 5000;
        // A copy that has begun to stop keeps its instrument until its server is down.
        int stoppingProfileMs = 10000;
        // A copy told to stop announces it a moment later: a held profile is watched this long
        // for the announcement (or the release) before the start is refused.
        int stopAnnouncementMs = 1500;
    };
    static constexpr qint64 updateMarkerMaxAgeMs = 300000;
    static constexpr quint16 firstForwardingPort = 5025;
    static constexpr quint16 lastForwardingPort = 5999;

    InstanceContext() = delete;

    static bool isInitialized();
    static QString deviceSerial();
    static QString deviceDriver();
    static bool hasDeviceSelection();
    static QString profileKey();
    static QString instanceId();
    static QString rootDirectory();
    static QString deviceProfileDirectory();
    static QString installationDirectory();
    static QString instanceRuntimeDirectory();
    static QString factoryCalibrationDirectory();
    static quint16 forwardingPort();
    static QString sessionDirectory();
    static QString settingsFilePath();
    static QString serverSettingsPath();

    static bool initialize(const QString &serial, const QString &driver, QString *error = nullptr);
    static bool registerHeadlessInstance(QString *error = nullptr);
    static bool switchDevice(const QString &serial, const QString &driver, QString *error = nullptr);
    static bool isDeviceProfileAvailable(const QString &serial, const QString &driver);
    // Tells copies started from now on that this one is stopping: a start that finds our
    // profile.lock waits for it (LockWaits::stoppingProfileMs) instead of being refused.
    static void announceStopping();
    // For a termination signal's handler: announces the stop as announceStopping does, using only
    // async-signal-safe calls, and makes a start still waiting for another copy give up.
    static void onTerminationSignal();
    // Where the installation's user-interface settings are, also before (or without) a
    // successful initialization; empty when no root folder is usable.
    static QString installationUiSettingsPath();
    // The settings.ini of an instrument's device profile folder, whether or not it is ours.
    static QString deviceProfileSettingsPathFor(const QString &serial, const QString &driver);

    // Called with the context mutex held: they work only on their arguments.
    static bool isUpdateInProgress(const QString &installationDirectory);
    static bool isOwnUpdateMarker(const QString &markerPath);
    static bool allocateForwardingPort(const QString &root, const QString &profileKey, quint16 *port,
                                       QString *error = nullptr);

    // Software update guard.
    static bool acquireSoftwareUpdateGuard(QString *error = nullptr);
    static void releaseSoftwareUpdateGuard();
    static QString updateAdmissionToken();
    static QString updateMarkerPath();
    static QString maintenanceLockPath();

    // SHA-256 over driver, U+0000, serial (both trimmed): 64 lower-case hexadecimal digits.
    static QString profileKeyFor(const QString &serial, const QString &driver);
    // First 32 hexadecimal digits of SHA-256 over the folder above programDirectory.
    static QString installationIdFor(const QString &programDirectory);
    // The multi-instance root; empty (with the error) when no usable folder exists.
    static QString defaultRootDirectory(QString *error = nullptr);
    // The per-user fallback below temporaryDirectory, mode 0700 and owned by this user, so that
    // nobody else can plant or remove our lock files there. Empty when that cannot be ensured.
    static QString privateFallbackDirectory(const QString &temporaryDirectory, QString *error = nullptr);

    // Removes the runtime folders under root of instances that no longer run: their instance
    // lock, in any installation, is free or stale. Folders without any lock are kept while
    // younger than the lock stale time (a copy may be between creating its folder and taking
    // its lock). keep is never removed. Returns the number of folders removed.
    static int removeStaleRuntimeFolders(const QString &root, const QString &keep);

    // Replaces the platform's data folder as the place of the multi-instance root (tests,
    // portable set-ups). An empty text restores the default.
    static void setRootDirectoryOverride(const QString &root);
    // Replaces the application's arguments for "--reboot" and the own-marker rule.
    static void setProgramArguments(const QStringList &arguments);
    static void setLockWaits(const LockWaits &waits);
    static LockWaits lockWaits();
    static QStringList programArguments();

    // Releases the update, profile and instance locks in this order and forgets the record.
    // Runs at process end; folders and the port registry stay on disk.
    static void releaseAll();
};

// The argument after the first one equal to option; empty when missing or last.
QString commandLineOptionValue(const QStringList &arguments, const QString &option);

#endif
