#ifndef LUMETRA_TESTS_FORWARDINGGATEWAY_H
#define LUMETRA_TESTS_FORWARDINGGATEWAY_H

#include "device/vnaasyncconfigurator.h"
#include "scpiforward/scpiforwardingcontroller.h"
#include "scpiforward/scpiforwardingserver.h"

#include <QMetaObject>
#include <QThread>
#include <memory>

// The forwarding listener and controller on a thread of their own, as the program's main thread
// runs them, so that a test can drive them with a blocking client from its own thread.
class ForwardingGateway
{
public:
    ForwardingGateway()
    {
        m_context->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
    }
    ~ForwardingGateway()
    {
        run([this] {
            delete m_controller;
            delete m_server;
        });
        m_thread.quit();
        m_thread.wait();
    }

    // Starts the listener; the port of config is replaced by a free one when it is 0.
    bool start(ScpiForwardingConfig config, VnaAsyncConfigurator *configurator,
               ScpiClientUiCoordinator *coordinator = nullptr)
    {
        bool ok = false;
        run([&] {
            m_server = new ScpiForwardingServer;
            m_controller = new ScpiForwardingController(m_server, configurator, config, nullptr, coordinator);
            ok = m_server->start(config);
        });
        return ok;
    }

    quint16 port() const
    {
        quint16 port = 0;
        run([&] { port = m_server->listeningPort(); });
        return port;
    }
    ScpiForwardingStatistics statistics() const
    {
        ScpiForwardingStatistics statistics;
        run([&] { statistics = m_controller->statistics(); });
        return statistics;
    }
    ScpiForwardingState state() const
    {
        ScpiForwardingState state = ScpiForwardingState::Stopped;
        run([&] { state = m_server->state(); });
        return state;
    }
    ScpiForwardingServer *server() const { return m_server; }
    ScpiForwardingController *controller() const { return m_controller; }

    template <typename F> void run(F &&f) const
    {
        QMetaObject::invokeMethod(m_context, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    QObject *m_context = new QObject;
    ScpiForwardingServer *m_server = nullptr;
    ScpiForwardingController *m_controller = nullptr;
};

#endif
