#include "sweep.h"

#include "scpi.h"
#include "session.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace halyard {

namespace {

constexpr const char *ModeQueryFailedText = "Network error when querying sweep mode.";
constexpr const char *ErrorReplyText = "device returned error for query command";

struct TraceName
{
    std::uint8_t bit;
    const char *name;
};

// Wire order of the trace commands and queries.
constexpr std::array<TraceName, 4> TraceOrder = {{{1, "S11"}, {4, "S21"}, {8, "S12"}, {2, "S22"}}};

bool queryMode(vna_device *session, std::string &mode)
{
    return scpiTransaction(session, ":VNA:SWEEP?", mode, 0, false, false);
}

void appendTraceCommands(std::vector<std::string> &commands, std::uint8_t mask)
{
    for (const TraceName &trace : TraceOrder)
        commands.push_back(std::string(mask & trace.bit ? ":VNA:TRACe:RESUME " : ":VNA:TRACe:PAUSE ") +
                           trace.name);
}

void appendPausedQueries(std::vector<std::string> &queries)
{
    for (const TraceName &trace : TraceOrder)
        queries.push_back(std::string(":VNA:TRACe:PAUSED? ") + trace.name);
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// Bits of the traces whose PAUSED? reply (starting at `first`) is anything but TRUE.
std::uint8_t activeMask(const std::vector<std::string> &replies, std::size_t first)
{
    std::uint8_t mask = 0;
    for (std::size_t i = 0; i < TraceOrder.size(); ++i)
        if (upper(replies[first + i]) != "TRUE")
            mask |= TraceOrder[i].bit;
    return mask;
}

bool anyErrorToken(const std::vector<std::string> &replies)
{
    return std::any_of(replies.begin(), replies.end(), [](const std::string &r) { return isErrorToken(r); });
}

bool sendSweepBatch(vna_device *session, const std::vector<std::string> &commands)
{
    return scpiBatchSet(session, joinCommands(commands));
}

} // namespace

std::string formatFixed(double value, int decimals)
{
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return std::string();
    return std::string(buffer, result.ptr);
}

std::vector<std::string> frequencySweepCommands(const std::string &modeReply, const FrequencySweepSettings &s)
{
    std::vector<std::string> commands;
    if (modeReply != "FREQUENCY")
        commands.emplace_back(":VNA:SWEEP FREQUENCY");
    commands.push_back(":VNA:FREQuency:START " + formatFixed(s.start, 0));
    commands.push_back(":VNA:FREQuency:STOP " + formatFixed(s.stop, 0));
    commands.push_back(":VNA:ACQuisition:POINTS " + std::to_string(s.points));
    commands.push_back(std::string(":VNA:SWEEPTYPE ") + (s.sweepType == 1 ? "LOG" : "LIN"));
    commands.push_back(":VNA:STIMulus:LVL " + formatFixed(s.level, 3));
    commands.push_back(":VNA:ACQuisition:IFBW " + formatFixed(s.ifBandwidth, 0));
    commands.push_back(":VNA:ACQuisition:DWELLtime " + formatFixed(std::max(0.0, s.dwell), 6));
    if (s.averages != 0)
        commands.push_back(":VNA:ACQuisition:AVG " + std::to_string(s.averages));
    appendTraceCommands(commands, s.traceMask);
    return commands;
}

std::vector<std::string> powerSweepCommands(const std::string &modeReply, const PowerSweepSettings &s)
{
    std::vector<std::string> commands;
    if (modeReply != "POWER")
        commands.emplace_back(":VNA:SWEEP POWER");
    commands.push_back(":VNA:POWer:START " + formatFixed(s.start, 3));
    commands.push_back(":VNA:POWer:STOP " + formatFixed(s.stop, 3));
    commands.push_back(":VNA:STIMulus:FREQuency " + formatFixed(s.cwFrequency, 0));
    commands.push_back(":VNA:ACQuisition:POINTS " + std::to_string(s.points));
    commands.push_back(":VNA:ACQuisition:IFBW " + formatFixed(s.ifBandwidth, 0));
    commands.push_back(":VNA:ACQuisition:DWELLtime " + formatFixed(std::max(0.0, s.dwell), 6));
    if (s.averages != 0)
        commands.push_back(":VNA:ACQuisition:AVG " + std::to_string(s.averages));
    appendTraceCommands(commands, s.traceMask);
    return commands;
}

std::string joinCommands(const std::vector<std::string> &commands)
{
    std::string message;
    for (const std::string &command : commands) {
        if (!message.empty())
            message += ';';
        message += command;
    }
    return message;
}

bool queryFrequencySweep(vna_device *session, FrequencySweepSettings &settings)
{
    std::string mode;
    if (!queryMode(session, mode)) {
        setLastError(session, ModeQueryFailedText);
        return false;
    }
    if (mode != "FREQUENCY") {
        setLastError(session, "device is not in frequency sweep mode");
        return false;
    }
    std::vector<std::string> queries = {":VNA:FREQuency:START?",       ":VNA:FREQuency:STOP?",
                                        ":VNA:ACQuisition:POINTS?",    ":VNA:SWEEPTYPE?",
                                        ":VNA:STIMulus:LVL?",          ":VNA:ACQuisition:IFBW?",
                                        ":VNA:ACQuisition:DWELLtime?", ":VNA:ACQuisition:AVG?"};
    appendPausedQueries(queries);
    const std::vector<std::string> r = scpiMultiQuery(session, queries);
    if (r.size() != queries.size() || anyErrorToken(r)) {
        setLastError(session, ErrorReplyText);
        return false;
    }
    FrequencySweepSettings read;
    if (!parseDouble(r[0], read.start) || !parseDouble(r[1], read.stop) || !parseUint32(r[2], read.points) ||
        !parseDouble(r[4], read.level) || !parseDouble(r[5], read.ifBandwidth) ||
        !parseDouble(r[6], read.dwell) || !parseUint32(r[7], read.averages)) {
        setLastError(session, "non-numeric frequency sweep response");
        return false;
    }
    read.sweepType = upper(r[3]) == "LOG" ? 1u : 0u;
    read.traceMask = activeMask(r, 8);
    settings = read;
    return true;
}

bool queryPowerSweep(vna_device *session, PowerSweepSettings &settings)
{
    std::string mode;
    if (!queryMode(session, mode))
        return false;
    if (mode != "POWER") {
        setLastError(session, "device is not in power sweep mode");
        return false;
    }
    std::vector<std::string> queries = {":VNA:POWer:START?",        ":VNA:POWer:STOP?",
                                        ":VNA:STIMulus:FREQuency?", ":VNA:ACQuisition:POINTS?",
                                        ":VNA:ACQuisition:IFBW?",   ":VNA:ACQuisition:DWELLtime?",
                                        ":VNA:ACQuisition:AVG?"};
    appendPausedQueries(queries);
    const std::vector<std::string> r = scpiMultiQuery(session, queries);
    if (r.size() != queries.size() || anyErrorToken(r)) {
        setLastError(session, ErrorReplyText);
        return false;
    }
    PowerSweepSettings read;
    if (!parseDouble(r[0], read.start) || !parseDouble(r[1], read.stop) ||
        !parseDouble(r[2], read.cwFrequency) || !parseUint32(r[3], read.points) ||
        !parseDouble(r[4], read.ifBandwidth) || !parseDouble(r[5], read.dwell) ||
        !parseUint32(r[6], read.averages)) {
        setLastError(session, "non-numeric power sweep response");
        return false;
    }
    read.traceMask = activeMask(r, 7);
    settings = read;
    return true;
}

} // namespace halyard

