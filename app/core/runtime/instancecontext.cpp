/*
 * Gives a running copy of the program its identity, folders and lock files under one shared root,
 * so copies can see each other and an instrument profile has one user at a time. A process-wide
 * record behind a mutex holds the result: initialize() fills it, switchDevice() exchanges its
 * instrument part, and the accessors copy fields or build paths from it. Lock files carry the
 * ownership: coordination.lock serializes registration and the update guard within an
 * installation, profile.lock covers one instrument, and update.lock with a marker file keeps new
 * copies out during an update. A stopping copy leaves an announcement beside its profile.lock, so
 * the next start waits for it instead of being refused. Where both mutexes are held, the context
 * mutex is taken before the configuration mutex.
 */
#include "runtime/instancecontext.h"

#include "runtime/settingkey.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using LockPtr = std::unique_ptr<QLockFile>;

const QString kRebootOption = QStringLiteral("--reboot");
const QString kMarkerName = QStringLiteral("update-in-progress");
const QString kStoppingName = QStringLiteral("profile.stopping");
// Larger than any announcement we write (a pid and a host name).
constexpr qint64 kStoppingReadLimit = 1024;
// How often a waiting start looks at the holder again.
constexpr int kHolderPollMs = 20;

// What a stopping copy writes beside its profile.lock: the owner the lock file names, so an
// announcement left by an earlier owner never matches the present one.
QByteArray stoppingAnnouncement(qint64 pid, const QString &host)
{
    // Process 4711 on host lab gives "4711", a line feed, "lab" and a line feed. Both writers and
    // the comparing reader build the text here, so the format can only change for all of them at
    // once.
    return QByteArray::number(pid) + '\n' + host.toUtf8() + '\n';
}

// The announcement as a termination signal writes it: everything prepared beforehand, so the
// handler only calls open, write, close and rename. Never changed once armed.
struct SignalAnnouncement
{
    // Lies in the same folder as the target, so the closing rename replaces the announcement in
    // one step and a reader never sees half of it.
    QByteArray temporary;
    QByteArray target;
    QByteArray bytes;
    // Set by the first termination signal that finds this record; later signals then return
    // without writing again. Each newly armed record starts clear.
    std::atomic_flag written = ATOMIC_FLAG_INIT;
};

// A plain atomic pointer, because a signal handler can load one but must not wait for a mutex. It
// owns its record: whoever exchanges it has to pass the old value to retireAnnouncement().
std::atomic<SignalAnnouncement *> armedAnnouncement{nullptr};
// Set by a termination signal: a start still waiting for another copy gives up.
volatile std::sig_atomic_t terminationRequested = 0;

// A handler may still be using a disarmed record, so records are retired, never freed.
void retireAnnouncement(SignalAnnouncement *record)
{
    static QMutex retiredMutex;
    static std::vector<std::unique_ptr<SignalAnnouncement>> retired;
    if (!record)
        return;
    QMutexLocker locker(&retiredMutex);
    retired.emplace_back(record);
}

// Prepares what a termination signal writes for the profile lock just taken.
void armAnnouncement(const QLockFile &lock, const QString &profileFolder)
{
    // The owner is read back from the lock file, so the bytes equal what holderIsStopping() later
    // builds from that same file. When it cannot be read nothing is armed, and a termination
    // signal only sets terminationRequested.
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application))
        return;
    auto record = std::make_unique<SignalAnnouncement>();
    const QString target = profileFolder + QLatin1Char('/') + kStoppingName;
    record->target = QFile::encodeName(target);
    record->temporary =
        QFile::encodeName(target + QStringLiteral(".signal-%1").arg(QCoreApplication::applicationPid()));
    record->bytes = stoppingAnnouncement(pid, host);
    // The record is complete before the exchange shows it to a signal handler. The previous
    // record, or null, comes back and is retired.
    retireAnnouncement(armedAnnouncement.exchange(record.release()));
}

// What this process holds of its registration. A headless registration fills instanceId, root,
// installationDir and instanceLock but leaves initialized false. An empty deviceProfileDir means
// that no instrument is selected; profileLock is then null and forwardingPort 0.
struct ContextState
{
    bool initialized = false;
    QString deviceSerial;
    QString deviceDriver;
    QString profileKey;
    QString instanceId;
    QString root;
    QString deviceProfileDir;
    QString runtimeDir;
    QString installationDir;
    QString updateAdmissionToken;
    quint16 forwardingPort = 0;
    LockPtr instanceLock;
    LockPtr profileLock;
    LockPtr updateLock;

    // The stop announcement belongs to the profile lock: it goes first, so a stale one never
    // outlives the lock it speaks for.
    void releaseProfileLock()
    {
        // Disarmed before the file is removed, so a signal arriving later finds no record and
        // leaves no new file behind. The lock goes last: once it is free another copy may own the
        // profile, and the removal could then hit that copy's announcement.
        retireAnnouncement(armedAnnouncement.exchange(nullptr));
        if (profileLock && !deviceProfileDir.isEmpty())
            QFile::remove(deviceProfileDir + QLatin1Char('/') + kStoppingName);
        profileLock.reset();
    }

    void releaseLocks()
    {
        // The instance lock is released last, so a copy asking for the update guard still counts
        // this one as running while its other locks are being let go.
        updateLock.reset();
        releaseProfileLock();
        instanceLock.reset();
    }

    void reset()
    {
        // Comes before the fields are cleared, since releaseProfileLock() needs deviceProfileDir
        // to find the announcement.
        releaseLocks();
        initialized = false;
        deviceSerial.clear();
        deviceDriver.clear();
        profileKey.clear();
        instanceId.clear();
        root.clear();
        deviceProfileDir.clear();
        runtimeDir.clear();
        installationDir.clear();
        updateAdmissionToken.clear();
        forwardingPort = 0;
    }

