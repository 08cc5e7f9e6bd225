/*
 * Checks how one process claims an instrument profile, an installation and a forwarding port
 * through lock files, and what it reports when another process has them. InstanceContext keeps its
 * state for the whole process, so each test points it at a fresh temporary folder first and
 * releases its locks afterwards, before that folder goes. Rival owners are either lock files
 * written by hand or real processes: this executable started as a holder, or a second copy run to
 * its end. The timing tests let the start's own log messages drive the holder through cue files,
 * so they don't depend on sleeps.
 */
#include "runtime/instancecontext.h"
#include "runtimetesthelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// These paths are globals because qInstallMessageHandler() takes a plain function pointer, so the
// handler lambdas cannot capture anything. A test must set them before it installs its handler.
QString leaveSignal;
// Files a "cued" holder reacts to, written when the start logs what it waits for.
QString watchingCue;
QString stoppingCue;
}

// A slot ending in _data supplies rows for the slot of the same name, and init() and cleanup() run
// around every row, so no lock or setting carries over from one row to the next.
class InstanceContextTest : public QObject
{
    Q_OBJECT

private:
    // Holders and second copies get this path as an argument and so work on the same lock files as
    // the test. It has to outlive them.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString root() const { return m_dir->path() + QStringLiteral("/multi-instance"); }
    // The key is derived from serial and driver together, so the same serial with another driver
    // is a different profile. Pass the serial trimmed, as the context does before it uses one.
    QString profileLockPath(const QString &serial, const QString &driver) const
    {
        return root() +
               QStringLiteral("/devices/%1/profile.lock").arg(InstanceContext::profileKeyFor(serial, driver));
    }
    QString registryPath() const { return root() + QStringLiteral("/forwarding-ports.ini"); }
    // Replaces nothing that is already there: entries are merged into the file. The sync() puts
    // them on disk, so that a caller can read the raw bytes right after this returns.
    void writeRegistry(const QMap<QString, QString> &entries)
    {
        QDir().mkpath(root());
        QSettings registry(registryPath(), QSettings::IniFormat);
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            registry.setValue(QStringLiteral("Devices/") + it.key(), it.value());
        registry.sync();
    }

    // Starts this executable as a holder of the instrument in the given mode; it has the
    // profile once this returns true.
    bool startHolder(QProcess &holder, const QString &serial, const QString &driver, const QString &mode)
    {
        // The holder's log goes straight to the test's stderr, which keeps stdout free for the
        // one-line "held" handshake.
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--holder"), m_dir->path(), serial, driver, mode});
        if (!holder.waitForStarted(30000))
            return false;
        // The line may arrive in pieces, so output is collected until a newline shows up. If the
        // holder exits or stays silent for 60 seconds, the loop ends and the comparison below
        // fails.
        QByteArray said;
        while (!said.contains('\n') && holder.waitForReadyRead(60000))
            said += holder.readAll();
        return said.trimmed() == "held";
    }
    // Closing the write channel gives the holder end-of-file on its stdin, which asks it to leave
    // by itself. Only one that is still there after 30 seconds is killed, and the last wait
    // collects that exit.
    static void endHolder(QProcess &holder)
    {
        holder.closeWriteChannel();
        if (!holder.waitForFinished(30000))
            holder.kill();
        holder.waitForFinished(5000);
    }
    // What the holder of the instrument announces when it stops.
    QByteArray announcementOfHolder(const QString &serial, const QString &driver) const
    {
        // The QLockFile is used only to read the owner out of the file; it never tries to take the
        // lock. For process 4321 on host "lab" the result is "4321\nlab\n".
        QLockFile lock(profileLockPath(serial, driver));
        qint64 pid = 0;
        QString host;
        QString application;
        // Empty means that no owner could be read, for example because the lock file is gone.
        // Callers should check for it, or they would compare against nothing.
        if (!lock.getLockInfo(&pid, &host, &application))
            return QByteArray();
        return QByteArray::number(pid) + '\n' + host.toUtf8() + '\n';
    }

private slots:
    void init()
    {
        // A new folder for every row means that no lock, marker or port registry of an earlier row
        // can decide the outcome of this one.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        InstanceContext::setRootDirectoryOverride(m_dir->path());
        // Resets what ownUpdateMarker() puts here. With its update options left in place, a later
        // test could take a foreign marker for its own.
        InstanceContext::setProgramArguments({QStringLiteral("Lumetra")});
    }

    // The order matters: the locks are released while the override still points at their folder,
    // and the folder is deleted last. The default waits come back too, since several tests shorten
    // or stretch them.
    void cleanup()
    {
        InstanceContext::setLockWaits(InstanceContext::LockWaits());
        InstanceContext::releaseAll();
        InstanceContext::setRootDirectoryOverride(QString());
        m_dir.reset();
    }

