#include "calibration_kit.h"

#include "calibration_types.h"
#include "scpi.h"
#include "session.h"

namespace halyard {

namespace {

// A query that failed in transit or that the server answered with an error word.
bool kitQuery(vna_device *session, const std::string &command, std::string &reply)
{
    return scpiTransaction(session, command, reply, 0, false, false) && !isErrorToken(reply);
}

// A set command that the server refused (a failed transaction or an error word as reply).
bool kitSet(vna_device *session, const std::string &command)
{
    std::string reply;
    return scpiTransaction(session, command, reply, 0, false, false) &&
           (reply.empty() || !isErrorToken(reply));
}

} // namespace

bool queryKitStandards(vna_device *session, std::vector<KitStandard> &standards)
{
    standards.clear();
    std::string reply;
    if (!kitQuery(session, ":VNA:CALibration:KIT:STAndard:NUMber?", reply))
        return false;
    int count = 0;
    if (!parseLeadingInt(reply, count) || count > KitStandardLimit) {
        setLastError(session, "invalid CalKit standard count");
        return false;
    }
    for (int n = 1; n <= count; ++n) {
        const std::string number = std::to_string(n);
        KitStandard standard;
        standard.number = n;
        if (!kitQuery(session, ":VNA:CALibration:KIT:STAndard:TYPE? " + number, standard.type))
            return false;
        writeDiagnosticLine(standard.type);
        if (!kitQuery(session, ":VNA:CALibration:KIT:STAndard:" + number + ":NAME?", standard.name))
            return false;
        writeDiagnosticLine(standard.name);
        if (equalsIgnoreCase(standard.type, "Reflect")) {
            std::string answer;
            if (kitQuery(session, ":VNA:CALibration:KIT:STAndard:" + number + ":SHORT?", answer)) {
                answer = asciiUpper(answer);
                if (answer == "TRUE") {
                    standard.short_known = true;
                    standard.is_short = true;
                } else if (answer == "FALSE") {
                    standard.short_known = true;
                }
            }
        }
        standards.push_back(std::move(standard));
    }
    return true;
}

bool findKitStandardNames(vna_device *session, KitStandardNames &names)
{
    names = KitStandardNames();
    std::vector<KitStandard> standards;
    if (!queryKitStandards(session, standards))
        return false;
    const auto take = [](std::string &role, const std::string &name) {
        if (role.empty())
            role = name;
    };
    for (const KitStandard &standard : standards) {
        if (equalsIgnoreCase(standard.type, "Open"))
            take(names.open_name, standard.name);
        else if (equalsIgnoreCase(standard.type, "Short"))
            take(names.short_name, standard.name);
        else if (equalsIgnoreCase(standard.type, "Load"))
            take(names.load_name, standard.name);
        else if (equalsIgnoreCase(standard.type, "Through"))
            take(names.through_name, standard.name);
        else if (equalsIgnoreCase(standard.type, "Line"))
            take(names.line_name, standard.name);
        else if (equalsIgnoreCase(standard.type, "Reflect") && standard.short_known)
            take(standard.is_short ? names.reflect_short_name : names.reflect_open_name, standard.name);
    }
    if (names.reflect_short_name.empty())
        names.reflect_short_name = names.short_name;
    if (names.reflect_open_name.empty())
        names.reflect_open_name = names.open_name;
    return true;
}

std::int32_t findUnknownThroughStandard(const std::vector<KitStandard> &standards)
{
    for (const KitStandard &standard : standards) {
        if (equalsIgnoreCase(standard.type, "Through") && equalsIgnoreCase(standard.name, UnknownThroughName))
            return standard.number;
    }
    return 0;
}

bool ensureUnknownThroughStandard(vna_device *session, std::string &name)
{
    name.clear();
    std::vector<KitStandard> standards;
    if (!queryKitStandards(session, standards)) {
        setLastError(session, "failed to query calibration kit standards for unknown through");
        return false;
    }
    std::int32_t number = findUnknownThroughStandard(standards);
    if (number == 0) {
        const std::string command = std::string(":VNA:CALibration:KIT:STAndard:") + "NEW " + "Through" + " " +
                                    quoteScpiString(UnknownThroughName).value_or(std::string());
        if (!kitSet(session, command)) {
            setLastError(session, "failed to create unknown through standard");
            return false;
        }
        if (!queryKitStandards(session, standards)) {
            setLastError(session, "failed to query calibration kit standards after creating unknown through");
            return false;
        }
        number = findUnknownThroughStandard(standards);
        if (number == 0) {
            setLastError(session, "unknown through standard missing after creation");
            return false;
        }
    }
    if (!kitSet(session, ":VNA:CALibration:KIT:STAndard:" + std::to_string(number) + ":DELAY " + "60")) {
        setLastError(session, "failed to set unknown through standard delay");
        return false;
    }
    name = UnknownThroughName;
    return true;
}

} // namespace halyard
