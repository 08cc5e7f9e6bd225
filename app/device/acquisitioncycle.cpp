#include "device/vnaasyncconfigurator.h"

// The periodic half of the worker, run on each poll tick while no apply is pending. It fetches
// nothing yet; the poll tick itself, its deadline and its gating are the worker loop's.
void VnaAsyncConfigurator::runAcquisitionCycle()
{
    recoveryResetRequested.store(false);
}
