/*
 * Lets tests play several copies of the program against each other, over lock files and real child
 * processes. The test executable starts itself again with a helper flag, and runHelperMode in the
 * child recognises the flag and claims the instrument through InstanceContext. Parent and child
 * talk through exit codes, standard output, standard input and cue files in the root directory.
 * Other helpers fabricate lock contents, age files and capture log messages in a list shared
 * across the process.
 */
#include "runtimetesthelpers.h"

#include "runtime/instancecontext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cstdio>

std::vector<RuntimeTestRunner> &runtimeTestRunners()
{
    static std::vector<RuntimeTestRunner> runners;
    return runners;
}

namespace RuntimeTest {

namespace {
// Qt may call the message handler from any thread, so the list is touched only while this mutex is
// held.
QMutex captureMutex;
QStringList capturedMessages;
QtMessageHandler capturePrevious = nullptr;

void captureHandler(QtMsgType, const QMessageLogContext &, const QString &text)
{
    QMutexLocker locker(&captureMutex);
    capturedMessages.append(text);
}
} // namespace

QByteArray liveLockBytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("probe.lock"));
    QLockFile lock(path);
    if (!lock.tryLock(0))
        return QByteArray();
    // Read while the lock is still held, because QLockFile removes its file on unlocking. On
    // return the lock is released first and the directory deleted after it.
    return readFile(path);
}

QByteArray deadLockBytes()
{
    QProcess process;
    process.start(QStringLiteral("/bin/true"), QStringList());
    if (!process.waitForStarted(30000))
        return QByteArray();
    // The pid must be taken while QProcess still has it, as processId returns 0 once the process
    // has finished.
    const qint64 pid = process.processId();
    process.waitForFinished(30000);
    QByteArray bytes = liveLockBytes();
    const int lineEnd = bytes.indexOf('\n');
    // Replaces the text before the first line break, which holds the pid, and keeps the rest.
    // Contents starting "4321\n" become "4400\n" plus the same remaining lines when the ended
    // process was 4400.
    return QByteArray::number(pid) + bytes.mid(lineEnd);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool ageFile(const QString &path, qint64 ageMs)
{
    QFile file(path);
    // QFile needs an open file to set its time, and ReadWrite keeps the contents where WriteOnly
    // alone would truncate them.
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return file.setFileTime(QDateTime::currentDateTimeUtc().addMSecs(-ageMs),
                            QFileDevice::FileModificationTime);
}

MessageCapture::MessageCapture()
{
    QMutexLocker locker(&captureMutex);
    // The list is global, so a new capture drops what an earlier one collected. While it is
    // installed, messages are stored and not passed on to the previous handler.
    capturedMessages.clear();
    capturePrevious = qInstallMessageHandler(&captureHandler);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(capturePrevious);
}

QStringList MessageCapture::messages() const
{
    QMutexLocker locker(&captureMutex);
    return capturedMessages;
}

bool MessageCapture::contains(const QString &fragment) const
{
    // Searches a copy, so the mutex is not held during the loop and logging threads are not kept
    // waiting.
    const QStringList all = messages();
    for (const QString &message : all) {
        if (message.contains(fragment))
            return true;
    }
    return false;
}

SecondCopyResult runSecondCopy(const QString &root, const QString &serial, const QString &driver)
{
    QProcess process;
    // With the program name this makes five arguments, the count runHelperMode checks for this
    // flag.
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--second-copy"), root, serial, driver});
    SecondCopyResult result;
    // A child that does not start or is not done within 60 seconds leaves exitCode at -1, distinct
    // from the helper's own 0 for success and 1 for refusal.
    if (!process.waitForFinished(60000))
        return result;
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    result.log = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return result;
}

std::function<void()> &holderSignalSetup()
{
    // Empty until an executable assigns it; runHolder tests for that before calling it.
    static std::function<void()> setup;
    return setup;
}

namespace {
bool cued(const QString &root, const char *name)
{
    return QFileInfo::exists(root + QLatin1Char('/') + QLatin1String(name));
}
} // namespace

// A copy that holds an instrument: "stay" until its input ends, "stopping-stay" the same after
// announcing its stop, "stopping-leave" announces and ends once the file "leave" appears in ROOT,
// "cued" announces only once "announce" appears in ROOT and ends once "leave" does, "watched"
// stays until its input ends with termination signals watched as the program watches them.
int runHolder(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[2]);
    const QByteArray mode(argv[5]);
    InstanceContext::setRootDirectoryOverride(root);
    InstanceContext::setProgramArguments({QCoreApplication::applicationFilePath()});
    QString error;
    if (!InstanceContext::initialize(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                                     &error)) {
        QTextStream(stdout) << error << Qt::endl;
        return 1;
    }
    // Matches both "stopping" modes. The announcement comes before "held" is printed, so a parent
    // that has read "held" knows it has been made.
    if (mode.startsWith("stopping"))
        InstanceContext::announceStopping();
    if (mode == "watched" && holderSignalSetup())
        holderSignalSetup()();
    // Qt::endl flushes, so a parent waiting on the pipe sees the word at once.
    QTextStream(stdout) << "held" << Qt::endl;
    if (mode == "stopping-leave" || mode == "cued") {
        // Starts true for "stopping-leave", which has already announced, so an "announce" file
        // cannot trigger a second announcement.
        bool announced = mode != "cued";
        // Ends the wait after two minutes even if "leave" never appears, so the holder does not
        // outlive a failed test for long.
        QDeadlineTimer deadline(120000);
        while (!cued(root, "leave") && !deadline.hasExpired()) {
            if (!announced && cued(root, "announce")) {
                InstanceContext::announceStopping();
                announced = true;
            }
            QThread::msleep(10);
        }
    } else {
        // Blocks until the parent closes standard input; any bytes that arrive before that are
        // ignored.
        while (std::getchar() != EOF) {
        }
    }
    InstanceContext::releaseAll();
    return 0;
}

int runHelperMode(int argc, char **argv)
{
    // The argument count is tested first, so argv[1] is read only when it exists.
    if (argc == 6 && qstrcmp(argv[1], "--holder") == 0)
        return runHolder(argc, argv);
    if (argc != 5 || qstrcmp(argv[1], "--second-copy") != 0)
        return -1;
    QCoreApplication app(argc, argv);
    InstanceContext::setRootDirectoryOverride(QString::fromLocal8Bit(argv[2]));
    InstanceContext::setProgramArguments({QCoreApplication::applicationFilePath()});
    QString error;
    const bool ok =
        InstanceContext::initialize(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]), &error);
    QTextStream(stdout) << (ok ? QStringLiteral("ok") : error) << Qt::endl;
    return ok ? 0 : 1;
}

} // namespace RuntimeTest
