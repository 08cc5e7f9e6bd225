#include "calibration_plan.h"

#include "calibration_kit.h"
#include "calibration_types.h"
#include "scpi.h"
#include "session.h"

#include <sstream>

namespace halyard {

namespace {

bool planTransaction(vna_device *session, const std::string &command, std::string &reply)
{
    return scpiTransaction(session, command, reply, 0, false, false);
}

bool planSet(vna_device *session, const std::string &command, std::string &reply)
{
    return planTransaction(session, command, reply) && (reply.empty() || !isErrorToken(reply));
}

std::vector<PlanEntry> planEntries(const KitStandardNames &names)
{
    const auto orIdeal = [](const std::string &name, const char *ideal) {
        return name.empty() ? std::string(ideal) : name;
    };
    const std::string reflectOpen = orIdeal(names.reflect_open_name, "IdealOpenStandard");
    const std::string reflectShort = orIdeal(names.reflect_short_name, "IdealShortStandard");
    return {
        {"Open", {1}, names.open_name},          {"Short", {1}, names.short_name},
        {"Load", {1}, names.load_name},          {"Open", {2}, names.open_name},
        {"Short", {2}, names.short_name},        {"Load", {2}, names.load_name},
        {"Through", {1, 2}, names.through_name}, {"Reflect", {1}, reflectOpen},
        {"Reflect", {2}, reflectOpen},           {"Reflect", {1}, reflectShort},
        {"Reflect", {2}, reflectShort},          {"Line", {1, 2}, names.line_name},
        {"Isolation", {}, std::string()},
    };
}

} // namespace

std::vector<std::int32_t> parsePortList(const std::string &reply)
{
    std::vector<std::int32_t> ports;
    std::istringstream words(reply);
    std::int32_t value = 0;
    while (words >> value)
        ports.push_back(value);
    return ports;
}

bool queryServerMeasurements(vna_device *session, std::vector<ServerMeasurement> &measurements)
{
    measurements.clear();
    std::string reply;
    if (!planTransaction(session, ":VNA:CAL:NUMber?", reply) || isErrorToken(reply))
        return false;
    std::uint32_t count = 0;
    if (!parseUint32(reply, count) || count > ServerMeasurementLimit) {
        setLastError(session, "invalid calibration measurement count");
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        ServerMeasurement measurement;
        measurement.index = std::int32_t(i);
        if (!planTransaction(session, ":VNA:CAL:TYPE? " + index, measurement.type) ||
            isErrorToken(measurement.type))
            return false;
        if (!equalsIgnoreCase(measurement.type, "Isolation")) {
            if (!planTransaction(session, ":VNA:CAL:PORT? " + index, reply))
                return false;
            if (!isErrorToken(reply))
                measurement.ports = parsePortList(reply);
        }
        if (!planTransaction(session, ":VNA:CAL:STANDARD? " + index, reply))
            return false;
        if (!isErrorToken(reply))
            measurement.standard = reply;
        measurements.push_back(std::move(measurement));
    }
    return true;
}

int findServerMeasurement(const std::vector<ServerMeasurement> &measurements, const std::vector<bool> &used,
                          const PlanEntry &entry, bool strict)
{
    for (std::size_t i = 0; i < measurements.size(); ++i) {
        if (i < used.size() && used[i])
            continue;
        const ServerMeasurement &m = measurements[i];
        if (!equalsIgnoreCase(m.type, entry.type))
            continue;
        if (!entry.ports.empty() && m.ports != entry.ports)
            continue;
        if (strict && !entry.standard.empty() && !equalsIgnoreCase(m.standard, entry.standard))
            continue;
        return int(i);
    }
    return -1;
}

bool setMeasurementStandard(vna_device *session, std::int32_t index, const std::string &standard)
{
    if (index < 0)
        return false;
    if (standard.empty())
        return true;
    const auto quoted = quoteScpiString(standard);
    std::string reply;
    if (!quoted ||
        !planSet(session, ":VNA:CALibration:STANDard " + std::to_string(index) + " " + *quoted, reply)) {
        setLastError(session, "failed to set measurement standard");
        return false;
    }
    return true;
}

bool buildCalibrationPlan(vna_device *session, const std::string &unknownThroughName)
{
    KitStandardNames names;
    if (!findKitStandardNames(session, names))
        names = KitStandardNames();
    if (!unknownThroughName.empty())
        names.through_name = unknownThroughName;
    const std::vector<PlanEntry> entries = planEntries(names);

    std::vector<ServerMeasurement> measurements;
    if (!queryServerMeasurements(session, measurements)) {
        const std::string detail = session->last_error;
        setLastError(session, detail.empty() ? std::string("failed to query server measurements")
                                             : "failed to query server measurements: " + detail);
        return false;
    }

    CalibrationPlanState &plan = session->calibration;
    std::vector<bool> used(measurements.size(), false);
    plan.step_table.fill(-1);

    for (const bool strict : {true, false}) {
        for (std::size_t step = 0; step < CalibrationStepCount; ++step) {
            if (plan.step_table[step] >= 0)
                continue;
            const int found = findServerMeasurement(measurements, used, entries[step], strict);
            if (found >= 0) {
                used[std::size_t(found)] = true;
                plan.step_table[step] = measurements[std::size_t(found)].index;
            }
        }
    }

    for (std::size_t step = 0; step < CalibrationStepCount; ++step) {
        if (plan.step_table[step] >= 0)
            continue;
        const PlanEntry &entry = entries[step];
        std::string command = ":VNA:CAL:ADD " + entry.type;
        if (!entry.standard.empty()) {
            const auto quoted = quoteScpiString(entry.standard);
            if (!quoted) {
                setLastError(session, "failed to add measurement: " + entry.type);
                return false;
            }
            command += " " + *quoted;
        }
        std::string reply;
        if (!planSet(session, command, reply)) {
            writeDiagnosticLine(command + " " + reply + " " + entry.type);
            setLastError(session, "failed to add measurement: " + entry.type);
            return false;
        }
        if (!planTransaction(session, ":VNA:CAL:NUMber?", reply) || isErrorToken(reply)) {
            setLastError(session, "failed to query measurement count after add");
            return false;
        }
        int count = 0;
        if (!parseLeadingInt(reply, count)) {
            setLastError(session, "invalid NUMber? response");
            return false;
        }
        const std::int32_t index = count - 1;
        if (index >= 0 && !entry.ports.empty()) {
            std::string portCommand = ":VNA:CAL:PORT " + std::to_string(index);
            for (const std::int32_t port : entry.ports)
                portCommand += " " + std::to_string(port);
            if (!planSet(session, portCommand, reply)) {
                setLastError(session, "failed to set PORT for measurement index " + std::to_string(index));
                return false;
            }
        }
        measurements.push_back({entry.type, entry.ports, entry.standard, index});
        used.push_back(true);
        if (index >= 0)
            plan.step_table[step] = index;
    }

    for (std::size_t step = 0; step < CalibrationStepCount; ++step) {
        const std::int32_t slot = plan.step_table[step];
        const PlanEntry &entry = entries[step];
        if (slot < 0 || entry.standard.empty())
            continue;
        std::string current;
        if (!planTransaction(session, ":VNA:CAL:STANDARD? " + std::to_string(slot), current) ||
            isErrorToken(current))
            current.clear();
        if (equalsIgnoreCase(current, entry.standard))
            continue;
        if (!setMeasurementStandard(session, slot, entry.standard))
            return false;
    }

    for (const std::int32_t slot : plan.step_table) {
        if (slot < 0) {
            setLastError(session, "mapping build failed");
            return false;
        }
    }

    plan.planned_types.clear();
    plan.planned_ports.clear();
    plan.planned_standards.clear();
    for (const PlanEntry &entry : entries) {
        plan.planned_types.push_back(entry.type);
        plan.planned_ports.push_back(entry.ports);
        plan.planned_standards.push_back(entry.standard);
    }
    return true;
}

} // namespace halyard
