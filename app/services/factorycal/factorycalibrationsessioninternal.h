#ifndef LUMETRA_FACTORYCAL_FACTORYCALIBRATIONSESSIONINTERNAL_H
#define LUMETRA_FACTORYCAL_FACTORYCALIBRATIONSESSIONINTERNAL_H

// What the factory calibration session's source files share; nothing outside the session includes it.

#include "device/sessionjobwait.h"
#include "factorycal/factorycalibrationsession.h"

#include <QCoreApplication>
#include <future>
#include <optional>
#include <utility>

namespace FactoryCalibrationSessionInternal {

using Cfg = VnaAsyncConfigurator;

inline QString text(const char *source)
{
    return QCoreApplication::translate("FactoryCalibrationPanel", source);
}

inline QString lastError(vna_device *device)
{
    const char *error = device ? vna_get_last_error(device) : nullptr;
    return error ? QString::fromUtf8(error) : QString();
}

// The result of a job waited for on the GUI thread, bound to the session's connection.
template <typename R>
std::optional<R> waitJob(const Cfg *cfg, quint64 generation, std::pair<std::future<R>, bool> queued)
{
    return waitSessionJob(cfg, generation, std::move(queued));
}

inline bool isAppliedSweep(const Cfg::AppliedConfig &applied, const Cfg::FreqSweepProfile &sweep)
{
    return applied.mode == Cfg::Mode::FreqSweep && applied.profile.canConvert<Cfg::FreqSweepProfile>() &&
           Cfg::sameFrequencySweep(applied.profile.value<Cfg::FreqSweepProfile>(), sweep);
}

inline bool validIndex(const QVector<FactoryCalibrationSession::StepEntry> &steps, int index)
{
    return index >= 0 && index < steps.size();
}

// A step back to Ready: nothing measured, nothing in progress.
inline void resetToReady(FactoryCalibrationSession::StepEntry &e)
{
    e.measured = false;
    e.data = QJsonObject();
    e.segmentCount = 0;
    e.progressVisible = false;
    e.progress = 0;
    e.valueText = text("Ready");
}

} // namespace FactoryCalibrationSessionInternal

#endif