    void secondCopyOfTheSameDeviceIsRefused()
    {
        QString error;
        // The blanks around the serial are deliberate. The lock must appear under the key of the
        // trimmed "SN-1", and deviceSerial() must return it without them.
        QVERIFY2(InstanceContext::initialize(QStringLiteral(" SN-1 "), QStringLiteral("tcp"), &error),
                 qPrintable(error));
        QVERIFY(QFileInfo::exists(profileLockPath(QStringLiteral("SN-1"), QStringLiteral("tcp"))));
        QCOMPARE(InstanceContext::deviceSerial(), QStringLiteral("SN-1"));
        // The settings path is also published as a property of the application object, and it has
        // to follow the selected device.
        QCOMPARE(QCoreApplication::instance()->property("vnaSettingsPath").toString(),
                 InstanceContext::deviceProfileDirectory() + QStringLiteral("/settings.ini"));

        const RuntimeTest::SecondCopyResult same =
            RuntimeTest::runSecondCopy(m_dir->path(), QStringLiteral("SN-1"), QStringLiteral("tcp"));
        QCOMPARE(same.output, QStringLiteral("The selected device profile is already in use."));
        QCOMPARE(same.exitCode, 1);

        // A different serial shows that the refusal above belongs to the instrument and not to the
        // installation: two copies may run side by side on two instruments.
        const RuntimeTest::SecondCopyResult other =
            RuntimeTest::runSecondCopy(m_dir->path(), QStringLiteral("SN-2"), QStringLiteral("tcp"));
        QCOMPARE(other.output, QStringLiteral("ok"));
        QCOMPARE(other.exitCode, 0);
        // The second copy has ended, so its instrument is free again; ours stays locked.
        QVERIFY(InstanceContext::isDeviceProfileAvailable(QStringLiteral("SN-2"), QStringLiteral("tcp")));
        QVERIFY(QFileInfo::exists(profileLockPath(QStringLiteral("SN-1"), QStringLiteral("tcp"))));
    }

    void heldProfileLock_data()
    {
        // The lock file is made by hand from the owner bytes and an age. The lock may be taken
        // over when its owner is dead or when the file is too old, and either reason is enough
        // alone.
        QTest::addColumn<QByteArray>("owner");
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("taken");
        QTest::newRow("live copy") << RuntimeTest::liveLockBytes() << qint64(0) << false;
        QTest::newRow("live copy within stale time")
            << RuntimeTest::liveLockBytes() << qint64(20000) << false;
        // Together with the 20000 ms row this brackets the stale time: a live owner keeps the lock
        // at 20 seconds and loses it at 31.
        QTest::newRow("older than stale time") << RuntimeTest::liveLockBytes() << qint64(31000) << true;
        // Age 0 makes the dead owner the only possible reason for the takeover.
        QTest::newRow("owner gone") << RuntimeTest::deadLockBytes() << qint64(0) << true;
    }

    void heldProfileLock()
    {
        QFETCH(QByteArray, owner);
        QFETCH(qint64, ageMs);
        QFETCH(bool, taken);
        // An empty owner would produce a lock file that names nobody, and the rows would no longer
        // test what their names say.
        QVERIFY(!owner.isEmpty());
        const QString lockPath = profileLockPath(QStringLiteral("SN-7"), QStringLiteral("usb"));
        QVERIFY(QDir().mkpath(QFileInfo(lockPath).absolutePath()));
        QVERIFY(RuntimeTest::writeFile(lockPath, owner));
        // Ageing comes after writing, because a write would set a fresh modification time again.
        QVERIFY(RuntimeTest::ageFile(lockPath, ageMs));

        QString error;
        // Starting without a device leaves the profile lock untouched, so the switch below is the
        // first attempt to take it.
        QVERIFY2(InstanceContext::initialize(QString(), QString(), &error), qPrintable(error));
        // The availability query and the switch must agree. The query also must not keep the lock
        // itself, or the switch after it would meet a changed situation.
        QCOMPARE(InstanceContext::isDeviceProfileAvailable(QStringLiteral("SN-7"), QStringLiteral("usb")),
                 taken);
        QCOMPARE(InstanceContext::switchDevice(QStringLiteral("SN-7"), QStringLiteral("usb"), &error), taken);
        QCOMPARE(error, taken ? QString() : QStringLiteral("The selected device profile is already in use."));
        QCOMPARE(InstanceContext::hasDeviceSelection(), taken);
        // A refused switch must leave the other owner's lock file byte for byte as it was.
        if (!taken)
            QCOMPARE(RuntimeTest::readFile(lockPath), owner);
    }

    // A copy started while the one holding its instrument stops waits for it; any other holder
    // refuses the start, and the wait for a stop has its bound.
    void heldByAStoppingCopy_data()
    {
        // The mode tells the holder how to behave, earlierAnnouncement adds a stop file that names
        // another process, and taken says whether the start must end up with the profile.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("earlierAnnouncement");
        QTest::addColumn<bool>("taken");
        QTest::newRow("stopping copy ends") << QStringLiteral("stopping-leave") << false << true;
        QTest::newRow("running copy") << QStringLiteral("stay") << false << false;
        // A leftover stop file must not make a running holder look like a stopping one; what
        // counts is that the file names the present owner of the lock.
        QTest::newRow("announcement of an earlier owner") << QStringLiteral("stay") << true << false;
        QTest::newRow("stopping copy that does not end") << QStringLiteral("stopping-stay") << false << false;
    }

