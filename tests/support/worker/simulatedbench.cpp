/*
 * Brings up the simulated server, with the calibration unit ahead of it where asked, then a worker
 * on the server's endpoint. The server has to exist before connectWorker, which reads its host and
 * port.
 */
#include "simulatedbench.h"

#include "workertimings.h"

#include <QDebug>
#include <QtTest>

SimulatedBench::~SimulatedBench()
{
    stopWorker();
    if (unplugUnit)
        unplugUnit();
}

VnaAsyncConfigurator::WorkerTimings SimulatedBench::fastTimings()
{
    // Passed explicitly, so the bench does not depend on the helper's default wake delay.
    return fastWorkerTimings(60000);
}

bool SimulatedBench::startServer(const TessoradFixture::Options &options)
{
    server = std::make_unique<TessoradFixture>(options);
    if (server->start())
        return true;
    qWarning() << "server:" << server->errorString();
    return false;
}

bool SimulatedBench::startServerWithUnitCabled(TessoradFixture::Options options,
                                               const QStringList &unitArguments)
{
    unit = std::make_unique<OrvaCalFixture>(unitArguments);
    if (!unit->start()) {
        qWarning() << "unit:" << unit->errorString();
        return false;
    }
    // options is this function's own copy, so the caller's environment stays as it was.
    options.environment.insert(QStringLiteral("TESSORAD_ECAL_STATE"), unit->stateFilePath());
    return startServer(options);
}

bool SimulatedBench::connectWorker(bool headless, const QString &deviceOpenLogFolder, int waitMs)
{
    cfg = std::make_unique<VnaAsyncConfigurator>(headless);
    cfg->setServerEndpoint(server->host(), server->port());
    cfg->setWorkerTimings(fastTimings());
    cfg->setDeviceOpenLogFolder(deviceOpenLogFolder);
    // If the wait below times out, the worker keeps running in cfg until stopWorker or the
    // destructor ends it.
    cfg->start();
    VnaAsyncConfigurator *worker = cfg.get();
    return QTest::qWaitFor([worker] { return worker->isConnected(); }, waitMs);
}

void SimulatedBench::stopWorker()
{
    // The destructor calls this again after a test has stopped the worker itself, so an empty cfg
    // must pass.
    if (cfg)
        cfg->stop();
    cfg.reset();
}
