#ifndef LUMETRA_DEVICE_SESSIONJOBWAIT_H
#define LUMETRA_DEVICE_SESSIONJOBWAIT_H

#include "device/vnaasyncconfigurator.h"

#include <chrono>
#include <future>
#include <optional>
#include <utility>

// Waits on the calling thread for a worker job of the connection `generation`. Queued jobs wait
// for a session, so a wait that outlived its connection would hold the caller until an instrument
// is back: it gives up as soon as that connection is lost or replaced. Nothing when the job could
// not be queued, was dropped unrun, or its connection went first.
// Take `generation` before the connection check that lets the caller queue the job: a loss the
// worker notices between the two then still ends the wait.
template <typename R>
std::optional<R> waitSessionJob(const VnaAsyncConfigurator *cfg, quint64 generation,
                                std::pair<std::future<R>, bool> queued)
{
    if (!cfg || !queued.second || !queued.first.valid())
        return std::nullopt;
    const auto sessionGone = [cfg, generation] {
        return !cfg->isConnected() || cfg->currentConnectionGeneration() != generation;
    };
    try {
        while (queued.first.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            // A job that finished as its connection went still counts.
            if (sessionGone() && queued.first.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return std::nullopt;
        }
        return queued.first.get();
    } catch (const std::future_error &) {
        return std::nullopt;
    }
}

#endif