    void heldByAStoppingCopy()
    {
        QFETCH(QString, mode);
        QFETCH(bool, earlierAnnouncement);
        QFETCH(bool, taken);
        const QString serial = QStringLiteral("SN-9");
        const QString driver = QStringLiteral("tcp");
        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--holder"), m_dir->path(), serial, driver, mode});
        // QVERIFY and QCOMPARE return from the function when they fail, so the holder is ended by
        // a scope guard, which runs on those paths as well.
        auto stopHolder = qScopeGuard([&holder] {
            holder.closeWriteChannel();
            if (!holder.waitForFinished(30000))
                holder.kill();
            holder.waitForFinished(5000);
        });
        QVERIFY(holder.waitForStarted(30000));
        QByteArray said;
        while (!said.contains('\n') && holder.waitForReadyRead(60000))
            said += holder.readAll();
        QCOMPARE(said.trimmed(), QByteArray("held"));
        const QString profileFolder = QFileInfo(profileLockPath(serial, driver)).absolutePath();
        const QString announcement = profileFolder + QStringLiteral("/profile.stopping");
        // Checks the starting point: the two modes that begin with "stopping" have announced by
        // the time they report "held", while "stay" has not.
        QCOMPARE(QFileInfo::exists(announcement), mode.startsWith(QLatin1String("stopping")));
        // The host is right but the process id is 1, which cannot be the holder just started here.
        // Only the id gives the file away as someone else's.
        if (earlierAnnouncement)
            QVERIFY(
                RuntimeTest::writeFile(announcement, "1\n" + QSysInfo::machineHostName().toUtf8() + "\n"));

        InstanceContext::LockWaits waits;
        // Generous where the holder ends, short where it never does.
        waits.stoppingProfileMs = taken ? 60000 : 300;
        // Bounds how long the start watches a holder that has announced nothing. In the "stay"
        // rows nothing will come, so 300 ms keeps the refusal quick.
        waits.stopAnnouncementMs = 300;
        InstanceContext::setLockWaits(waits);
        // The stopping holder ends only once this start waits for it, so a start that does not
        // wait is refused every time.
        leaveSignal = m_dir->path() + QStringLiteral("/leave");
        // The test is tied to the wording of this log message: if its beginning changes, the leave
        // file is never written and the holder does not go. Other messages are dropped while the
        // handler is installed.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
                if (message.startsWith(
                        QLatin1String("[Startup] The device profile is held by a copy that is stopping")))
                    RuntimeTest::writeFile(leaveSignal, "leave");
            });
        QString error;
        const bool initialized = InstanceContext::initialize(serial, driver, &error);
        // The old handler goes back before the first comparison, because a failing QCOMPARE would
        // return and leave the test's handler in place for everything that follows.
        qInstallMessageHandler(previous);
        QCOMPARE(initialized, taken);
        QCOMPARE(error, taken ? QString() : QStringLiteral("The selected device profile is already in use."));
        QCOMPARE(InstanceContext::hasDeviceSelection(), taken);
        // Whoever takes the profile must not leave the stop file of the previous owner behind.
        if (taken)
            QVERIFY(!QFileInfo::exists(announcement));
    }

    // A start may look before the stopping copy has announced anything (or has even taken its
    // signal): it watches the holder for a while and waits once the announcement appears, or
    // takes the profile when it is let go without one.
    void heldByACopyThatAnnouncesLate_data()
    {
        QTest::addColumn<QString>("firstCue"); // what the holder does once the start has looked
        // This row takes two steps: the "announce" file makes the holder announce, the start then
        // logs that the copy is stopping, and that message writes the "leave" file which ends the
        // holder.
        QTest::newRow("announces after the first look") << QStringLiteral("announce");
        // Here the first cue already is the "leave" file, so the lock is freed without a stop file
        // ever being seen.
        QTest::newRow("lets go without announcing") << QStringLiteral("leave");
    }

    void heldByACopyThatAnnouncesLate()
    {
        QFETCH(QString, firstCue);
        const QString serial = QStringLiteral("SN-11");
        const QString driver = QStringLiteral("tcp");
        QProcess holder;
        auto stopHolder = qScopeGuard([&holder] { endHolder(holder); });
        QVERIFY(startHolder(holder, serial, driver, QStringLiteral("cued")));
        const QString announcement =
            QFileInfo(profileLockPath(serial, driver)).absolutePath() + QStringLiteral("/profile.stopping");
        // The start must find the lock held with no announcement, or the watching phase would be
        // skipped and the test would repeat the one above.
        QVERIFY(!QFileInfo::exists(announcement));

        InstanceContext::LockWaits waits;
        // Both limits are long because the cues, not the clock, end the waiting. A slow machine
        // then cannot turn a correct start into a refusal.
        waits.stopAnnouncementMs = 60000;
        waits.stoppingProfileMs = 60000;
        InstanceContext::setLockWaits(waits);
        // The cue's name is the name of the file the holder looks for in the shared folder.
        watchingCue = m_dir->path() + QLatin1Char('/') + firstCue;
        stoppingCue = m_dir->path() + QStringLiteral("/leave");
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
                // The two prefixes part after "held by", so a message can match only one of them,
                // and each phase of the wait writes only its own cue.
                if (message.startsWith(QLatin1String("[Startup] The device profile is held by another copy")))
                    RuntimeTest::writeFile(watchingCue, "cue");
                if (message.startsWith(
                        QLatin1String("[Startup] The device profile is held by a copy that is stopping")))
                    RuntimeTest::writeFile(stoppingCue, "cue");
            });
        QString error;
        const bool initialized = InstanceContext::initialize(serial, driver, &error);
        qInstallMessageHandler(previous);
        QVERIFY2(initialized, qPrintable(error));
        QVERIFY(InstanceContext::hasDeviceSelection());
        // The write channel is still open at this point, so the holder ends because of its cue and
        // not because endHolder() asked it to.
        QVERIFY(holder.waitForFinished(30000));
        QCOMPARE(holder.exitCode(), 0);
    }

    // The announcement is written from the termination signal itself: a holder whose event loop
    // never runs has announced as soon as the signal reached it.
    void stopAnnouncedFromTheSignal()
    {
        const QString serial = QStringLiteral("SN-12");
        const QString driver = QStringLiteral("tcp");
        QProcess holder;
        auto stopHolder = qScopeGuard([&holder] { endHolder(holder); });
        QVERIFY(startHolder(holder, serial, driver, QStringLiteral("watched")));
        const QString announcement =
            QFileInfo(profileLockPath(serial, driver)).absolutePath() + QStringLiteral("/profile.stopping");
        // Has to be read before the signal is sent: it comes from the lock file, which is gone
        // once the holder has ended.
        const QByteArray expected = announcementOfHolder(serial, driver);
        QVERIFY(!expected.isEmpty());
        QVERIFY(!QFileInfo::exists(announcement));
        QCOMPARE(::kill(pid_t(holder.processId()), SIGTERM), 0);
        // Signals are delivered asynchronously, so the file is polled. Comparing the whole content
        // also covers the moment when the file exists but is not yet completely written.
        QTRY_COMPARE_WITH_TIMEOUT(RuntimeTest::readFile(announcement), expected, 30000);
        // Ended here so that the exit can be checked. The guard calls endHolder() once more at the
        // end, which does nothing to a process that has finished.
        endHolder(holder);
        // A SIGTERM left to its default action, or the kill() in endHolder(), would show up as
        // CrashExit. A normal exit proves that the holder handled the signal and then left when
        // asked.
        QCOMPARE(holder.exitStatus(), QProcess::NormalExit);
        // The holder has to take its announcement away again when it ends.
        QVERIFY(!QFileInfo::exists(announcement));
    }

    // Only a regular file at the name counts as an announcement: a FIFO must not block the start,
    // and a link is not followed even to the holder's own words.
    void forgedAnnouncementIsRefusedPromptly_data()
    {
        // Each kind puts something other than a regular file at the announcement's name, while the
        // holder itself keeps running and announces nothing.
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("link to a FIFO") << QStringLiteral("link-to-fifo");
        QTest::newRow("link to the holder's announcement") << QStringLiteral("link-to-match");
        QTest::newRow("folder") << QStringLiteral("folder");
    }

    void forgedAnnouncementIsRefusedPromptly()
    {
        QFETCH(QString, kind);
        const QString serial = QStringLiteral("SN-13");
        const QString driver = QStringLiteral("tcp");
        QProcess holder;
        auto stopHolder = qScopeGuard([&holder] { endHolder(holder); });
        // The "stay" mode keeps the name free; with an announcement already there, mkfifo() and
        // link() below would fail.
        QVERIFY(startHolder(holder, serial, driver, QStringLiteral("stay")));
        const QString announcement =
            QFileInfo(profileLockPath(serial, driver)).absolutePath() + QStringLiteral("/profile.stopping");
        const QByteArray fifo = QFile::encodeName(m_dir->path() + QStringLiteral("/elsewhere.fifo"));
        const QString matching = m_dir->path() + QStringLiteral("/elsewhere.txt");
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(announcement).constData(), 0600), 0);
        // The link sits in the profile folder and its target outside it. Following the link would
        // lead to the same blocking open as a FIFO at the name itself.
        if (kind == QLatin1String("link-to-fifo")) {
            QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
            QVERIFY(QFile::link(QFile::decodeName(fifo), announcement));
        }
        if (kind == QLatin1String("link-to-match")) {
            // The target holds exactly what the holder would write, so the content gives no ground
            // for refusal and only the fact that it is a link can.
            QVERIFY(RuntimeTest::writeFile(matching, announcementOfHolder(serial, driver)));
            QVERIFY(QFile::link(matching, announcement));
        }
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(announcement));

        // In a process of its own: a start stuck in an open would otherwise hang this test.
        const RuntimeTest::SecondCopyResult second =
            RuntimeTest::runSecondCopy(m_dir->path(), serial, driver);
        QCOMPARE(second.output, QStringLiteral("The selected device profile is already in use."));
        QCOMPARE(second.exitCode, 1);
        // The error text and exit code would be the same after waiting in vain for a stopping
        // copy. Only the log shows that the entry was never accepted as an announcement.
        QVERIFY2(!second.log.contains(QLatin1String("copy that is stopping")), qPrintable(second.log));
    }

    void busyInstallationLocks_data()
    {
        // One row for each lock that a start takes besides the profile lock. Each must give its
        // own message, so that the user learns what is in the way.
        QTest::addColumn<QString>("lock"); // relative to the root; %1 the installation id
        QTest::addColumn<QString>("error");
        QTest::newRow("registration in progress")
            << QStringLiteral("installations/%1/coordination.lock")
            << QStringLiteral("Another instance is changing the installation state.");
        QTest::newRow("update guard held")
            << QStringLiteral("installations/%1/update.lock")
            << QStringLiteral("Software update is in progress for this installation.");
        // This lock lies next to the registry and is shared by all installations under the root,
        // so its path has no %1. The %1 in its error stands for the registry's path and is filled
        // in by the test.
        QTest::newRow("port allocation in progress")
            << QStringLiteral("forwarding-ports.ini.allocation.lock")
            << QStringLiteral("Cannot initialize instance path %1: port allocation lock is busy");
    }

    void busyInstallationLocks()
    {
        QFETCH(QString, lock);
        QFETCH(QString, error);
        InstanceContext::LockWaits noWait;
        // With no waiting time a busy lock is refused on the first try; the lock file here never
        // goes away, so waiting could not help.
        noWait.coordinationMs = noWait.portAllocationMs = 0;
        InstanceContext::setLockWaits(noWait);
        // The id is computed from the folder of this executable, as the start under test runs in
        // this very process. With any other id the planted lock would not be met.
        const QString path =
            root() + QLatin1Char('/') +
            lock.arg(InstanceContext::installationIdFor(QCoreApplication::applicationDirPath()));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(RuntimeTest::writeFile(path, RuntimeTest::liveLockBytes()));

        QString actual;
        QVERIFY(!InstanceContext::initialize(QStringLiteral("SN-1"), QStringLiteral("tcp"), &actual));
        QCOMPARE(actual, error.contains(QLatin1String("%1"))
                             ? error.arg(QDir::toNativeSeparators(registryPath()))
                             : error);
        QVERIFY(!InstanceContext::isInitialized());
        // Nothing taken on the way stays locked.
        QVERIFY(!QFileInfo::exists(profileLockPath(QStringLiteral("SN-1"), QStringLiteral("tcp"))));
        // In the first two rows the test made the one folder itself, so a start that used a
        // different id would show up here as a second folder.
        QCOMPARE(QDir(root() + QStringLiteral("/installations"))
                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                     .size(),
                 1);
        // A folder that does not exist lists as empty, so this accepts both an instance lock that
        // was never made and one that was removed again.
        const QString instances = QFileInfo(path).absolutePath() + QStringLiteral("/instances");
        QCOMPARE(QDir(instances).entryList(QDir::Files).size(), 0);
    }

    void identityRules_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("error");
        // The context is already initialized when this row runs, so the error also shows that an
        // incomplete pair is reported before the repeated initialization is.
        QTest::newRow("half identity")
            << QStringLiteral("SN-1") << QString()
            << QStringLiteral("Device serial and driver must be supplied together.");
        // The stray blanks must not make this a different identity: after trimming it equals the
        // first call, which makes the repetition a success.
        QTest::newRow("same identity again")
            << QStringLiteral("SN-1 ") << QStringLiteral(" tcp") << QString();
        QTest::newRow("other identity") << QStringLiteral("SN-2") << QStringLiteral("tcp")
                                        << QStringLiteral("Instance context has already been initialized.");
    }

    void identityRules()
    {
        QFETCH(QString, serial);
        QFETCH(QString, driver);
        QFETCH(QString, error);
        QVERIFY(InstanceContext::initialize(QStringLiteral("SN-1"), QStringLiteral("tcp")));
        // Kept to show that neither an accepted repetition nor a refused one allocates a new port.
        const quint16 port = InstanceContext::forwardingPort();
        QString actual;
        QCOMPARE(InstanceContext::initialize(serial, driver, &actual), error.isEmpty());
        QCOMPARE(actual, error);
        QCOMPARE(InstanceContext::deviceSerial(), QStringLiteral("SN-1"));
        QCOMPARE(InstanceContext::forwardingPort(), port);
    }

    void switchToNoDeviceFreesTheProfile()
    {
        QVERIFY(InstanceContext::initialize(QStringLiteral("SN-1"), QStringLiteral("tcp")));
        const QString lockPath = profileLockPath(QStringLiteral("SN-1"), QStringLiteral("tcp"));
        QVERIFY(QFileInfo::exists(lockPath));
        // Two empty strings mean "no device". The lock file must then be gone, so that another
        // copy can take the instrument.
        QVERIFY(InstanceContext::switchDevice(QString(), QString()));
        QVERIFY(!QFileInfo::exists(lockPath));
        // Port 0 stands for no forwarding port, and the settings path moves from the device's
        // profile to the folder of this running instance.
        QCOMPARE(InstanceContext::forwardingPort(), quint16(0));
        QCOMPARE(QCoreApplication::instance()->property("vnaSettingsPath").toString(),
                 InstanceContext::instanceRuntimeDirectory() + QStringLiteral("/settings.ini"));
    }

    void portAllocation_data()
    {
        QTest::addColumn<QString>("profileKey");
        QTest::addColumn<QStringList>("registry"); // "own" or another key, "=", port
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("rewritten");
        // A profile key has 64 hex digits, and the first eight choose the starting port: 5025 plus
        // their value modulo 975, which covers 5025 to 5999. Zero therefore starts at 5025.
        const QString seedZero = QStringLiteral("00000000") + QString(56, QLatin1Char('a'));
        // 0xffffffff mod 975 is 645: the probe must go on to 5671, not jump back to 5025.
        const QString seedMax = QStringLiteral("ffffffff") + QString(56, QLatin1Char('b'));
        // 0x000003ce mod 975 is 974, the last port of the range.
        const QString seedLast = QStringLiteral("000003ce") + QString(56, QLatin1Char('c'));
        // The seed alone would give 5025, so getting 5031 shows that a valid entry wins over the
        // seed, and that the file is not written without need.
        QTest::newRow("kept entry") << seedZero << QStringList{QStringLiteral("own=5031")} << 5031 << false;
        // 6000 is the first port beyond the range, so the entry is dropped and the seed's 5025 is
        // written in its place.
        QTest::newRow("entry out of range")
            << seedZero << QStringList{QStringLiteral("own=6000")} << 5025 << true;
        // When two keys share a port, the one being allocated gives way: it moves to 5025, and the
        // other entry still blocks 5031.
        QTest::newRow("entry used by another")
            << seedZero << QStringList{QStringLiteral("own=5031"), QStringLiteral("other=5031")} << 5025
            << true;
        QTest::newRow("fresh from seed") << seedMax << QStringList() << 5670 << true;
        // If the step were added to the seed in 32 bits before the modulo, 0xffffffff + 1 would
        // wrap to 0 and give 5025. Reducing first gives 645, then 646, and so 5671.
        QTest::newRow("next after seed near 2^32")
            << seedMax << QStringList{QStringLiteral("other=5670")} << 5671 << true;
        // 974 is the last offset, and the next one, 975 modulo 975, is 0 again, so the search
        // carries on at 5025.
        QTest::newRow("wraps to the first port")
            << seedLast << QStringList{QStringLiteral("other=5999")} << 5025 << true;
    }

    void portAllocation()
    {
        QFETCH(QString, profileKey);
        QFETCH(QStringList, registry);
        QFETCH(int, port);
        QFETCH(bool, rewritten);
        QMap<QString, QString> entries;
        for (const QString &entry : registry) {
            const QStringList parts = entry.split(QLatin1Char('='));
            // "own" stands for the row's profile key, which keeps the rows short; other names go
            // into the registry as they are.
            entries.insert(parts.at(0) == QLatin1String("own") ? profileKey : parts.at(0), parts.at(1));
        }
        writeRegistry(entries);
        const QByteArray before = RuntimeTest::readFile(registryPath());

        quint16 allocated = 0;
        QString error;
        QVERIFY2(InstanceContext::allocateForwardingPort(root(), profileKey, &allocated, &error),
                 qPrintable(error));
        QCOMPARE(int(allocated), port);
        // Compares raw bytes and not values, so even a rewrite with the same entries would be
        // noticed where none is expected.
        QCOMPARE(RuntimeTest::readFile(registryPath()) != before, rewritten);
        QSettings reread(registryPath(), QSettings::IniFormat);
        QCOMPARE(reread.value(QStringLiteral("Devices/") + profileKey).toInt(), port);
        QVERIFY(!QFileInfo::exists(registryPath() + QStringLiteral(".allocation.lock")));
    }

    void portAllocationFailures_data()
    {
        QTest::addColumn<QByteArray>("registry");
        QTest::addColumn<QString>("detail");
        // Fills all 975 ports from 5025 to 5999 under keys of other devices, so that a complete
        // round of the search finds nothing.
        QByteArray full("[Devices]\n");
        for (int p = 5025; p <= 5999; ++p)
            full += "k" + QByteArray::number(p) + "=" + QByteArray::number(p) + "\n";
        QTest::newRow("all ports taken") << full << QStringLiteral("no forwarding port is available");
        // The section header lacks its closing bracket. The allocation must report this and not
        // treat the file as an empty registry, which would hand out ports that others already
        // have.
        QTest::newRow("unparsable registry")
            << QByteArray("[Devices\nk=5025\n") << QStringLiteral("port registry is invalid");
    }

    void portAllocationFailures()
    {
        QFETCH(QByteArray, registry);
        QFETCH(QString, detail);
        QVERIFY(QDir().mkpath(root()));
        QVERIFY(RuntimeTest::writeFile(registryPath(), registry));
        quint16 port = 0;
        QString error;
        // This key is in neither registry, so a new port would be needed and no existing entry can
        // satisfy the call.
        QVERIFY(
            !InstanceContext::allocateForwardingPort(root(), QString(64, QLatin1Char('0')), &port, &error));
        QCOMPARE(error, QStringLiteral("Cannot initialize instance path %1: %2")
                            .arg(QDir::toNativeSeparators(registryPath()), detail));
        // A failed allocation must not touch the file, least of all one that it could not parse.
        QCOMPARE(RuntimeTest::readFile(registryPath()), registry);
    }

    void privateFallbackFolder_data()
    {
        // Something may already be at the folder's name in a shared temporary location. Our own
        // folder is put right, while a link or a file is refused.
        QTest::addColumn<QString>("prepare");
        QTest::addColumn<bool>("usable");
        QTest::newRow("fresh") << QString() << true;
        QTest::newRow("left open to everyone") << QStringLiteral("mode777") << true;
        QTest::newRow("symbolic link planted") << QStringLiteral("symlink") << false;
        QTest::newRow("file planted") << QStringLiteral("file") << false;
    }

    void privateFallbackFolder()
    {
        QFETCH(QString, prepare);
        QFETCH(bool, usable);
        const QString temp = m_dir->path();
        // The effective user id is part of the name, so two users sharing one temporary folder do
        // not meet at the same path.
        const QString expected = temp + QStringLiteral("/Lumetra-%1").arg(geteuid());
        if (prepare == QLatin1String("mode777")) {
            QVERIFY(QDir().mkpath(expected));
            // Set by a separate chmod(), because the mode of a folder made by mkpath() is cut down
            // by the umask.
            QVERIFY(::chmod(QFile::encodeName(expected).constData(), 0777) == 0);
        } else if (prepare == QLatin1String("symlink")) {
            // The link leads to a proper folder that belongs to this user, which leaves the link
            // itself as the only reason to refuse.
            QVERIFY(QDir().mkpath(temp + QStringLiteral("/elsewhere")));
            QVERIFY(QFile::link(temp + QStringLiteral("/elsewhere"), expected));
        } else if (prepare == QLatin1String("file")) {
            QVERIFY(RuntimeTest::writeFile(expected, "x"));
        }
        QString error;
        const QString folder = InstanceContext::privateFallbackDirectory(temp, &error);
        QCOMPARE(!folder.isEmpty(), usable);
        if (!usable) {
            QVERIFY(error.startsWith(QStringLiteral("Cannot initialize instance path")));
            return;
        }
        QCOMPARE(folder, expected);
        struct stat info
        {
        };
        // lstat() does not follow links, so the mode and owner checked here are those of the entry
        // itself. The mask 0777 removes the file type bits from the mode.
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0700);
        QCOMPARE(info.st_uid, geteuid());
    }

    void updateGuard_data()
    {
        QTest::addColumn<QByteArray>("otherInstance");
        QTest::addColumn<QString>("error");
        // Only a live instance may stop the update; a lock left behind by a crashed one must not
        // block it forever.
        QTest::newRow("no other instance") << QByteArray() << QString();
        QTest::newRow("crashed instance") << RuntimeTest::deadLockBytes() << QString();
        QTest::newRow("live instance")
            << RuntimeTest::liveLockBytes()
            << QStringLiteral("Another application instance from this installation is still running.");
    }

    void updateGuard()
    {
        QFETCH(QByteArray, otherInstance);
        QFETCH(QString, error);
        QVERIFY(InstanceContext::initialize(QString(), QString()));
        const QString installation = InstanceContext::installationDirectory();
        const QString otherLock = installation + QStringLiteral("/instances/other.lock");
        // Written after this process has initialized, so that the foreign lock is met by the guard
        // and not by the start.
        if (!otherInstance.isEmpty())
            QVERIFY(RuntimeTest::writeFile(otherLock, otherInstance));

        QString actual;
        QCOMPARE(InstanceContext::acquireSoftwareUpdateGuard(&actual), error.isEmpty());
        QCOMPARE(actual, error);
        const QString marker = InstanceContext::updateMarkerPath();
        if (!error.isEmpty()) {
            QVERIFY(!QFileInfo::exists(marker));
            QVERIFY(InstanceContext::updateAdmissionToken().isEmpty());
            QLockFile updateLock(installation + QStringLiteral("/update.lock"));
            // Taking the lock without waiting proves that the refused attempt let go of it. The
            // local QLockFile releases it again on return.
            QVERIFY(updateLock.tryLock(0));
            return;
        }
        // To be sure that the crashed instance was gone, the guard had to clear its lock file
        // away.
        QVERIFY(!QFileInfo::exists(otherLock));
        const QJsonObject content = QJsonDocument::fromJson(RuntimeTest::readFile(marker)).object();
        // The marker records who holds the guard and the token that a restarted copy has to
        // present to pass it.
        QCOMPARE(content.value(QStringLiteral("instance")).toString(), InstanceContext::instanceId());
        QCOMPARE(content.value(QStringLiteral("admissionToken")).toString(),
                 InstanceContext::updateAdmissionToken());
        // The time must be in UTC with milliseconds, as the three digits and the closing Z
        // require.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                    .match(content.value(QStringLiteral("created")).toString())
                    .hasMatch());

        // While the guard is held, neither a new copy nor a device switch gets in.
        const RuntimeTest::SecondCopyResult second =
            RuntimeTest::runSecondCopy(m_dir->path(), QString(), QString());
        QCOMPARE(second.output, QStringLiteral("Software update is in progress for this installation."));
        QVERIFY(!InstanceContext::switchDevice(QStringLiteral("SN-1"), QStringLiteral("tcp"), &actual));
        QCOMPARE(actual, QStringLiteral("Cannot change the device context in the current state."));

        // Releasing must undo both traces, the marker on disk and the token in memory, or later
        // starts would still be turned away.
        InstanceContext::releaseSoftwareUpdateGuard();
        QVERIFY(!QFileInfo::exists(marker));
        QVERIFY(InstanceContext::updateAdmissionToken().isEmpty());
    }

    void updateMarkerAge_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("blocks");
        QTest::newRow("younger than five minutes") << qint64(60000) << true;
        // Five minutes are 300000 ms, so this marker is one second past the limit and the other
        // row is well below it.
        QTest::newRow("older than five minutes") << qint64(301000) << false;
    }

    void updateMarkerAge()
    {
        QFETCH(qint64, ageMs);
        QFETCH(bool, blocks);
        // A plain folder is enough here, as the check takes the installation as an argument and
        // needs no initialized context.
        const QString installation = m_dir->path() + QStringLiteral("/installation");
        QVERIFY(QDir().mkpath(installation));
        const QString marker = installation + QStringLiteral("/update-in-progress");
        QVERIFY(RuntimeTest::writeFile(marker, R"({"admissionToken":"t"})"));
        QVERIFY(RuntimeTest::ageFile(marker, ageMs));
        QCOMPARE(InstanceContext::isUpdateInProgress(installation), blocks);
        // The query has a side effect: a marker that is too old is deleted when it is found, while
        // one that still blocks stays.
        QCOMPARE(QFileInfo::exists(marker), blocks);
    }

    void ownUpdateMarker_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("own");
        // A placeholder, because Qt Test calls the data function before init() creates the
        // temporary folder; the test puts the real path in.
        const QString marker = QStringLiteral("MARKER");
        QTest::newRow("restarted by this update")
            << QStringList{QStringLiteral("--UpdateCompleted"), QStringLiteral("--update-marker"), marker,
                           QStringLiteral("--update-admission-token"), QStringLiteral("t1")}
            << true;
        QTest::newRow("other token") << QStringList{QStringLiteral("--UpdateCompleted"),
                                                    QStringLiteral("--update-marker"), marker,
                                                    QStringLiteral("--update-admission-token"),
                                                    QStringLiteral("t2")}
                                     << false;
        // The path and the token both match here, so this row fails only because --UpdateCompleted
        // is missing.
        QTest::newRow("not completed")
            << QStringList{QStringLiteral("--update-marker"), marker,
                           QStringLiteral("--update-admission-token"), QStringLiteral("t1")}
            << false;
    }

    void ownUpdateMarker()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, own);
        const QString marker = m_dir->path() + QStringLiteral("/update-in-progress");
        QVERIFY(RuntimeTest::writeFile(marker, R"({"admissionToken":"t1"})"));
        // The extra "/./" makes the text differ from the marker's path although both name the same
        // file, so the paths must not be compared as plain strings.
        arguments.replaceInStrings(QStringLiteral("MARKER"),
                                   m_dir->path() + QStringLiteral("/./update-in-progress"));
        // The first argument is the program's name, as in a real command line.
        arguments.prepend(QStringLiteral("Lumetra"));
        InstanceContext::setProgramArguments(arguments);
        QCOMPARE(InstanceContext::isOwnUpdateMarker(marker), own);
        // A younger marker blocks registration unless it is our own.
        QCOMPARE(InstanceContext::isUpdateInProgress(m_dir->path()), !own);
    }

    void noContextPaths()
    {
        // Registers this process with the installation but sets up no context, which is why both
        // queries below must still say no.
        QVERIFY(InstanceContext::registerHeadlessInstance());
        QVERIFY(!InstanceContext::isInitialized());
        QVERIFY(!InstanceContext::hasDeviceSelection());
        const QString app = QCoreApplication::applicationDirPath();
        // Without a context the paths are relative to the executable: from /opt/app/bin the
        // session folder is /opt/app/session once cleanPath() has resolved the "..".
        QCOMPARE(InstanceContext::sessionDirectory(), QDir::cleanPath(app + QStringLiteral("/../session")));
        QCOMPARE(InstanceContext::settingsFilePath(),
                 QDir::cleanPath(app + QStringLiteral("/../configuration/settings.ini")));
        QVERIFY(InstanceContext::serverSettingsPath().isEmpty());
        QVERIFY(InstanceContext::factoryCalibrationDirectory().isEmpty());
        QVERIFY(InstanceContext::instanceRuntimeDirectory().isEmpty());
        // Unlike the three paths above, the marker's path is available without a context, though
        // the guard itself still demands one.
        QVERIFY(!InstanceContext::updateMarkerPath().isEmpty());
        QString error;
        QVERIFY(!InstanceContext::acquireSoftwareUpdateGuard(&error));
        QCOMPARE(error, QStringLiteral("Instance context is not initialized."));
    }

    void optionValue_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("value");
        QTest::newRow("present") << QStringList{QStringLiteral("app"), QStringLiteral("--device"),
                                                QStringLiteral("SN")}
                                 << QStringLiteral("SN");
        // The option ends the list and has no value after it. The result is empty, and nothing may
        // be read past the end.
        QTest::newRow("last argument")
            << QStringList{QStringLiteral("app"), QStringLiteral("--device")} << QString();
        QTest::newRow("missing") << QStringList{QStringLiteral("app")} << QString();
        // The option stands at index 0 here, so the search has to include the first argument and
        // not skip it as the program's name.
        QTest::newRow("first occurrence") << QStringList{QStringLiteral("--device"), QStringLiteral("A"),
                                                         QStringLiteral("--device"), QStringLiteral("B")}
                                          << QStringLiteral("A");
    }

    void optionValue()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, value);
        QCOMPARE(commandLineOptionValue(arguments, QStringLiteral("--device")), value);
    }
};

// The value is of no interest; its initializer registers the test class during static
// initialization, before main() runs.
static const bool instanceContextTestRegistered = registerRuntimeTest<InstanceContextTest>();

#include "tst_instancecontext.moc"
