#include "calibration_measure.h"

#include "calibration_plan.h"
#include "calibration_types.h"
#include "raw.h"
#include "scpi.h"
#include "session.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace halyard {

namespace {

constexpr std::uint32_t ProgressTimeoutMs = 250;
constexpr std::uint32_t SnapshotTimeoutMs = 5000;
constexpr std::uint32_t WholeSnapshot = 0xFFFFFFFFu;

void resetStatus(vna_calibration_measurement_status &status)
{
    status.valid = false;
    status.state = -1;
    status.progress = -1;
    status.operation = 0;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

vna_error_t startMeasurementStep(vna_device &session, std::uint32_t step)
{
    CalibrationPlanState &plan = session.calibration;
    std::int32_t serverIndex = 0;
    std::uint32_t local = step;
    const bool mapped = step < CalibrationStepCount && plan.step_table[step] >= 0;
    if (mapped) {
        serverIndex = plan.step_table[step];
    } else {
        serverIndex = std::int32_t(step);
        for (std::size_t slot = 0; slot < CalibrationStepCount; ++slot) {
            if (plan.step_table[slot] == serverIndex) {
                local = std::uint32_t(slot);
                break;
            }
        }
    }
    const std::string command = ":VNA:CAL:MEASure " + std::to_string(serverIndex);
    if (mapped && !validatePlanStep(&session, local, serverIndex)) {
        plan.calibration_phase = VNA_CALIBRATION_PHASE_ERROR;
        return VNA_ERROR;
    }
    plan.current_step = local;
    plan.calibration_phase = VNA_CALIBRATION_PHASE_MEASURING;
    if (local < MeasuredStepBits)
        plan.measured_steps &= ~(1u << local);

    std::string reply;
    clearLastError(&session);
    if (scpiTransaction(&session, command, reply, 0, false, false) && reply.empty()) {
        clearLastError(&session);
        return VNA_OK;
    }
    plan.calibration_phase = VNA_CALIBRATION_PHASE_ERROR;
    setErrorWithDetail(&session,
                       "failed to start calibration measurement (local step " + std::to_string(local) +
                           ", server index " + std::to_string(serverIndex) + ", command " + command + ")",
                       reply);
    return VNA_ERROR;
}

vna_error_t startCalibrationMeasurements(vna_device &session, const std::uint32_t *indexes,
                                         std::uint32_t count)
{
    if (!indexes || count == 0) {
        setLastError(&session, "measurement index list is empty");
        return VNA_ERROR;
    }
    const std::string command = buildMeasureCommand(indexes, count);
    session.calibration.calibration_phase = VNA_CALIBRATION_PHASE_MEASURING;
    std::string reply;
    clearLastError(&session);
    if (scpiTransaction(&session, command, reply, 0, true, false) &&
        (reply.empty() || !isErrorToken(reply))) {
        clearLastError(&session);
        return VNA_OK;
    }
    session.calibration.calibration_phase = VNA_CALIBRATION_PHASE_ERROR;
    setErrorWithDetail(&session, "failed to start calibration measurements", reply);
    return VNA_ERROR;
}

vna_error_t measurementStatus(vna_device &session, vna_calibration_measurement_status *status)
{
    if (!status)
        return VNA_ERROR;
    resetStatus(*status);
    std::string reply;
    if (!scpiTransaction(&session, ":VNA:CALibration:PROGress?", reply, ProgressTimeoutMs, false, true)) {
        setLastError(&session, "failed to query calibration measurement progress");
        return VNA_ERROR;
    }
    if (reply.empty() || isErrorToken(reply)) {
        clearLastError(&session);
        return VNA_OK;
    }
    if (parseProgressReply(reply, *status)) {
        clearLastError(&session);
        return VNA_OK;
    }
    setLastError(&session, "unexpected calibration measurement status response: " + reply);
    return VNA_ERROR;
}

vna_error_t measurementData(vna_device &session, std::uint32_t step, vna_raw_buffer *data)
{
    if (!data)
        return VNA_ERROR;
    data->data = nullptr;
    data->size = 0;
    std::string request = ":VNA:CALibration:DATA?";
    if (step != WholeSnapshot) {
        if (step >= CalibrationStepCount || session.calibration.step_table[step] < 0) {
            setLastError(&session, "invalid calibration measurement index for data snapshot");
            return VNA_ERROR;
        }
        request += " " + std::to_string(session.calibration.step_table[step]);
    }
    request += '\n';
    RawScpiRequest raw;
    raw.data = request.data();
    raw.length = request.size();
    raw.expectedResponses = 1;
    raw.timeoutMs = SnapshotTimeoutMs;
    raw.responseLimit = calibrationSnapshotLimit(session.max_points);
    raw.drainOverLimit = true;
    bool overLimit = false;
    const vna_error_t result = exchangeRawScpiToBuffer(session, raw, *data, &overLimit);
    if (result != VNA_OK) {
        if (overLimit)
            setLastError(&session, "calibration data snapshot exceeds " + std::to_string(raw.responseLimit) +
                                       " bytes, the limit for an instrument of " +
                                       std::to_string(session.max_points) + " points");
        return result;
    }
    const char *bytes = static_cast<const char *>(data->data);
    std::uint64_t p = 0;
    while (p < data->size && isBlank(bytes[p]))
        ++p;
    if (p < data->size && bytes[p] == '{')
        return VNA_OK;
    vna_release_raw_buffer(data);
    setLastError(&session, "server does not provide a valid calibration data snapshot");
    return VNA_ERROR;
}

vna_error_t abortMeasurement(vna_device &session, std::uint64_t operation)
{
    const std::string command = ":VNA:CALibration:ABORt " + std::to_string(operation);
    std::string reply;
    clearLastError(&session);
    if (scpiTransaction(&session, command, reply, 0, true, false)) {
        return VNA_OK;
    }
    std::string text = "failed to abort calibration measurement";
    if (session.last_error[0] != '\0')
        text += std::string(": ") + session.last_error;
    setLastError(&session, text);
    return VNA_ERROR;
}

} // namespace

bool validatePlanStep(vna_device *session, std::uint32_t step, std::int32_t serverIndex)
{
    const CalibrationPlanState &plan = session->calibration;
    if (step >= plan.planned_types.size() || step >= plan.planned_ports.size() ||
        step >= plan.planned_standards.size()) {
        setLastError(session, "calibration measurement plan is not initialized");
        return false;
    }
    std::vector<ServerMeasurement> measurements;
    if (!queryServerMeasurements(session, measurements)) {
        std::string text = "failed to validate calibration measurement plan";
        if (session->last_error[0] != '\0')
            text += std::string(": ") + session->last_error;
        setLastError(session, text);
        return false;
    }
    const std::string local = std::to_string(step);
    const std::string index = std::to_string(serverIndex);
    if (serverIndex < 0 || std::size_t(serverIndex) >= measurements.size()) {
        setLastError(session, "calibration measurement plan changed: local step " + local +
                                  " maps to unavailable server index " + index + " (server count " +
                                  std::to_string(measurements.size()) + ")");
        return false;
    }
    const ServerMeasurement &m = measurements[std::size_t(serverIndex)];
    const bool same =
        equalsIgnoreCase(m.type, plan.planned_types[step]) && m.ports == plan.planned_ports[step] &&
        (plan.planned_standards[step].empty() || equalsIgnoreCase(m.standard, plan.planned_standards[step]));
    if (!same) {
        setLastError(session, "calibration measurement plan changed before local step " + local +
                                  " (server index " + index + ")");
        return false;
    }
    return true;
}

std::string buildMeasureCommand(const std::uint32_t *indexes, std::uint32_t count)
{
    std::string command = ":VNA:CALibration:MEASure ";
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i)
            command += ' ';
        command += std::to_string(indexes[i]);
    }
    return command;
}

