/*
 * Runs the forwarding server and its controller on a thread of their own, driven by blocking calls
 * from the owner. The constructor builds both, moves them over and starts the thread; runThere
 * carries later calls across, and the destructor deletes the two there before it ends the thread.
 */
#include "scpiforward/scpiforwardingthread.h"

#include "scpiforward/scpiforwardingcontroller.h"
#include "scpiforward/scpiforwardingserver.h"

#include <QMetaObject>

ScpiForwardingThread::ScpiForwardingThread(VnaAsyncConfigurator *configurator,
                                           const ScpiForwardingConfig &config,
                                           ScpiClientUiCoordinator *coordinator, QObject *parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("ScpiForwarding"));
    // Built here, before the thread runs, so that both exist (and are connected) when this returns;
    // the controller is the server's child and moves with it.
    m_server = new ScpiForwardingServer;
    m_controller = new ScpiForwardingController(m_server, configurator, config, m_server, coordinator);
    m_server->moveToThread(&m_thread);
    m_context->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

ScpiForwardingThread::~ScpiForwardingThread()
{
    runThere([this] {
        m_server->stop();
        delete m_server; // and the controller with it
    });
    m_server = nullptr;
    m_controller = nullptr;
    // Must follow the deletion above: quit ends the event loop that runThere needs.
    m_thread.quit();
    m_thread.wait();
}

void ScpiForwardingThread::runThere(const std::function<void()> &call) const
{
    // Blocks until the call has run, so lambdas may capture locals by reference; made from
    // m_thread itself, it would deadlock.
    QMetaObject::invokeMethod(m_context, call, Qt::BlockingQueuedConnection);
}

bool ScpiForwardingThread::start(const ScpiForwardingConfig &config)
{
    bool ok = false;
    runThere([&] { ok = m_server->start(config); });
    return ok;
}

void ScpiForwardingThread::stop()
{
    runThere([this] { m_server->stop(); });
}

void ScpiForwardingThread::setConfiguration(const ScpiForwardingConfig &config)
{
    runThere([&] { m_controller->setConfiguration(config); });
}
