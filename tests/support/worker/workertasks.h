#ifndef LUMETRA_TESTS_WORKERTASKS_H
#define LUMETRA_TESTS_WORKERTASKS_H

// Work run on the worker's thread, with its device, and waited for.

#include "device/vnaasyncconfigurator.h"
#include "halyard/halyard.h"

#include <QString>
#include <utility>

template <typename F> auto onWorker(VnaAsyncConfigurator &cfg, F &&body)
{
    auto queued = cfg.enqueueTask(std::forward<F>(body));
    return queued.first.get();
}

// The device's trimmed reply to `command`, or "<failed>".
inline QString query(VnaAsyncConfigurator &cfg, const char *command)
{
    return onWorker(cfg, [command](vna_device *device) {
        const char *reply = nullptr;
        if (vna_send_scpi_command(device, command, &reply) != 0 || !reply)
            return QStringLiteral("<failed>");
        return QString::fromUtf8(reply).trimmed();
    });
}

#endif
