#ifndef LUMETRA_SCPIFORWARD_SCPIFORWARDINGTHREAD_H
#define LUMETRA_SCPIFORWARD_SCPIFORWARDINGTHREAD_H

#include "scpiforward/scpiforwardingconfig.h"

#include <QObject>
#include <QThread>
#include <functional>

class ScpiClientUiCoordinator;
class ScpiForwardingController;
class ScpiForwardingServer;
class VnaAsyncConfigurator;

// The forwarding listener and its controller on a thread of their own, for the window: there a
// client's request would otherwise wait behind every replot and layout pass of the GUI thread.
// The owner's thread only ever waits on this one for the short calls below; this thread never
// waits on the owner's (the coordinator is asked through a queued call, see the controller).
// The configurator must outlive this object.
class ScpiForwardingThread : public QObject
{
    Q_OBJECT
public:
    ScpiForwardingThread(VnaAsyncConfigurator *configurator, const ScpiForwardingConfig &config,
                         ScpiClientUiCoordinator *coordinator, QObject *parent = nullptr);
    // Closes the listener, deletes it and the controller on their thread, then joins it.
    ~ScpiForwardingThread() override;

    // Connect to their signals from any thread; call only their thread-safe readers directly.
    ScpiForwardingServer *server() const { return m_server; }
    ScpiForwardingController *controller() const { return m_controller; }

    bool start(const ScpiForwardingConfig &config);
    void stop();
    void setConfiguration(const ScpiForwardingConfig &config);

private:
    void runThere(const std::function<void()> &call) const;

    QThread m_thread;
    QObject *m_context = new QObject; // the calls' receiver there; deleted as the thread ends
    ScpiForwardingServer *m_server = nullptr;
    ScpiForwardingController *m_controller = nullptr;
};

#endif
