#ifndef LUMETRA_RUNTIME_TERMINATIONSIGNALS_H
#define LUMETRA_RUNTIME_TERMINATIONSIGNALS_H

#include <QObject>

class QSocketNotifier;

// A service manager or a desktop session ends the program with SIGTERM, a terminal with SIGINT.
// Both become terminationRequested on the thread that made the watcher, so the program can stop
// in order (worker first, server last) instead of leaving that to the kernel. One watcher at a
// time; its end gives the signals their default action back.
class TerminationSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignalWatcher(QObject *parent = nullptr);
    ~TerminationSignalWatcher() override;

    bool isActive() const { return m_notifier != nullptr; }

signals:
    void terminationRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};

// A write to a socket whose peer has gone, or to a stdout/stderr pipe whose reader has ended,
// must fail as a write and not end the program silently. For the whole process; once, at start.
void ignoreBrokenPipes();

#endif
