/*
 * Hands queued jobs to the worker in batches and tracks which named ones it holds. A batch empties
 * taskQueue and enters its names in inFlightJobNames; runNextJob then runs one job per call and
 * clears its name. Leftover jobs go through releaseJobBatch or putBackJobs. stateMutex guards
 * queue and names but is not held while a job runs.
 */
#include "device/vnaasyncconfigurator.h"

#include <QMetaType>

#include <mutex>

VnaAsyncConfigurator::VnaAsyncConfigurator(bool headless, QObject *parent)
    : QObject(parent), headless(headless)
{
    registerMetaTypes();
}

// Jobs still queued are destroyed with the queue; their futures break.
VnaAsyncConfigurator::~VnaAsyncConfigurator() = default;

const char *VnaAsyncConfigurator::sParamText(SParam sparam)
{
    switch (sparam) {
    case SParam::S11:
        return "S11";
    case SParam::S21:
        return "S21";
    case SParam::S12:
        return "S12";
    case SParam::S22:
        return "S22";
    }
    // Reached by a combined mask, such as 3 for S11 and S22 together, or by 0.
    return nullptr;
}

void VnaAsyncConfigurator::registerMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<AppliedConfig>("VnaAsyncConfigurator::AppliedConfig");
        qRegisterMetaType<DeviceState>("VnaAsyncConfigurator::DeviceState");
        // The element type first, so a QVariant holding the vector iterates as a sequence.
        qRegisterMetaType<TraceData>("VnaAsyncConfigurator::TraceData");
        qRegisterMetaType<QVector<TraceData>>("QVector<VnaAsyncConfigurator::TraceData>");
        qRegisterMetaType<CalibrationState>("VnaAsyncConfigurator::CalibrationState");
        qRegisterMetaType<ReferenceConfig>("VnaAsyncConfigurator::ReferenceConfig");
        qRegisterMetaType<ScpiTransactionSource>("ScpiTransactionSource");
        qRegisterMetaType<ScpiTransactionResult>("ScpiTransactionResult");
        // Not sent by the configurator itself, but carried by queued signals elsewhere.
        qRegisterMetaType<StreamingFrame>("VnaAsyncConfigurator::StreamingFrame");
        qRegisterMetaType<FirmwareUpdateStage>("VnaAsyncConfigurator::FirmwareUpdateStage");
    });
}

ScpiTaskQueue VnaAsyncConfigurator::takeJobBatchLocked()
{
    // Call with stateMutex held: emptying the queue and marking the names must be one step, or
    // enqueueTask could accept a duplicate in between.
    ScpiTaskQueue batch = taskQueue.takeAll();
    for (const ScpiTaskQueue::TaskPtr &job : batch.jobs) {
        if (const char *name = job->name())
            inFlightJobNames.insert(name);
    }
    return batch;
}

ScpiTaskQueue VnaAsyncConfigurator::takeJobBatch()
{
    std::scoped_lock lock(stateMutex);
    return takeJobBatchLocked();
}

void VnaAsyncConfigurator::finishJobLocked(const char *name)
{
    if (name)
        inFlightJobNames.erase(name);
}

bool VnaAsyncConfigurator::runNextJob(ScpiTaskQueue &batch, vna_device *device)
{
    ScpiTaskQueue::TaskPtr job = batch.takeFront();
    if (!job)
        return false;
    const char *name = job->name();
    // An exception from a FunctionTask's callable is stored in its future, so the name is still
    // cleared below.
    job->run(device);
    {
        std::scoped_lock lock(stateMutex);
        finishJobLocked(name);
    }
    // The job dies outside the lock: its captures may call back into this object.
    job.reset();
    return true;
}

void VnaAsyncConfigurator::releaseJobBatch(const ScpiTaskQueue &batch)
{
    std::scoped_lock lock(stateMutex);
    // Jobs that ran have already left the batch through takeFront.
    for (const ScpiTaskQueue::TaskPtr &job : batch.jobs)
        finishJobLocked(job->name());
}

void VnaAsyncConfigurator::putBackJobs(ScpiTaskQueue &&rest)
{
    {
        std::scoped_lock lock(stateMutex);
        // This leaves in-flight marks alone; releaseJobBatch clears them and needs the batch
        // before it is moved from.
        taskQueue.putBackFront(std::move(rest));
    }
    stateCondition.notify_one();
}
