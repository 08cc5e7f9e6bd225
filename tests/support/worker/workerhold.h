#ifndef LUMETRA_TESTS_WORKERHOLD_H
#define LUMETRA_TESTS_WORKERHOLD_H

#include "device/vnaasyncconfigurator.h"

#include <chrono>
#include <future>

// A job that keeps the worker busy until released: the jobs queued meanwhile wait behind it.
class WorkerHold
{
public:
    explicit WorkerHold(VnaAsyncConfigurator &cfg)
    {
        std::shared_future<void> released = m_release.get_future().share();
        auto queued = cfg.enqueueTask([this, released](vna_device *) {
            m_started.set_value();
            released.wait();
        });
        m_job = std::move(queued.first);
        accepted = queued.second;
    }
    // A hold never released would keep the worker, and the test's end, waiting for ever.
    ~WorkerHold()
    {
        if (!m_released)
            release();
        if (m_job.valid())
            m_job.wait_for(std::chrono::seconds(20));
    }
    WorkerHold(const WorkerHold &) = delete;
    WorkerHold &operator=(const WorkerHold &) = delete;

    std::future_status waitStarted() { return m_started.get_future().wait_for(std::chrono::seconds(20)); }
    void release()
    {
        m_released = true;
        m_release.set_value();
    }

    bool accepted = false;

private:
    std::promise<void> m_started;
    std::promise<void> m_release;
    std::future<void> m_job;
    bool m_released = false;
};

#endif
