#ifndef LUMETRA_TESTS_RUNTIMETESTHELPERS_H
#define LUMETRA_TESTS_RUNTIMETESTHELPERS_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

// Each test class of this executable registers a runner here; main runs them in order.
using RuntimeTestRunner = std::function<int(int, char **)>;
std::vector<RuntimeTestRunner> &runtimeTestRunners();

template <typename T> bool registerRuntimeTest()
{
    runtimeTestRunners().push_back([](int argc, char **argv) {
        T test;
        return QTest::qExec(&test, argc, argv);
    });
    return true;
}

namespace RuntimeTest {

// Lock file contents as another live copy of the program would leave them (this process's
// pid, so the owner counts as running).
QByteArray liveLockBytes();
// The same contents with the pid of a process that has ended.
QByteArray deadLockBytes();
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
// Moves the file's modification time ageMs into the past.
bool ageFile(const QString &path, qint64 ageMs);

// Collects messages while alive; installed as Qt's handler, restores the previous one at its end.
class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();
    QStringList messages() const;
    bool contains(const QString &fragment) const;
};

// Runs this test executable as a second copy of the program: helper mode "--second-copy".
struct SecondCopyResult
{
    int exitCode = -1;
    QString output;
    // What it logged.
    QString log;
};
SecondCopyResult runSecondCopy(const QString &root, const QString &serial, const QString &driver);
// Helper mode "--holder ROOT SERIAL DRIVER MODE": another copy that holds the instrument (modes in
// runtimetesthelpers.cpp); it prints "held" once it does.
// What a "watched" holder runs to watch termination signals (set by an executable that can).
std::function<void()> &holderSignalSetup();
// The helper mode's entry; returns -1 when argv does not ask for it.
int runHelperMode(int argc, char **argv);

} // namespace RuntimeTest

#endif
