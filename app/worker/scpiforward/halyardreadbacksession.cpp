/*
 * Implements the read-back session as thin calls into halyard, and runs a reconcile over it. Each
 * query returns true only when the library answers VNA_OK. The sweep, reference and calibration
 * queries read into locals first, so a failed call leaves the caller's output untouched. Text from
 * the library is copied into Qt types before it is returned.
 */
#include "scpiforward/halyardreadbacksession.h"

#include <halyard/halyard.h>

// Kept apart from the read-back logic so that code which only checks or evaluates commands
// links without the instrument library's calibration exports.

bool HalyardReadbackSession::isConnected()
{
    // The null test comes first, so a session without a device reads as disconnected without a
    // library call.
    return m_device && vna_is_connected(m_device);
}

bool HalyardReadbackSession::sendCommand(const QByteArray &command, QByteArray *reply, bool *replied)
{
    // Starting from null separates no reply from an empty one: null gives replied false, while ""
    // gives replied true with an empty reply. Both outputs are set even when the command fails, so
    // a reply can accompany a false return.
    const char *text = nullptr;
    const vna_error_t rc = vna_send_scpi_command(m_device, command.constData(), &text);
    *replied = text != nullptr;
    *reply = text ? QByteArray(text) : QByteArray();
    return rc == VNA_OK;
}

bool HalyardReadbackSession::queryFrequencySweep(VnaRecords::FreqSweepProfile *profile)
{
    double start = 0.0;
    double stop = 0.0;
    uint32_t points = 0;
    uint32_t sweepType = 0;
    double level = 0.0;
    double ifbw = 0.0;
    double dwell = 0.0;
    uint32_t averages = 0;
    uint8_t mask = 0;
    if (vna_query_freqscan(m_device, &start, &stop, &points, &sweepType, &level, &ifbw, &dwell, &averages,
                           &mask) != VNA_OK)
        return false;
    profile->startFreq = start;
    profile->stopFreq = stop;
    profile->points = points;
    // Only 1 selects Logarithmic; 0, 2 or any other value becomes Linear.
    profile->sweepType = sweepType == 1 ? VnaRecords::SweepType::Logarithmic : VnaRecords::SweepType::Linear;
    profile->powerLevel = level;
    profile->ifbw = ifbw;
    profile->dwellTime = dwell;
    profile->average = averages;
    profile->sParams = mask;
    return true;
}

bool HalyardReadbackSession::queryPowerSweep(VnaRecords::PowerSweepProfile *profile)
{
    double cw = 0.0;
    double start = 0.0;
    double stop = 0.0;
    uint32_t points = 0;
    double ifbw = 0.0;
    double dwell = 0.0;
    uint32_t averages = 0;
    uint8_t mask = 0;
    if (vna_query_powerscan(m_device, &cw, &start, &stop, &points, &ifbw, &dwell, &averages, &mask) != VNA_OK)
        return false;
    profile->cwFreq = cw;
    profile->startPower = start;
    profile->stopPower = stop;
    profile->points = points;
    profile->ifbw = ifbw;
    profile->dwellTime = dwell;
    profile->average = averages;
    profile->sParams = mask;
    return true;
}

bool HalyardReadbackSession::querySingleSweep(bool *single)
{
    // Unlike the other queries, this hands the caller's pointer straight to the library, so use
    // the value only after a true return.
    return vna_get_singlesweep(m_device, single) == VNA_OK;
}

bool HalyardReadbackSession::queryReference(quint32 *inputMode, qint32 *outputMhz)
{
    vna_reference_config config{};
    if (vna_get_reference_config(m_device, &config) != VNA_OK)
        return false;
    *inputMode = config.input_mode;
    *outputMhz = config.output_mhz;
    return true;
}

bool HalyardReadbackSession::queryCalibrationStatus(ForwardedCalibrationStatus *status)
{
    vna_calibration_status record{};
    if (vna_get_calibration_status(m_device, &record) != VNA_OK)
        return false;
    status->currentStep = record.current_step;
    status->stepCount = record.step_count;
    status->phase = record.phase;
    status->activeType = quint32(record.active_type);
    status->measuredSteps = record.measured_steps;
    return true;
}

QString HalyardReadbackSession::lastError()
{
    // A null text becomes a null QString, so callers need no separate check.
    const char *text = vna_get_last_error(m_device);
    return text ? QString::fromUtf8(text) : QString();
}

ForwardedReconcileResult reconcileAfterForwardedCommands(vna_device *device, quint64 sequence)
{
    // The cast picks the session overload. Passing device on unchanged would call this same
    // function again without end.
    if (!device)
        return reconcileAfterForwardedCommands(static_cast<ForwardedReadbackSession *>(nullptr), sequence);
    // The session lives on the stack for this one call, and its end does not close the device.
    HalyardReadbackSession session(device);
    return reconcileAfterForwardedCommands(&session, sequence);
}
