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
    ~TestChildProcess() override;

    // Standard output and error of the next start go to a pipe whose reader has already gone, as
    // when whatever read them has ended: every write there fails (by default, with SIGPIPE).
    void sendOutputToClosedPipe();

protected:
    void setupChildProcess() override;

private:
    pid_t m_starter;
    int m_closedPipe = -1;
};

#endif
