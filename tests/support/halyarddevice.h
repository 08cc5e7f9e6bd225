#ifndef LUMETRA_TESTS_HALYARDDEVICE_H
#define LUMETRA_TESTS_HALYARDDEVICE_H

#include "halyard/halyard.h"

#include <QtGlobal>
#include <cstdint>
#include <memory>

// An open instrument session of the client library, closed when it goes out of scope.
struct HalyardDeviceCloser
{
    void operator()(vna_device *device) const { vna_close(device); }
};
using HalyardDevice = std::unique_ptr<vna_device, HalyardDeviceCloser>;

// Starts one calibration measurement step and waits until the server reports it completed and
// no longer measuring; `operation` gets the step's operation number. False as soon as a call
// fails, or when timeoutMs pass first.
bool measureCalibrationStep(vna_device *device, uint32_t step, qint64 *operation, int timeoutMs);

#endif
