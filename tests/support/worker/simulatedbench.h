#ifndef LUMETRA_TESTS_SIMULATEDBENCH_H
#define LUMETRA_TESTS_SIMULATEDBENCH_H

#include "device/vnaasyncconfigurator.h"
#include "orvacalfixture.h"
#include "tessoradfixture.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// The simulated server, where a test wants one the simulated calibration unit cabled to it
// (unit port 1 on analyser port 1, unit port 2 on analyser port 2, and the unit the only serial
// port the calibration driver sees), and a worker connected to the server. The worker stops and
// the unit leaves the port list on destruction, before the unit and the server go.
struct SimulatedBench
{
    SimulatedBench() = default;
    ~SimulatedBench();
    SimulatedBench(const SimulatedBench &) = delete;
    SimulatedBench &operator=(const SimulatedBench &) = delete;

    // Short connect retries and health checks, so that a test never waits on the defaults.
    static VnaAsyncConfigurator::WorkerTimings fastTimings();

    bool startServer(const TessoradFixture::Options &options = {});
    // The shipped set-up, as "./lumetra.sh run" cables it: the unit starts first and the server
    // is launched with TESSORAD_ECAL_STATE naming the unit's port-state file.
    bool startServerWithUnitCabled(TessoradFixture::Options options = {},
                                   const QStringList &unitArguments = {});
    // Starts the unit (unless startServerWithUnitCabled did), points the server's "ecal.state"
    // knob at its port-state file and lists the unit as the only serial port. The calibration
    // driver's port list belongs to the services layer: this one is defined in the services bench
    // library, which a worker test does not link.
    bool plugUnit(const QStringList &arguments = {},
                  const QString &description = QStringLiteral("OrvaCAL Mirel5"));
    // A worker on the server with the fast timings, connected within waitMs.
    bool connectWorker(bool headless, const QString &deviceOpenLogFolder, int waitMs);
    void stopWorker();

    std::unique_ptr<TessoradFixture> server;
    std::unique_ptr<OrvaCalFixture> unit;
    std::unique_ptr<VnaAsyncConfigurator> cfg;
    // Set by plugUnit: takes the unit off the port list again, after the worker has stopped.
    std::function<void()> unplugUnit;
};

#endif
