#ifndef LUMETRA_TESTS_TESTCHILDPROCESS_H
#define LUMETRA_TESTS_TESTCHILDPROCESS_H

#include <QProcess>
#include <sys/types.h>

// A program a test starts. It ends with the test however the test ends (a crash or a CTest
// time-out leaves no server behind to serve nobody), and it takes along none of the descriptors
// the test inherited without close-on-exec: a lock its runner holds stays the runner's.
class TestChildProcess : public QProcess
{
public:
    explicit TestChildProcess(QObject *parent = nullptr);

protected:
    void setupChildProcess() override;

private:
    pid_t m_starter;
};

#endif