namespace {
// Read-back outputs are optional: callers pass null for what they don't need.
template <typename T, typename V> void storeIfWanted(T *out, const V &value)
{
    if (out)
        *out = static_cast<T>(value);
}
} // namespace

extern "C" {

vna_error_t vna_configure_freqscan(vna_device *device, double start_hz, double stop_hz, uint32_t points,
                                   int32_t sweep_type, double level_dbm, double ifbw_hz, double dwell_s,
                                   uint32_t averages, uint8_t trace_mask)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        std::string mode;
        if (!halyard::queryMode(&session, mode)) {
            halyard::setLastError(&session, halyard::ModeQueryFailedText);
            return VNA_ERROR;
        }
        halyard::FrequencySweepSettings settings;
        settings.start = start_hz;
        settings.stop = stop_hz;
        settings.points = points;
        settings.sweepType = sweep_type == 1 ? 1u : 0u;
        settings.level = level_dbm;
        settings.ifBandwidth = ifbw_hz;
        settings.dwell = dwell_s;
        settings.averages = averages;
        settings.traceMask = trace_mask;
        return halyard::sendSweepBatch(&session, halyard::frequencySweepCommands(mode, settings)) ? VNA_OK
                                                                                                  : VNA_ERROR;
    });
}

vna_error_t vna_configure_powerscan(vna_device *device, double cw_frequency_hz, double start_dbm,
                                    double stop_dbm, uint32_t points, double ifbw_hz, double dwell_s,
                                    uint32_t averages, uint8_t trace_mask)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        std::string mode;
        if (!halyard::queryMode(&session, mode)) {
            halyard::setLastError(&session, halyard::ModeQueryFailedText);
            return VNA_ERROR;
        }
        halyard::PowerSweepSettings settings;
        settings.cwFrequency = cw_frequency_hz;
        settings.start = start_dbm;
        settings.stop = stop_dbm;
        settings.points = points;
        settings.ifBandwidth = ifbw_hz;
        settings.dwell = dwell_s;
        settings.averages = averages;
        settings.traceMask = trace_mask;
        return halyard::sendSweepBatch(&session, halyard::powerSweepCommands(mode, settings)) ? VNA_OK
                                                                                              : VNA_ERROR;
    });
}

