#ifndef LUMETRA_TESTS_WORKERTIMINGS_H
#define LUMETRA_TESTS_WORKERTIMINGS_H

#include "device/vnaasyncconfigurator.h"

// Short connect retries and health checks, so that a test never waits on the worker's defaults
// (the same 1:20 ratio of first to longest retry). The reconnect after a wake is left far out of
// reach: a loaded machine stalls a test's threads for a second now and then, which that rule would
// take for a sleep and answer with a new session. The test of that rule asks for a short delay.
inline VnaAsyncConfigurator::WorkerTimings fastWorkerTimings(qint64 wakeDelayReconnectMs = 600000)
{
    VnaAsyncConfigurator::WorkerTimings timings;
    timings.connectRetryInitialMs = 5;
    timings.connectRetryMaxMs = 100;
    timings.healthCheckIntervalMs = 20;
    timings.referenceCheckIntervalMs = 20;
    timings.wakeDelayReconnectMs = wakeDelayReconnectMs;
    return timings;
}

#endif
