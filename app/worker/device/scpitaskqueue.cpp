/*
 * Keeps the device worker's jobs in a deque that owns them through unique_ptr and stamps each
 * accepted job with a sequence number, a kind and a steady-clock time. Jobs enter at the back and
 * leave singly from the front or as a whole batch. A batch that was not finished can return ahead
 * of newer jobs, so the order of arrival holds. Queued pointers are non-null because enqueue turns
 * null tasks away, which is why the loops call name() unchecked.
 */
#include "device/scpitaskqueue.h"

#include <chrono>
#include <cstring>

namespace {

// A null name matches nothing, not even another null, so unnamed jobs are neither replaced nor
// found.
bool sameName(const char *a, const char *b)
{
    return a && b && (a == b || std::strcmp(a, b) == 0);
}

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void ScpiTaskQueue::removeNamed(const char *name, std::vector<TaskPtr> *removed)
{
    std::deque<TaskPtr> kept;
    for (TaskPtr &job : jobs) {
        if (sameName(job->name(), name)) {
            if (removed)
                removed->push_back(std::move(job));
            else
                job.reset();
        } else {
            kept.push_back(std::move(job));
        }
    }
    jobs.swap(kept);
}

ScpiTaskQueue::EnqueueResult ScpiTaskQueue::enqueue(TaskPtr task, quint32 kind, const char *name,
                                                    EnqueuePolicy policy, std::vector<TaskPtr> *removed)
{
    if (!task)
        return {};
    if (policy == EnqueuePolicy::ReplaceNamed && name)
        removeNamed(name, removed);
    task->sequence = nextSequence++;
    task->kind = kind;
    task->enqueuedAtNs = steadyNowNs();
    // Read before the move, which leaves task empty. Numbers start at 1, so the 0 of a rejected
    // result is distinct.
    const quint64 sequence = task->sequence;
    jobs.push_back(std::move(task));
    return {true, sequence};
}

ScpiTaskQueue::EnqueueResult ScpiTaskQueue::enqueueReplacing(TaskPtr task, std::vector<TaskPtr> *removed)
{
    if (!task)
        return {};
    const char *name = task->name();
    return enqueue(std::move(task), ScpiScheduledTask::KindApplyProfile, name,
                   name ? EnqueuePolicy::ReplaceNamed : EnqueuePolicy::AppendOnly, removed);
}

bool ScpiTaskQueue::contains(const char *name) const
{
    if (!name)
        return false;
    for (const TaskPtr &job : jobs) {
        if (sameName(job->name(), name))
            return true;
    }
    return false;
}

ScpiTaskQueue ScpiTaskQueue::takeAll()
{
    ScpiTaskQueue batch;
    // The number counter stays behind, so jobs queued after the batch continue the sequence.
    batch.jobs.swap(jobs);
    return batch;
}

ScpiTaskQueue::TaskPtr ScpiTaskQueue::takeFront()
{
    if (jobs.empty())
        return nullptr;
    TaskPtr job = std::move(jobs.front());
    jobs.pop_front();
    return job;
}

void ScpiTaskQueue::putBackFront(ScpiTaskQueue &&rest)
{
    if (rest.jobs.empty())
        return;
    // With A, B in rest and C, D queued, the result is A, B, C, D.
    for (TaskPtr &job : jobs)
        rest.jobs.push_back(std::move(job));
    jobs.swap(rest.jobs);
    rest.jobs.clear();
}

void ScpiTaskQueue::swap(ScpiTaskQueue &other) noexcept
{
    jobs.swap(other.jobs);
}