vna_error_t vna_query_freqscan(vna_device *device, double *start_hz, double *stop_hz, uint32_t *points,
                               uint32_t *sweep_type, double *level_dbm, double *ifbw_hz, double *dwell_s,
                               uint32_t *averages, uint8_t *trace_mask)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        halyard::FrequencySweepSettings s;
        if (!halyard::queryFrequencySweep(&session, s))
            return VNA_ERROR;
        storeIfWanted(start_hz, s.start);
        storeIfWanted(stop_hz, s.stop);
        storeIfWanted(points, s.points);
        storeIfWanted(sweep_type, s.sweepType);
        storeIfWanted(level_dbm, s.level);
        storeIfWanted(ifbw_hz, s.ifBandwidth);
        storeIfWanted(dwell_s, s.dwell);
        storeIfWanted(averages, s.averages);
        storeIfWanted(trace_mask, s.traceMask);
        return VNA_OK;
    });
}

vna_error_t vna_query_powerscan(vna_device *device, double *cw_frequency_hz, double *start_dbm,
                                double *stop_dbm, uint32_t *points, double *ifbw_hz, double *dwell_s,
                                uint32_t *averages, uint8_t *trace_mask)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        halyard::PowerSweepSettings s;
        if (!halyard::queryPowerSweep(&session, s))
            return VNA_ERROR;
        storeIfWanted(cw_frequency_hz, s.cwFrequency);
        storeIfWanted(start_dbm, s.start);
        storeIfWanted(stop_dbm, s.stop);
        storeIfWanted(points, s.points);
        storeIfWanted(ifbw_hz, s.ifBandwidth);
        storeIfWanted(dwell_s, s.dwell);
        storeIfWanted(averages, s.averages);
        storeIfWanted(trace_mask, s.traceMask);
        return VNA_OK;
    });
}

int vna_get_sweepmode(vna_device *device)
{
    return halyard::guardedExport(device, VNA_SWEEPMODE_NONE, [](vna_device &session) {
        std::string mode;
        if (!halyard::queryMode(&session, mode))
            return VNA_SWEEPMODE_NONE;
        if (mode == "FREQUENCY")
            return VNA_SWEEPMODE_FREQUENCY;
        if (mode == "POWER")
            return VNA_SWEEPMODE_POWER;
        return VNA_SWEEPMODE_NONE;
    });
}

vna_error_t vna_query_sweep_time(vna_device *device, double *seconds)
{
    return halyard::guardedExport(device, VNA_ERROR, [seconds](vna_device &session) {
        if (!seconds)
            return VNA_ERROR;
        std::string reply;
        double value = 0.0;
        if (!halyard::scpiTransaction(&session, ":VNA:ACQuisition:SWEep:TIME?", reply, 0, false, false) ||
            !halyard::parseDouble(reply, value) || value < 0.0) {
            halyard::setLastError(&session, "invalid Server sweep time response");
            return VNA_ERROR;
        }
        *seconds = value;
        halyard::clearLastError(&session);
        return VNA_OK;
    });
}

} // extern "C"