bool parseInt64(const std::string &text, std::int64_t &value)
{
    std::size_t p = 0;
    while (p < text.size() && isBlank(text[p]))
        ++p;
    std::size_t q = p;
    if (q < text.size() && (text[q] == '+' || text[q] == '-'))
        ++q;
    if (q >= text.size() || text[q] < '0' || text[q] > '9')
        return false;
    for (std::size_t i = q; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    errno = 0;
    char *end = nullptr;
    const long long parsed = std::strtoll(text.c_str() + p, &end, 10);
    if (errno == ERANGE || end != text.c_str() + text.size())
        return false;
    value = parsed;
    return true;
}

bool parseProgressReply(const std::string &reply, vna_calibration_measurement_status &status)
{
    resetStatus(status);
    std::vector<std::string> fields;
    std::string current;
    for (const char c : reply) {
        if (c == ',') {
            fields.push_back(trimWhitespace(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        fields.push_back(trimWhitespace(current));
    if (fields.size() != 3)
        return false;
    const std::string word = asciiUpper(fields[0]);
    std::int64_t progress = 0;
    std::int64_t operation = 0;
    if (!parseInt64(fields[1], progress) || !parseInt64(fields[2], operation) || operation < 0)
        return false;
    int state = -1;
    if (word == "IDLE" && progress == -1)
        state = VNA_MEASUREMENT_STATE_IDLE;
    else if (word == "PENDING" && progress == 0)
        state = VNA_MEASUREMENT_STATE_PENDING;
    else if (word == "MEASURING" && progress >= 0 && progress <= 99)
        state = VNA_MEASUREMENT_STATE_MEASURING;
    else if (word == "COMPLETED" && progress == 100)
        state = VNA_MEASUREMENT_STATE_COMPLETED;
    else if (word == "ABORTED" && progress == -1)
        state = VNA_MEASUREMENT_STATE_ABORTED;
    if (state < 0)
        return false;
    status.valid = true;
    status.state = state;
    status.progress = std::int32_t(progress);
    status.operation = operation;
    return true;
}

std::uint64_t calibrationSnapshotLimit(std::uint32_t maxPoints)
{
    // Every step a plan can hold, each with a point of a two-port standard at the instrument's
    // most points, above what a calibration without points (its kit, its fields) needs.
    return RawResponseLimit + std::uint64_t(maxPoints) * CalibrationStepCount * CalibrationSnapshotPointBytes;
}

} // namespace halyard

extern "C" {

vna_error_t vna_start_measurement_step(vna_device *device, uint32_t step)
{
    return halyard::guardedExport(
        device, VNA_ERROR, [&](vna_device &session) { return halyard::startMeasurementStep(session, step); });
}

vna_error_t vna_start_calibration_measurements(vna_device *device, const uint32_t *indexes, uint32_t count)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        return halyard::startCalibrationMeasurements(session, indexes, count);
    });
}

vna_error_t vna_get_calibration_measurement_status(vna_device *device,
                                                   vna_calibration_measurement_status *status)
{
    return halyard::guardedExport(
        device, VNA_ERROR, [&](vna_device &session) { return halyard::measurementStatus(session, status); });
}

vna_error_t vna_get_calibration_measurement_data(vna_device *device, uint32_t step, vna_raw_buffer *data)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        return halyard::measurementData(session, step, data);
    });
}

vna_error_t vna_abort_calibration_measurement(vna_device *device, uint64_t operation)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        return halyard::abortMeasurement(session, operation);
    });
}

} // extern "C"
