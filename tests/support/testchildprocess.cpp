#include "testchildprocess.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

TestChildProcess::TestChildProcess(QObject *parent) : QProcess(parent), m_starter(::getpid()) {}

TestChildProcess::~TestChildProcess()
{
    if (m_closedPipe >= 0)
        ::close(m_closedPipe);
}

void TestChildProcess::sendOutputToClosedPipe()
{
    int ends[2];
    if (m_closedPipe >= 0 || ::pipe2(ends, O_CLOEXEC) != 0)
        return;
    ::close(ends[0]);
    m_closedPipe = ends[1];
}

// Runs in the child between fork and exec: only async-signal-safe calls.
void TestChildProcess::setupChildProcess()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The test may have gone before the line above took effect.
    if (::getppid() != m_starter)
        ::_exit(127);
    if (m_closedPipe >= 0) {
        ::dup2(m_closedPipe, STDOUT_FILENO);
        ::dup2(m_closedPipe, STDERR_FILENO);
    }
    rlimit files{};
    const rlim_t last =
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? files.rlim_cur : 65536;
    // Qt's own pipes carry close-on-exec; whatever lacks it was inherited from the test's runner.
    for (int fd = 3; rlim_t(fd) < last; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::close(fd);
    }
}