    ~ContextState() { releaseLocks(); }
};

// Guards state(). The mutex is not recursive, so code that holds it reads state() directly;
// calling an accessor such as instanceId() from there would deadlock.
QMutex &contextMutex()
{
    static QMutex mutex;
    return mutex;
}

ContextState &state()
{
    static ContextState s;
    return s;
}

// Settings of the record that are not part of it: guarded separately, leaf locks only.
QMutex &configMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &rootOverride()
{
    static QString root;
    return root;
}

QStringList &argumentsOverride()
{
    static QStringList arguments;
    return arguments;
}

InstanceContext::LockWaits &configuredWaits()
{
    static InstanceContext::LockWaits waits;
    return waits;
}

// Kept apart from the list itself, so that an empty list set by setProgramArguments() still
// replaces the real command line.
bool &argumentsOverridden()
{
    static bool overridden = false;
    return overridden;
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString pathError(const QString &path, const QString &detail)
{
    return QStringLiteral("Cannot initialize instance path %1: %2")
        .arg(QDir::toNativeSeparators(path), detail);
}

bool ensureFolder(const QString &path, QString *error)
{
    if (QDir().mkpath(path))
        return true;
    setError(error, pathError(path, QStringLiteral("cannot create directory")));
    return false;
}

LockPtr makeLock(const QString &path)
{
    // Only builds the lock object. Setting the stale time here makes takeLock() and
    // heldByAnother() judge an abandoned lock file by the same age.
    LockPtr lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(InstanceContext::lockStaleTimeMs);
    return lock;
}

// Takes the lock within waitMs; null when busy.
LockPtr takeLock(const QString &path, int waitMs)
{
    // Null covers every failure to lock, a missing folder included, so the folder has to exist
    // before a null result can be read as "in use".
    LockPtr lock = makeLock(path);
    if (!lock->tryLock(waitMs))
        return nullptr;
    return lock;
}

bool probeLock(const QString &path)
{
    // The lock taken for the test is released again before the caller sees the answer. The answer
    // therefore lasts only as long as something else, such as coordination.lock, keeps other
    // copies from taking it.
    return takeLock(path, 0) != nullptr;
}

QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QString programDirectory()
{
    return QCoreApplication::applicationDirPath();
}

QString programRelativePath(const QString &relative)
{
    // With the program in /opt/tool/bin, "../session" becomes /opt/tool/session. The path is
    // worked out as text, so the folder need not exist.
    return QDir::cleanPath(QDir(programDirectory()).absoluteFilePath(relative));
}

QString joinPath(const QString &folder, const QString &name)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

// Reads the announcement only from a regular file, without following a link and without
// blocking: a FIFO or a device put in its place must not hold a start (nor make it wait).
QByteArray readStoppingAnnouncement(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before = {};
    if (::lstat(name.constData(), &before) != 0 || !S_ISREG(before.st_mode))
        return QByteArray();
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray bytes;
    struct stat opened = {};
    // Checked again on the open descriptor, because the name may have come to stand for something
    // else between lstat() and open().
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        // Room for one byte more than the limit: an oversized file then yields 1025 bytes, longer
        // than any announcement, and cannot match, while the read itself stays bounded.
        bytes.resize(int(kStoppingReadLimit) + 1);
        int filled = 0;
        while (filled < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            // A signal may interrupt the read before any byte arrives; that is no end of file, so
            // the read is repeated.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            filled += int(n);
        }
        bytes.resize(filled);
    }
    ::close(fd);
    return bytes;
}

bool holderIsStopping(const QString &profileFolder)
{
    // This object is never locked; it only reads the owner out of the lock file. With no readable
    // lock file there is no owner to compare with, and the holder counts as not stopping.
    QLockFile lock(joinPath(profileFolder, QStringLiteral("profile.lock")));
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application))
        return false;
    return readStoppingAnnouncement(joinPath(profileFolder, kStoppingName)) ==
           stoppingAnnouncement(pid, host);
}

// Whether another live copy holds the lock now; a free or stale lock is taken and let go.
bool heldByAnother(const QString &lockPath)
{
    const LockPtr lock = makeLock(lockPath);
    if (lock->tryLock(0))
        return false;
    // Other errors do not count as held. On the first start with an instrument its profile folder
    // does not exist yet, so tryLock() fails for that reason and the start goes on without
    // waiting.
    return lock->error() == QLockFile::LockFailedError;
}

// Polls the holder until it lets go, the bound runs out or a stop of our own is asked for.
// Returns whether the lock was seen free.
bool waitUntilReleased(const QString &lockPath, const std::function<bool()> &keepWaiting,
                       QDeadlineTimer deadline)
{
    // The lock is looked at before the bound, so even an expired deadline gets one look. A
    // termination signal ends the wait at the next round, at most about one poll interval later.
    while (heldByAnother(lockPath)) {
        if (terminationRequested || deadline.hasExpired() || !keepWaiting())
            return false;
        QThread::msleep(kHolderPollMs);
    }
    return true;
}

// A copy stopped and started again at once finds the old one still shutting its server down:
// the start waits for that, bounded, where it would otherwise be refused outright. The holder
// may not have announced its stop yet when we first look (its signal may not even have been
// delivered), so a held profile is watched for a short while before the start gives up on it.
void waitWhileHolderStops(const QString &profileFolder, const InstanceContext::LockWaits &waits)
{
    // A stoppingProfileMs of zero or less turns the waiting off altogether.
    const QString lockPath = joinPath(profileFolder, QStringLiteral("profile.lock"));
    if (waits.stoppingProfileMs <= 0 || !heldByAnother(lockPath))
        return;
    if (!holderIsStopping(profileFolder)) {
        qInfo().noquote()
            << "[Startup] The device profile is held by another copy; watching whether it stops";
        // A false result can mean an announcement, the end of the bound or a termination signal,
        // so the announcement is read once more to tell them apart. If the holder announces after
        // 50 ms, the looks at about 0, 20 and 40 ms find nothing, the one at about 60 ms ends this
        // watch, and the longer wait below begins.
        if (waitUntilReleased(
                lockPath, [&profileFolder] { return !holderIsStopping(profileFolder); },
                QDeadlineTimer(waits.stopAnnouncementMs)) ||
            !holderIsStopping(profileFolder))
            return;
    }
    qInfo().noquote() << "[Startup] The device profile is held by a copy that is stopping; waiting for it";
    // The result is not needed: claimDeviceProfile() takes the lock afterwards and reports a
    // profile that is still held.
    waitUntilReleased(
        lockPath, [] { return true; }, QDeadlineTimer(waits.stoppingProfileMs));
}

