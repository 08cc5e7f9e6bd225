#ifndef LUMETRA_DEVICE_SCPITASKQUEUE_H
#define LUMETRA_DEVICE_SCPITASKQUEUE_H

#include <QtGlobal>
#include <deque>
#include <memory>
#include <vector>

struct vna_device;

// One job for the device worker thread; run once with the worker's session handle.
struct ScpiScheduledTask
{
    // Kind codes the queue stamps on a job.
    static constexpr quint32 KindApplyProfile = 0;
    static constexpr quint32 KindExternalScpi = 1;
    static constexpr quint32 KindSubmitted = 2;

    virtual ~ScpiScheduledTask() = default;
    virtual void run(vna_device *device) = 0;
    virtual const char *name() const = 0;

    quint64 sequence = 0;
    quint32 kind = KindSubmitted;
    qint64 enqueuedAtNs = 0;
};

// The worker's job queue. It has no lock of its own: every call happens under the
// configurator's state mutex.
struct ScpiTaskQueue
{
    using TaskPtr = std::unique_ptr<ScpiScheduledTask>;

    struct EnqueueResult
    {
        bool accepted = false;
        quint64 sequence = 0;
    };

    enum class EnqueuePolicy : quint32 {
        AppendOnly = 0,
        ReplaceNamed = 1, // first remove queued jobs of the same name
    };

    ScpiTaskQueue() = default;
    ScpiTaskQueue(const ScpiTaskQueue &) = delete;
    ScpiTaskQueue &operator=(const ScpiTaskQueue &) = delete;
    ScpiTaskQueue(ScpiTaskQueue &&) = default;
    ScpiTaskQueue &operator=(ScpiTaskQueue &&) = default;

    // Replaced jobs go to removed when given, so the caller can destroy them (and break
    // their futures) after it has released the state mutex; else they die here.
    EnqueueResult enqueue(TaskPtr task, quint32 kind, const char *name, EnqueuePolicy policy,
                          std::vector<TaskPtr> *removed = nullptr);
    EnqueueResult enqueueReplacing(TaskPtr task, std::vector<TaskPtr> *removed = nullptr);
    bool contains(const char *name) const;
    ScpiTaskQueue takeAll();
    TaskPtr takeFront();
    void putBackFront(ScpiTaskQueue &&rest);
    void swap(ScpiTaskQueue &other) noexcept;

    bool empty() const { return jobs.empty(); }
    std::size_t size() const { return jobs.size(); }

    std::deque<TaskPtr> jobs;
    quint64 nextSequence = 1;

private:
    void removeNamed(const char *name, std::vector<TaskPtr> *removed);
};

#endif
