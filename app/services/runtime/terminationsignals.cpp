#include "runtime/terminationsignals.h"

#include "runtime/instancecontext.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The handler may only write a byte; the notifier hands it to the event loop.
int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int number)
{
    // A copy started again at once may look before our event loop takes the byte: the stop is
    // announced from here.
    InstanceContext::onTerminationSignal();
    const char byte = char(number);
    const ssize_t written = ::write(terminationPipe[1], &byte, 1);
    Q_UNUSED(written)
}

void setAction(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

void ignoreBrokenPipes()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

TerminationSignalWatcher::TerminationSignalWatcher(QObject *parent) : QObject(parent)
{
    if (terminationPipe[0] < 0 && ::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignalWatcher::onReadable);
    setAction(onTerminationSignal);
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    if (m_notifier)
        setAction(SIG_DFL);
}

void TerminationSignalWatcher::onReadable()
{
    char byte = 0;
    int number = 0;
    while (::read(terminationPipe[0], &byte, 1) > 0)
        number = byte;
    if (number != 0)
        emit terminationRequested(number);
}