// An unreadable JSON text or a missing field gives an empty token. The separate opened flag tells
// that apart from a marker that could not be opened at all.
QString readMarkerToken(const QString &markerPath, bool *opened)
{
    QFile file(markerPath);
    *opened = file.open(QIODevice::ReadOnly);
    if (!*opened)
        return QString();
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.object().value(QStringLiteral("admissionToken")).toString();
}

bool writeUpdateMarker(const QString &markerPath, const QString &instanceId, const QString &token)
{
    QJsonObject object;
    object.insert(QStringLiteral("instance"), instanceId);
    // Written for information; isUpdateInProgress() judges the age by the file's modification
    // time, not by this field.
    object.insert(QStringLiteral("created"),
                  QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'")));
    object.insert(QStringLiteral("admissionToken"), token);
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QSaveFile file(markerPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write is cancelled, so an incomplete marker never takes the final name.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// The lock checks the registrations of this installation run under coordination.lock.
bool checkUpdateAdmission(const QString &installationDir, QString *error)
{
    const QString busy = QStringLiteral("Software update is in progress for this installation.");
    // Two signs are needed. The marker is a file and outlives the process that wrote it, while
    // update.lock shows a living copy that holds the guard.
    if (InstanceContext::isUpdateInProgress(installationDir)) {
        setError(error, busy);
        return false;
    }
    if (!probeLock(joinPath(installationDir, QStringLiteral("update.lock")))) {
        setError(error, busy);
        return false;
    }
    return true;
}

// The folder settings and session data belong to: the instrument's profile when one is selected,
// otherwise the folder of this run alone.
QString baseFolder(const ContextState &s)
{
    return s.deviceProfileDir.isEmpty() ? s.runtimeDir : s.deviceProfileDir;
}

void publishSettingsPaths(const ContextState &s)
{
    // Other code can read the paths as application properties. The UI settings belong to the
    // installation and not to the instrument, which is why switchDevice() renews only the first
    // property.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    app->setProperty("vnaSettingsPath", joinPath(baseFolder(s), QStringLiteral("settings.ini")));
    app->setProperty("vnaUiSettingsPath", joinPath(s.installationDir, QStringLiteral("ui-settings.ini")));
}

// One field of the record, read under the context lock.
template <typename T> T lockedField(T ContextState::*field)
{
    QMutexLocker locker(&contextMutex());
    return state().*field;
}

// `name` in the base folder once the instance is registered; before that `unregistered` beside
// the program, or nothing when that is empty.
QString basePath(const QString &name, const QString &unregistered)
{
    QMutexLocker locker(&contextMutex());
    const ContextState &s = state();
    if (!s.initialized)
        return unregistered.isEmpty() ? QString() : programRelativePath(unregistered);
    return joinPath(baseFolder(s), name);
}

struct DeviceProfile
{
    QString profileKey;
    QString folder;
    LockPtr lock;
    quint16 port = 0;
};

// Folders, exclusive lock and port of one instrument; false with the error when any is refused.
bool claimDeviceProfile(const QString &root, const QString &serial, const QString &driver, int waitMs,
                        DeviceProfile *profile, QString *error)
{
    // The folders come first because the lock file lies in one of them, and the port comes last,
    // when the profile is already ours. If the port is refused, the lock stays in *profile and is
    // released when the caller's local object goes out of scope.
    profile->profileKey = InstanceContext::profileKeyFor(serial, driver);
    profile->folder = joinPath(root, QStringLiteral("devices/") + profile->profileKey);
    if (!ensureFolder(joinPath(profile->folder, QStringLiteral("session")), error) ||
        !ensureFolder(joinPath(profile->folder, QStringLiteral("calibration")), error))
        return false;
    profile->lock = takeLock(joinPath(profile->folder, QStringLiteral("profile.lock")), waitMs);
    if (!profile->lock) {
        setError(error, QStringLiteral("The selected device profile is already in use."));
        return false;
    }
    return InstanceContext::allocateForwardingPort(root, profile->profileKey, &profile->port, error);
}

bool computeRoot(QString *root, QString *error)
{
    *root = InstanceContext::defaultRootDirectory(error);
    return !root->isEmpty();
}

} // namespace

// Takes whatever follows the first occurrence, even if that looks like another option. For "--a x
// --b", option "--a" gives "x" and "--b" gives an empty text, as nothing follows it.
QString commandLineOptionValue(const QStringList &arguments, const QString &option)
{
    const int index = arguments.indexOf(option);
    if (index < 0 || index + 1 >= arguments.size())
        return QString();
    return arguments.at(index + 1);
}

// ---- configuration of the record ----

void InstanceContext::setRootDirectoryOverride(const QString &root)
{
    QMutexLocker locker(&configMutex());
    rootOverride() = root;
}

void InstanceContext::setProgramArguments(const QStringList &arguments)
{
    QMutexLocker locker(&configMutex());
    argumentsOverride() = arguments;
    argumentsOverridden() = true;
}

void InstanceContext::setLockWaits(const LockWaits &waits)
{
    QMutexLocker locker(&configMutex());
    configuredWaits() = waits;
}

InstanceContext::LockWaits InstanceContext::lockWaits()
{
    QMutexLocker locker(&configMutex());
    return configuredWaits();
}

QStringList InstanceContext::programArguments()
{
    {
        QMutexLocker locker(&configMutex());
        if (argumentsOverridden())
            return argumentsOverride();
    }
    return QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
}

QString InstanceContext::profileKeyFor(const QString &serial, const QString &driver)
{
    // The zero byte separates the two names: driver "ab" with serial "c" and driver "a" with
    // serial "bc" would otherwise hash alike. Outer blanks do not matter, upper and lower case do.
    // The key names the profile folder, so changing this computation would detach existing
    // profiles from their instruments.
    QByteArray bytes = driver.trimmed().toUtf8();
    bytes.append('\0');
    bytes.append(serial.trimmed().toUtf8());
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString InstanceContext::installationIdFor(const QString &programDirectory)
{
    // The id comes from the folder above the program's own. Its canonical form resolves links, so
    // two routes to one installation agree; for a path that does not exist that form is empty and
    // the absolute path serves instead.
    const QFileInfo above(QDir(programDirectory).filePath(QStringLiteral("..")));
    QString path = above.canonicalFilePath();
    if (path.isEmpty())
        path = above.absoluteFilePath();
    // Lower case makes different spellings of one path agree: /opt/Tool and /opt/tool give the
    // same id. The first 32 of the 64 hex digits are kept.
    path = QDir::cleanPath(path.toLower());
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest.left(32));
}

QString InstanceContext::privateFallbackDirectory(const QString &temporaryDirectory, QString *error)
{
#ifdef Q_OS_UNIX
    // A shared temporary folder is writable by everyone: a fixed name there could be created
    // in advance by another user, who would then own our lock files.
    const QString folder = joinPath(temporaryDirectory, QStringLiteral("Lumetra-%1").arg(geteuid()));
    const QByteArray native = QFile::encodeName(folder);
    // An existing entry is accepted for now, since it may be the folder of an earlier run; the
    // checks below decide whether it is used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        setError(error, pathError(folder, QStringLiteral("cannot create directory")));
        return QString();
    }
    struct stat info
    {
    };
    // lstat() does not follow links, so a link to a folder is refused here, as are a plain file
    // and a folder of another user.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        setError(error, pathError(folder, QStringLiteral("cannot create directory")));
        return QString();
    }
    // The folder is ours but may have been made with wider access; any right for group or others
    // is taken away before lock files go in.
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        setError(error, pathError(folder, QStringLiteral("cannot create directory")));
        return QString();
    }
    return folder;
