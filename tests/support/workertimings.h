#ifndef LUMETRA_TESTS_WORKERTIMINGS_H
#define LUMETRA_TESTS_WORKERTIMINGS_H

#include "device/vnaasyncconfigurator.h"

// Short connect retries and health checks, so that a test never waits on the worker's defaults
// (the same 1:20 ratio of first to longest retry). A test that must not meet the reconnect after a
// wake asks for a delay longer than itself.
inline VnaAsyncConfigurator::WorkerTimings fastWorkerTimings(qint64 wakeDelayReconnectMs = 1000)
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
