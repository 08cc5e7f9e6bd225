#ifndef LUMETRA_DEVICE_SWEEPREQUESTSINTERNAL_H
#define LUMETRA_DEVICE_SWEEPREQUESTSINTERNAL_H

// What the sweep request files share; nothing outside the worker's sweep requests includes it.

#include "device/vnaasyncconfigurator.h"

#include <QString>

namespace SweepRequestsInternal {

using FrequencyEdit = VnaAsyncConfigurator::FrequencyEdit;
using SweepType = VnaAsyncConfigurator::SweepType;

// TRUE or FALSE after trimming and upper-casing; anything else is no answer.
inline bool parseRunReply(const char *reply, bool *running)
{
    if (!reply)
        return false;
    const QString text = QString::fromUtf8(reply).trimmed().toUpper();
    if (text == QLatin1String("TRUE")) {
        *running = true;
        return true;
    }
    if (text == QLatin1String("FALSE")) {
        *running = false;
        return true;
    }
    return false;
}

} // namespace SweepRequestsInternal

// What the steps of one apply job share.
struct VnaAsyncConfigurator::ApplyJob
{
    // The request, read in one section.
    Mode mode = Mode::None;
    FreqSweepProfile freq;
    PowerSweepProfile power;
    quint32 origin = 0;
    quint64 revision = 0;
    quint64 control = 0;
    bool runWanted = false;
    quint64 epoch = 0;
    Mode previousMode = Mode::None;
    FreqSweepProfile previousFreq;
    PowerSweepProfile previousPower;
    bool lowpassCheck = false;
    bool controlsOnly = false;
    vna_device_limits limits{};

    // Preparation and read-back.
    quint32 clientCount = 1;
    bool framesPath = false;
    bool wasRunning = false;
    bool revisionMoved = false;
    double readStart = 0.0;
    double readStop = 0.0;
    uint32_t readPoints = 0;
    FreqSweepProfile appliedFreq;
    PowerSweepProfile appliedPower;

    // Single-sweep mode and run state.
    bool run = false;
    bool single = false;
    quint64 ctrl = 0;
    quint64 trigger = 0;
    bool ok = false;
    bool singleChanged = false;
    bool runChanged = false;
    bool runKnown = false;
    bool running = false;
    bool triggered = false;
    bool singleStarted = false;
    quint64 baselineSweep = 0;
    bool deviceSingle = false;
    vna_error_t singleQuery = VNA_OK;
};

#endif