#else
    const QString folder = joinPath(temporaryDirectory, QStringLiteral("Lumetra"));
    if (!ensureFolder(folder, error))
        return QString();
    return folder;
#endif
}

QString InstanceContext::defaultRootDirectory(QString *error)
{
    QString base;
    {
        QMutexLocker locker(&configMutex());
        base = rootOverride();
    }
    // The order is override, local application data, private folder below the temporary one. Only
    // the last is created here; for the others just the path is returned, and callers make the
    // folders they need.
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty()) {
        base = privateFallbackDirectory(QDir::tempPath(), error);
        if (base.isEmpty())
            return QString();
    }
    return joinPath(base, QStringLiteral("multi-instance"));
}

// ---- accessors ----

bool InstanceContext::isInitialized()
{
    return lockedField(&ContextState::initialized);
}

QString InstanceContext::deviceSerial()
{
    return lockedField(&ContextState::deviceSerial);
}

QString InstanceContext::deviceDriver()
{
    return lockedField(&ContextState::deviceDriver);
}

bool InstanceContext::hasDeviceSelection()
{
    // Both fields are read under a single lock, so a switch or release cannot fall between the two
    // tests.
    QMutexLocker locker(&contextMutex());
    return state().initialized && !state().deviceSerial.isEmpty();
}

QString InstanceContext::profileKey()
{
    return lockedField(&ContextState::profileKey);
}

QString InstanceContext::instanceId()
{
    return lockedField(&ContextState::instanceId);
}

QString InstanceContext::rootDirectory()
{
    return lockedField(&ContextState::root);
}

QString InstanceContext::deviceProfileDirectory()
{
    return lockedField(&ContextState::deviceProfileDir);
}

QString InstanceContext::installationDirectory()
{
    return lockedField(&ContextState::installationDir);
}

QString InstanceContext::instanceRuntimeDirectory()
{
    return lockedField(&ContextState::runtimeDir);
}

QString InstanceContext::factoryCalibrationDirectory()
{
    // Stays in the folder of this run even when an instrument is selected, unlike the paths built
    // by basePath().
    QMutexLocker locker(&contextMutex());
    const ContextState &s = state();
    if (!s.initialized || s.runtimeDir.isEmpty())
        return QString();
    return joinPath(s.runtimeDir, QStringLiteral("factory-calibration"));
}

quint16 InstanceContext::forwardingPort()
{
    // Zero as long as no instrument profile is claimed.
    return lockedField(&ContextState::forwardingPort);
}

QString InstanceContext::sessionDirectory()
{
    return basePath(QStringLiteral("session"), QStringLiteral("../session"));
}

QString InstanceContext::settingsFilePath()
{
    return basePath(QStringLiteral("settings.ini"), QStringLiteral("../configuration/settings.ini"));
}

QString InstanceContext::serverSettingsPath()
{
    return basePath(QStringLiteral("server-settings.ini"), QString());
}

// ---- registration and device selection ----

