/*
 * Helpers shared by the panel tests: connectedWorker() brings a worker up against a fixture server
 * within the WaitMs limit, and saveGrab() keeps a picture of a widget.
 */
#ifndef LUMETRA_TESTS_PANELSTESTSUPPORT_H
#define LUMETRA_TESTS_PANELSTESTSUPPORT_H

#include "device/vnaasyncconfigurator.h"
#include "tessoradfixture.h"
#include "testpaths.h"
#include "workertimings.h"

#include <QDir>
#include <QTest>
#include <QWidget>
#include <memory>

namespace PanelsTest {

constexpr int WaitMs = 30000;

inline void saveGrab(QWidget *widget, const QString &name)
{
    // QPixmap::save() does not create folders, so the path is made first.
    const QString folder = TestPaths::grabFolder(QStringLiteral("panels"));
    QDir().mkpath(folder);
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// A started worker connected to the server, or null.
inline std::unique_ptr<VnaAsyncConfigurator> connectedWorker(TessoradFixture &server, const QString &logDir)
{
    VnaAsyncConfigurator::registerMetaTypes();
    auto cfg = std::make_unique<VnaAsyncConfigurator>(false);
    cfg->setServerEndpoint(server.host(), server.port());
    cfg->setWorkerTimings(fastWorkerTimings());
    cfg->setDeviceOpenLogFolder(logDir);
    cfg->setPortExtensionMeasurementTimings(20000, 10);
    cfg->start();
    // qWaitFor runs the event loop while it polls, so queued signals still arrive; on timeout the
    // unique_ptr destroys the worker.
    if (!QTest::qWaitFor([&] { return cfg->isConnected(); }, WaitMs))
        return nullptr;
    return cfg;
}

} // namespace PanelsTest

#endif