bool InstanceContext::initialize(const QString &serialIn, const QString &driverIn, QString *error)
{
    // Everything is gathered in local variables and the record is written only after the last step
    // that can fail. An early return therefore leaves the record untouched and drops the locks
    // taken so far; folders already created stay on disk.
    QMutexLocker locker(&contextMutex());
    setError(error, QString());
    const QString serial = serialIn.trimmed();
    const QString driver = driverIn.trimmed();
    // True when exactly one of the two is empty. Both empty is valid and starts without an
    // instrument.
    if (serial.isEmpty() != driver.isEmpty()) {
        setError(error, QStringLiteral("Device serial and driver must be supplied together."));
        return false;
    }
    ContextState &s = state();
    // Repeating the call with the same instrument succeeds without doing anything; changing the
    // instrument is the task of switchDevice().
    if (s.initialized) {
        if (serial == s.deviceSerial && driver == s.deviceDriver)
            return true;
        setError(error, QStringLiteral("Instance context has already been initialized."));
        return false;
    }

    QString root;
    if (!computeRoot(&root, error))
        return false;
    // New for every start, so the runtime folder and the instance lock of one run are not shared
    // with another.
    const QString instanceId = newUuidText();
    const QString runtimeDir = joinPath(root, QStringLiteral("runtime/") + instanceId);
    const QString installationDir =
        joinPath(root, QStringLiteral("installations/") + installationIdFor(programDirectory()));

    if (!ensureFolder(runtimeDir, error) ||
        !ensureFolder(joinPath(installationDir, QStringLiteral("instances")), error))
        return false;

    // Before the coordination lock: other starts need not wait while this one does.
    if (!serial.isEmpty())
        waitWhileHolderStops(joinPath(root, QStringLiteral("devices/") + profileKeyFor(serial, driver)),
                             lockWaits());

    // Held until the function returns. It keeps a copy from taking the update guard between the
    // admission check and the registration of the instance lock, where it would not yet see this
    // start.
    const LockPtr coordination =
        takeLock(joinPath(installationDir, QStringLiteral("coordination.lock")), lockWaits().coordinationMs);
    if (!coordination) {
        setError(error, QStringLiteral("Another instance is changing the installation state."));
        return false;
    }
    if (!checkUpdateAdmission(installationDir, error))
        return false;

    LockPtr instanceLock =
        takeLock(joinPath(installationDir, QStringLiteral("instances/%1.lock").arg(instanceId)), 0);
    if (!instanceLock) {
        setError(error, QStringLiteral("Cannot register this application instance."));
        return false;
    }

    // Each start adds a runtime folder with its logs; those of copies gone are cleared here,
    // under the coordination lock, so two starting copies do not race for the same folder.
    removeStaleRuntimeFolders(root, instanceId);

    DeviceProfile profile;
    if (serial.isEmpty()) {
        if (!ensureFolder(joinPath(runtimeDir, QStringLiteral("session")), error) ||
            !ensureFolder(joinPath(runtimeDir, QStringLiteral("calibration")), error))
            return false;
    } else {
        // A restart with the reboot option may overlap the copy it replaces, so it waits for the
        // profile lock; any other start tries once.
        const int waitMs = programArguments().contains(kRebootOption) ? lockWaits().rebootProfileMs : 0;
        if (!claimDeviceProfile(root, serial, driver, waitMs, &profile, error))
            return false;
    }

    if (!ensureFolder(joinPath(runtimeDir, QStringLiteral("logs")), error) ||
        !ensureFolder(joinPath(runtimeDir, QStringLiteral("temp")), error))
        return false;

    // Nothing below can fail, so the record changes from empty to complete in one go under the
    // context mutex. If a headless registration came before, its instance lock is released when
    // the new one is moved in.
    s.initialized = true;
    s.deviceSerial = serial;
    s.deviceDriver = driver;
    s.profileKey = profile.profileKey;
    s.instanceId = instanceId;
    s.root = root;
    s.deviceProfileDir = profile.folder;
    s.runtimeDir = runtimeDir;
    s.installationDir = installationDir;
    s.forwardingPort = profile.port;
    s.instanceLock = std::move(instanceLock);
    s.profileLock = std::move(profile.lock);
    if (s.profileLock)
        armAnnouncement(*s.profileLock, s.deviceProfileDir);
    publishSettingsPaths(s);
    return true;
}

int InstanceContext::removeStaleRuntimeFolders(const QString &root, const QString &keep)
{
    const QDir runtime(joinPath(root, QStringLiteral("runtime")));
    const QStringList installations =
        QDir(joinPath(root, QStringLiteral("installations"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    int removed = 0;
    for (const QString &id : runtime.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Names that are no UUID were not made by initialize() and are left alone.
        if (id == keep || QUuid(id).isNull())
            continue;
        QStringList lockPaths;
        // The runtime folder is shared by all installations below this root, so the lock of an
        // instance may lie under any of them.
        for (const QString &installation : installations) {
            const QString path =
                joinPath(root, QStringLiteral("installations/%1/instances/%2.lock").arg(installation, id));
            if (QFileInfo::exists(path))
                lockPaths << path;
        }
        // initialize() creates its runtime folder before it takes the instance lock and may wait
        // in between. A young folder without a lock can thus belong to a copy still starting, and
        // is spared until its last change is lockStaleTimeMs old.
        if (lockPaths.isEmpty()) {
            const QDateTime modified = QFileInfo(runtime.absoluteFilePath(id)).lastModified();
            if (modified.msecsTo(QDateTime::currentDateTime()) < lockStaleTimeMs)
                continue;
        }
        // tryLock takes over a lock whose owner died; a living owner keeps it.
        std::vector<LockPtr> taken;
        bool running = false;
        for (const QString &path : qAsConst(lockPaths)) {
            LockPtr lock = takeLock(path, 0);
            if (!lock) {
                running = true;
                break;
            }
            taken.push_back(std::move(lock));
        }
        // Locks taken before the busy one are let go as the vector leaves this round of the loop.
        if (running)
            continue;
        if (QDir(runtime.absoluteFilePath(id)).removeRecursively()) {
            ++removed;
            qInfo().noquote() << "[Startup] Removed runtime folder of an ended instance:" << id;
        }
        // Kept until the folder is gone, then released before the lock files are deleted, since a
        // held QLockFile keeps its file open.
        for (LockPtr &lock : taken) {
            lock->unlock();
            lock.reset();
        }
        for (const QString &path : qAsConst(lockPaths))
            QFile::remove(path);
    }
    return removed;
}

bool InstanceContext::registerHeadlessInstance(QString *error)
{
    QMutexLocker locker(&contextMutex());
    setError(error, QString());
    ContextState &s = state();
    // Also true after a full initialize(), whose registration already covers this one.
    if (s.instanceLock)
        return true;

    QString root;
    if (!computeRoot(&root, error))
        return false;
    const QString installationDir =
        joinPath(root, QStringLiteral("installations/") + installationIdFor(programDirectory()));
    if (!ensureFolder(joinPath(installationDir, QStringLiteral("instances")), error))
        return false;

    const LockPtr coordination =
        takeLock(joinPath(installationDir, QStringLiteral("coordination.lock")), lockWaits().coordinationMs);
    if (!coordination) {
        setError(error, QStringLiteral("Another instance is changing the installation state."));
        return false;
    }
    if (!checkUpdateAdmission(installationDir, error))
        return false;

    const QString instanceId = newUuidText();
    LockPtr instanceLock =
        takeLock(joinPath(installationDir, QStringLiteral("instances/%1.lock").arg(instanceId)), 0);
    if (!instanceLock) {
        setError(error, QStringLiteral("Cannot register this application instance."));
        return false;
    }
    // initialized stays false, so basePath() goes on giving the paths beside the program, and a
    // later initialize() can still register in full.
    s.instanceId = instanceId;
    s.root = root;
    s.installationDir = installationDir;
    s.instanceLock = std::move(instanceLock);
    return true;
}

bool InstanceContext::switchDevice(const QString &serialIn, const QString &driverIn, QString *error)
{
    QMutexLocker locker(&contextMutex());
    setError(error, QString());
    const QString serial = serialIn.trimmed();
    const QString driver = driverIn.trimmed();
    ContextState &s = state();
    // Refused while this copy holds the update guard, so the context does not change in the middle
    // of an update.
    if (!s.initialized || serial.isEmpty() != driver.isEmpty() || s.updateLock) {
        setError(error, QStringLiteral("Cannot change the device context in the current state."));
        return false;
    }
    if (serial == s.deviceSerial && driver == s.deviceDriver)
        return true;

    // The new instrument is claimed before the old one is given up, so a refusal leaves the
    // present profile, its lock and its port as they were. With both names empty the profile stays
    // blank, which deselects the instrument.
    DeviceProfile profile;
    if (!serial.isEmpty() && !claimDeviceProfile(s.root, serial, driver, 0, &profile, error))
        return false;

    // Has to run before deviceProfileDir changes, because it deletes the announcement in the
    // folder that field names.
    s.releaseProfileLock(); // frees the previous instrument at once
    s.deviceSerial = serial;
    s.deviceDriver = driver;
    s.profileKey = profile.profileKey;
    s.deviceProfileDir = profile.folder;
    s.forwardingPort = profile.port;
    s.profileLock = std::move(profile.lock);
    if (s.profileLock)
        armAnnouncement(*s.profileLock, s.deviceProfileDir);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->setProperty("vnaSettingsPath", joinPath(baseFolder(s), QStringLiteral("settings.ini")));
    return true;
}

void InstanceContext::announceStopping()
{
    QMutexLocker locker(&contextMutex());
    const ContextState &s = state();
    // Without an instrument no other start is waiting for a profile, so there is nothing to
    // announce.
    if (!s.profileLock || s.deviceProfileDir.isEmpty())
        return;
    qint64 pid = 0;
    QString host;
    QString application;
    if (!s.profileLock->getLockInfo(&pid, &host, &application))
        return;
    // The profile lock stays held here; the announcement only tells a waiting start that it will
    // become free. The save file keeps a polling reader from seeing a partial text.
    QSaveFile file(joinPath(s.deviceProfileDir, kStoppingName));
    if (file.open(QIODevice::WriteOnly))
        file.write(stoppingAnnouncement(pid, host));
    // A failed open ends here too, as commit() then returns false, so this one warning covers
    // opening and writing.
    if (!file.commit())
        qWarning().noquote() << "[Startup] Cannot announce the stop beside the device profile lock:"
                             << file.errorString();
}

void InstanceContext::onTerminationSignal()
{
    // Set even when no record is armed: a start still waiting for another copy has no profile lock
    // yet, and this flag is what ends its wait.
    terminationRequested = 1;
    SignalAnnouncement *record = armedAnnouncement.load();
    if (!record || record->written.test_and_set())
        return;
    // The calls below may change errno, and the interrupted code may be about to read it.
    const int savedErrno = errno;
    // constData() does not copy the array, where data() could allocate memory, which a signal
    // handler must not do.
    const int fd =
        ::open(record->temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const ssize_t written = ::write(fd, record->bytes.constData(), size_t(record->bytes.size()));
        ::close(fd);
        // Only a complete text gets the final name; after a short write the temporary file is
        // removed and the stop goes unannounced.
        if (written == ssize_t(record->bytes.size()))
            ::rename(record->temporary.constData(), record->target.constData());
        else
            ::unlink(record->temporary.constData());
    }
    errno = savedErrno;
}

QString InstanceContext::installationUiSettingsPath()
{
    QMutexLocker locker(&contextMutex());
    // Worked out from the default root and the program folder and not from the record, so the path
    // is available before registration.
    const QString root = defaultRootDirectory();
    if (root.isEmpty())
        return QString();
    return joinPath(
        root, QStringLiteral("installations/%1/ui-settings.ini").arg(installationIdFor(programDirectory())));
}

QString InstanceContext::deviceProfileSettingsPathFor(const QString &serial, const QString &driver)
{
    QMutexLocker locker(&contextMutex());
    // Names the settings of any instrument without claiming its profile, and works without
    // registration as well.
    const QString root = defaultRootDirectory();
    if (root.isEmpty())
        return QString();
    return joinPath(root, QStringLiteral("devices/%1/settings.ini").arg(profileKeyFor(serial, driver)));
}

bool InstanceContext::isDeviceProfileAvailable(const QString &serialIn, const QString &driverIn)
{
    QMutexLocker locker(&contextMutex());
    const QString serial = serialIn.trimmed();
    const QString driver = driverIn.trimmed();
    const ContextState &s = state();
    if (!s.initialized || serial.isEmpty() || driver.isEmpty())
        return false;
    // Our own profile counts as available; probing its lock would report it as busy, because this
    // process holds it.
    if (serial == s.deviceSerial && driver == s.deviceDriver)
        return true;
    const QString lockPath =
        joinPath(s.root, QStringLiteral("devices/%1/profile.lock").arg(profileKeyFor(serial, driver)));
    // An instrument never used before may have no profile folder yet. Taking the lock would fail
    // there and make a free instrument look occupied.
    if (!QFileInfo::exists(lockPath))
        return true;
    return probeLock(lockPath);
}

// ---- update check ----

bool InstanceContext::isUpdateInProgress(const QString &installationDirectory)
{
    const QString markerPath = joinPath(installationDirectory, kMarkerName);
    const QFileInfo marker(markerPath);
    if (!marker.exists())
        return false;
    // Tested before the maintenance lock, so a start that presents the marker's own token is
    // admitted even while that lock is held.
    if (isOwnUpdateMarker(markerPath))
        return false;
    // A held maintenance.lock means the work is still going on, however old the marker is.
    if (!probeLock(joinPath(installationDirectory, QStringLiteral("maintenance.lock"))))
        return true;
    // The age only matters once nobody holds the maintenance lock: an old marker is then removed
    // as a leftover and no longer blocks starts. A modification time in the future gives a
    // negative age, and the marker stays in force.
    const qint64 age = marker.lastModified().toUTC().msecsTo(QDateTime::currentDateTimeUtc());
    if (age > updateMarkerMaxAgeMs) {
        QFile::remove(markerPath);
        return false;
    }
    return true;
}

bool InstanceContext::isOwnUpdateMarker(const QString &markerPath)
{
    // Three things must agree: the completion option, the path of the marker and the token stored
    // in it. The marker is read only after the first two match.
    const QStringList arguments = programArguments();
    if (!arguments.contains(QStringLiteral("--UpdateCompleted")))
        return false;
    const QString namedMarker = commandLineOptionValue(arguments, QStringLiteral("--update-marker"));
    if (namedMarker.isEmpty() || QDir::cleanPath(namedMarker) != QDir::cleanPath(markerPath))
        return false;
    bool opened = false;
    const QString markerToken = readMarkerToken(markerPath, &opened);
    if (!opened)
        return false;
    const QString token = commandLineOptionValue(arguments, QStringLiteral("--update-admission-token"));
    // The test for an empty token matters, as a marker without a token would otherwise match a
    // command line without one.
    return !token.isEmpty() && token == markerToken;
}

// ---- forwarding ports ----

bool InstanceContext::allocateForwardingPort(const QString &root, const QString &profileKey, quint16 *port,
                                             QString *error)
{
    const QString registryPath = joinPath(root, QStringLiteral("forwarding-ports.ini"));
    // The registry is shared by all installations below the root, so coordination.lock, which
    // covers just one of them, is not enough. This lock spans reading, choosing and saving, so two
    // copies cannot pick the same port.
    const LockPtr lock =
        takeLock(registryPath + QStringLiteral(".allocation.lock"), lockWaits().portAllocationMs);
    if (!lock) {
        setError(error, pathError(registryPath, QStringLiteral("port allocation lock is busy")));
        return false;
    }

    SettingsFile registry(registryPath);
    const QString ownKey = QStringLiteral("Devices/%1").arg(profileKey);
    bool ownValid = false;
    const uint ownValue = registry.value(ownKey).toUInt(&ownValid);
    std::set<uint> used;
    const QStringList keys = registry.allKeys();
    for (const QString &key : keys) {
        // Left out of the used ports, since the instrument's own entry would otherwise rule out
        // its reuse.
        if (key == ownKey)
            continue;
        bool ok = false;
        const uint value = registry.value(key).toUInt(&ok);
        if (ok)
            used.insert(value);
    }
    // Tested before a port is chosen: an unreadable registry would show no used ports, and one
    // could be given out twice.
    if (registry.status() != QSettings::NoError) {
        setError(error, pathError(registryPath, QStringLiteral("port registry is invalid")));
        return false;
    }

    // An instrument keeps its port from start to start. An entry that is out of range or also
    // listed for another instrument is replaced by the search below.
    if (ownValid && ownValue >= firstForwardingPort && ownValue <= lastForwardingPort &&
        used.count(ownValue) == 0) {
        *port = quint16(ownValue);
        return true;
    }

    constexpr uint portCount = lastForwardingPort - firstForwardingPort + 1;
    bool seedOk = false;
    // The first eight hex digits of the key choose where the search begins, which spreads
    // instruments over the range. A key starting "0000012d" gives 301; with, say, 100 ports the
    // offset is 1 and firstForwardingPort + 1 is tried first.
    const uint seed = profileKey.left(8).toUInt(&seedOk, 16);
    // Reduce the seed first: wrapping (seed + i) at 2^32 would jump within the range and skip
    // free ports near the end of the probe.
    const uint offset = seedOk ? seed % portCount : 0;
    uint candidate = 0;
    bool found = false;
    // Exactly one round over the range. With 100 ports and offset 98 the order is 98, 99, 0, 1 and
    // so on up to 97, each added to firstForwardingPort.
    for (uint i = 0; i < portCount; ++i) {
        candidate = (offset + i) % portCount + firstForwardingPort;
        if (used.count(candidate) == 0) {
            found = true;
            break;
        }
    }
    if (!found) {
        setError(error, pathError(registryPath, QStringLiteral("no forwarding port is available")));
        return false;
    }

    registry.setValue(ownKey, candidate);
    // Saved while the allocation lock is still held, so the next copy reads this entry. The port
    // is handed out only after the status shows no error.
    registry.sync();
    if (registry.status() != QSettings::NoError) {
        setError(error, pathError(registryPath, QStringLiteral("cannot persist port allocation")));
        return false;
    }
    *port = quint16(candidate);
    return true;
}

// ---- software update guard ----

bool InstanceContext::acquireSoftwareUpdateGuard(QString *error)
{
    QMutexLocker locker(&contextMutex());
    setError(error, QString());
    ContextState &s = state();
    if (!s.initialized) {
        setError(error, QStringLiteral("Instance context is not initialized."));
        return false;
    }
    // Asking again while the guard is held succeeds and keeps the existing token.
    if (s.updateLock)
        return true;

    // Keeps new copies from registering while the instances are counted and the marker is written.
    const LockPtr coordination = takeLock(joinPath(s.installationDir, QStringLiteral("coordination.lock")),
                                          lockWaits().coordinationMs);
    if (!coordination) {
        setError(error, QStringLiteral("Another instance is changing the installation state."));
        return false;
    }
    const QString markerPath = joinPath(s.installationDir, kMarkerName);
    if (QFileInfo::exists(markerPath)) {
        // Called for its side effect of removing an outdated marker. Its result does not help
        // here, because a marker of our own also counts as "not in progress" while the file
        // remains; the file itself is looked at again instead.
        isUpdateInProgress(s.installationDir);
        if (QFileInfo::exists(markerPath)) {
            setError(error, QStringLiteral("A previous software update is still completing."));
            return false;
        }
    }
    LockPtr updateLock = takeLock(joinPath(s.installationDir, QStringLiteral("update.lock")), 0);
    if (!updateLock) {
        setError(error, QStringLiteral("Another software update is already in progress."));
        return false;
    }

    const QDir instances(joinPath(s.installationDir, QStringLiteral("instances")));
    const QString ownLockName = QStringLiteral("%1.lock").arg(s.instanceId);
    const QStringList lockNames =
        instances.entryList({QStringLiteral("*.lock")}, QDir::Files, QDir::Unsorted);
    for (const QString &name : lockNames) {
        // Our own lock is held by this process, so probing it would report another running
        // instance.
        if (name == ownLockName)
            continue;
        const QString path = instances.filePath(name);
        if (!probeLock(path)) {
            setError(error,
                     QStringLiteral("Another application instance from this installation is still running."));
            return false; // the update lock is released on the way out
        }
        QFile::remove(path); // its instance is gone
    }

    const QString token = newUuidText();
    // Stored together with the marker and cleared if that fails. A set token with updateLock held
    // is what releaseSoftwareUpdateGuard() requires.
    s.updateAdmissionToken = token;
    if (!writeUpdateMarker(markerPath, s.instanceId, token)) {
        s.updateAdmissionToken.clear();
        setError(error, QStringLiteral("Cannot create the software update guard."));
        return false;
    }
    // Moving the lock into the record is the last step; on every earlier return the local lock
    // object releases it.
    s.updateLock = std::move(updateLock);
    return true;
}

void InstanceContext::releaseSoftwareUpdateGuard()
{
    QMutexLocker locker(&contextMutex());
    ContextState &s = state();
    if (!s.updateLock || s.updateAdmissionToken.isEmpty())
        return;
    const QString markerPath = joinPath(s.installationDir, kMarkerName);
    bool opened = false;
    // The read runs first and sets opened, which the right side of && then tests.
    const bool matches = readMarkerToken(markerPath, &opened) == s.updateAdmissionToken && opened;
    const bool maintenanceFree = probeLock(joinPath(s.installationDir, QStringLiteral("maintenance.lock")));
    // The marker stays when it carries another token or when maintenance.lock is held. In the
    // second case new starts remain refused although update.lock is released below.
    if (matches && maintenanceFree)
        QFile::remove(markerPath);
    s.updateLock.reset();
    s.updateAdmissionToken.clear();
}

QString InstanceContext::updateAdmissionToken()
{
    QMutexLocker locker(&contextMutex());
    return state().updateAdmissionToken;
}

QString InstanceContext::updateMarkerPath()
{
    QMutexLocker locker(&contextMutex());
    const QString folder = state().installationDir;
    // Empty until a registration, headless or full, has set the installation folder.
    return folder.isEmpty() ? QString() : joinPath(folder, kMarkerName);
}

QString InstanceContext::maintenanceLockPath()
{
    QMutexLocker locker(&contextMutex());
    const QString folder = state().installationDir;
    return folder.isEmpty() ? QString() : joinPath(folder, QStringLiteral("maintenance.lock"));
}

void InstanceContext::releaseAll()
{
    QMutexLocker locker(&contextMutex());
    ContextState &s = state();
    // Gives back every lock and empties the record, after which initialize() can register anew.
    // The root override, the argument list and the lock waits are not part of the record and stay
    // in force.
    s.reset();
    if (QCoreApplication *app = QCoreApplication::instance()) {
        // An invalid QVariant removes the dynamic property, so no path of the released profile
        // stays published.
        app->setProperty("vnaSettingsPath", QVariant());
        app->setProperty("vnaUiSettingsPath", QVariant());
    }
}
