/*
 * Turns C calls for sweep control, PLL settling delay, reference clock and device health into SCPI
 * commands, and the text replies into checked values. Each export passes a lambda to
 * guardedExport; inside it, single commands go through transaction, while grouped queries go
 * through scpiMultiQuery and are matched to their replies by position. The parse functions work on
 * text alone and never touch the session, so the readers and exports around them decide what
 * counts as an error and set or clear the session's last-error text. Faults are mandatory and
 * telemetry is best effort: a bad fault reply fails the call, a bad temperature or supply reply
 * only leaves a valid flag at 0. Besides the session, the shared state is the process-wide
 * readback interval.
 */
#include "acquisition.h"

#include "scpi.h"
#include "session.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <thread>
#include <vector>

namespace halyard {

namespace {

// Numbers from the server always use '.', whatever locale the host program has set.
locale_t cLocale()
{
    // Created once, on first use, and kept for the life of the process, so repeated parsing does
    // not allocate a locale each time.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

std::string upper(std::string text)
{
    // The character goes in as unsigned char because toupper is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

bool transaction(vna_device &session, const std::string &command, std::string &reply)
{
    return scpiTransaction(&session, command, reply, 0, false, false);
}

// A set command that succeeded and left no error word.
bool sendSet(vna_device &session, const std::string &command)
{
    std::string reply;
    // An empty reply counts as success here, because a set command need not answer; the queries
    // below treat an empty reply as a failure instead.
    return transaction(session, command, reply) && (reply.empty() || !isErrorToken(reply));
}

bool isSpace(char c)
{
    // The range from tab to carriage return also covers newline, vertical tab and form feed.
    // Unlike std::isspace, the result does not depend on the global locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A number at the start of the text (after white space); what follows is returned in `rest`.
bool readLeadingDouble(const std::string &text, double &value, const char **rest)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtod_l sets errno on a range error but does not reset it on success, so a stale ERANGE
    // would otherwise reject a good number.
    errno = 0;
    const double parsed = strtod_l(begin, &end, cLocale());
    // On failure `value` and `rest` stay unwritten. The words "inf" and "nan" do parse, so callers
    // must check for finite values themselves.
    if (end == begin || errno == ERANGE)
        return false;
    value = parsed;
    // Points into the buffer of `text`, so it is valid only while that string lives unchanged.
    if (rest)
        *rest = end;
    return true;
}

// Rounded to the nearest integer, halves away from zero; values that no i32 can hold are no
// temperature.
bool roundToInt32(double value, std::int32_t &out)
{
    if (!std::isfinite(value))
        return false;
    const double rounded = std::round(value);
    // The range is tested after rounding: 2147483647.4 becomes 2147483647 and fits, while
    // 2147483647.5 becomes 2147483648 and is refused. Converting an out-of-range double to an
    // integer would be undefined.
    if (rounded < double(INT32_MIN) || rounded > double(INT32_MAX))
        return false;
    out = std::int32_t(rounded);
    return true;
}

// Invalid keeps a malformed reply apart from a real FALSE, so that garbage is not reported as a
// cleared flag.
enum class Flag { True, False, Invalid };

Flag readFlag(const std::string &reply)
{
    // Case is ignored but white space is not trimmed: "true" gives True, " TRUE" gives Invalid.
    const std::string u = upper(reply);
    if (u == "TRUE")
        return Flag::True;
    if (u == "FALSE")
        return Flag::False;
    return Flag::Invalid;
}

// Reads both halves of the reference setting in one multi-query. `config` is meaningful only when
// this returns true, since the input mode is stored before the output reply has been parsed.
bool readReferenceConfig(vna_device &session, vna_reference_config &config)
{
    const std::vector<std::string> replies =
        scpiMultiQuery(&session, {":DEVice:REFerence:IN?", ":DEVice:REFerence:OUT?"});
    // A reply that is absent from the vector is replaced by "ERROR", which matches no mode and so
    // ends in the ordinary failure path instead of an out-of-range access.
    const std::string input = upper(trimWhitespace(replies.size() > 0 ? replies[0] : "ERROR"));
    const std::string output = upper(trimWhitespace(replies.size() > 1 ? replies[1] : "ERROR"));
    if (input == "INT") {
        // Only 0 and 1 can be read back. The setter also takes 2 for AUTO, and its verification
        // has to allow for that.
        config.input_mode = 0;
    } else if (input == "EXT") {
        config.input_mode = 1;
    } else {
        setLastError(&session, "unexpected reference input mode: " + input);
        return false;
    }
    std::int32_t mhz = 0;
    switch (parseReferenceOutput(output, mhz)) {
    case ReferenceOutputParse::NotAnInteger:
        setLastError(&session, "failed to parse reference output frequency: " + output);
        return false;
    case ReferenceOutputParse::Unexpected:
        setLastError(&session, "unexpected reference output frequency: " + output);
        return false;
    case ReferenceOutputParse::Ok:
        break;
    }
    config.output_mhz = mhz;
    clearLastError(&session);
    return true;
}

// Succeeds only if all three flags parse; the first bad reply names its query in the last-error
// text and leaves `status` untouched.
bool readFaultStatus(vna_device &session, vna_device_status &status)
{
    // The same index selects the prefix, the query and the entry in `flags`, so a change of order
    // in one list must be made in the others and in the assignments below.
    static const char *const prefixes[3] = {
        "parse UNLOcked? failed: ", "parse ADCOVERload? failed: ", "parse UNLEVel? failed: "};
    const std::vector<std::string> replies = scpiMultiQuery(
        &session, {":DEVice:STAtus:UNLOcked?", ":DEVice:STAtus:ADCOVERload?", ":DEVice:STAtus:UNLEVel?"});
    std::uint8_t flags[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string reply = i < replies.size() ? replies[i] : std::string("ERROR");
        const Flag flag = readFlag(reply);
        if (flag == Flag::Invalid) {
            setLastError(&session, prefixes[i] + reply);
            return false;
        }
        flags[i] = flag == Flag::True ? 1 : 0;
    }
    // Resets the whole struct, so the temperature and supply parts come out empty with their valid
    // flags at 0.
    status = vna_device_status{};
    status.pll_unlocked = flags[0];
    status.adc_overload = flags[1];
    status.source_unleveled = flags[2];
    clearLastError(&session);
    return true;
}

// Cannot report failure: a reply that is absent or malformed shows up only as a clear valid flag.
void readTelemetry(vna_device &session, vna_device_status &status)
{
    const std::vector<std::string> replies =
        scpiMultiQuery(&session, {":DEVice:INFo:TEMPeratures?", ":DEVice:INFo:SUPPly?"});
    vna_device_status read{};
    if (!replies.empty())
        parseTemperatures(replies[0], read);
    // The supply reply is identified by being second, so it is used only when both replies came
    // back; the temperatures need just the first.
    if (replies.size() == 2)
        parseSupply(replies[1], read);
    // Replaces the whole struct, fault flags included. A caller that wants both must copy the
    // faults in after this call.
    status = read;
    clearLastError(&session);
}

} // namespace

std::atomic<std::uint32_t> &referenceVerifyIntervalMs()
{
    // A function-local static, so every caller gets the same atomic and a stored value is picked
    // up at the next wait between readbacks.
    static std::atomic<std::uint32_t> interval{DefaultReferenceVerifyIntervalMs};
    return interval;
}

// Writes `mhz` only when returning Ok. Accepted values are 0, 10 and 100, where 0 stands for a
// disabled output.
ReferenceOutputParse parseReferenceOutput(const std::string &normalised, std::int32_t &mhz)
{
    if (normalised == "0" || normalised == "OFF" || normalised == "DISABLED") {
        mhz = 0;
        return ReferenceOutputParse::Ok;
    }
    const char *begin = normalised.c_str();
    char *end = nullptr;
    errno = 0;
    // Reads the leading digits and ignores what follows: "100 MHZ" gives 100, "MHZ" is
    // NotAnInteger and "50" is Unexpected.
    const long value = std::strtol(begin, &end, 10);
    // Where long has 64 bits, a value can pass the ERANGE test and still not fit an int, hence the
    // separate limits.
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return ReferenceOutputParse::NotAnInteger;
    if (value != 10 && value != 100)
        return ReferenceOutputParse::Unexpected;
    mhz = std::int32_t(value);
    return ReferenceOutputParse::Ok;
}

// Splits the reply at '/' and stores rounded values. Three tokens fill entries 0 to 2:
// "35.2/40.7/38.5" gives 35, 41 and 39. With one or two tokens only the first is used, and it goes
// to entry 2: "41.6" sets temperature[2] to 42. Other counts store nothing.
void parseTemperatures(const std::string &reply, vna_device_status &status)
{
    if (reply.empty() || isErrorToken(reply))
        return;
    std::vector<std::string> tokens;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = reply.find('/', from);
        if (slash == std::string::npos) {
            // A separator at the very end adds no token.
            if (from < reply.size() || tokens.empty())
                tokens.push_back(trimWhitespace(reply.substr(from)));
            break;
        }
        tokens.push_back(trimWhitespace(reply.substr(from, slash - from)));
        from = slash + 1;
    }
    std::size_t first = 0, used = 0;
    if (tokens.size() == 3) {
        used = 3;
    } else if (tokens.size() == 1 || tokens.size() == 2) {
        first = 2;
        used = 1;
    } else {
        return;
    }
    for (std::size_t i = 0; i < used; ++i) {
        double value = 0.0;
        std::int32_t rounded = 0;
        // A bad token ends the parse with earlier entries already stored: "12/x/30" leaves 12 in
        // entry 0. Readers must therefore look at temperatures_valid before using the array.
        if (!readLeadingDouble(tokens[i], value, nullptr) || !roundToInt32(value, rounded))
            return;
        status.temperature[first + i] = rounded;
    }
    status.temperatures_valid = 1;
}

// Expects exactly two numbers around one '/', such as "12.1/0.85". Both must pass before either is
// stored, so a half-read pair never reaches `status`.
void parseSupply(const std::string &reply, vna_device_status &status)
{
    if (reply.empty() || isErrorToken(reply) || std::count(reply.begin(), reply.end(), '/') != 1)
        return;
    const std::size_t slash = reply.find('/');
    const std::string parts[2] = {reply.substr(0, slash), reply.substr(slash + 1)};
    double values[2] = {};
    for (int i = 0; i < 2; ++i) {
        const char *rest = nullptr;
        // The finite test is needed besides the sign test, because "nan" parses and compares false
        // with 0.0.
        if (!readLeadingDouble(parts[i], values[i], &rest) || !std::isfinite(values[i]) || values[i] < 0.0)
            return;
        // The C string stops at an embedded NUL; anything after it is trailing text too.
        if (std::size_t(rest - parts[i].c_str()) > parts[i].size())
            return;
        // Only white space may follow the number, so "12.1/0.85 " is accepted and "12.1/0.85A" is
        // not. This is stricter than the temperatures, where trailing text is ignored.
        for (std::size_t p = std::size_t(rest - parts[i].c_str()); p < parts[i].size(); ++p)
            if (!isSpace(parts[i][p]))
                return;
    }
    status.supply[0] = values[0];
    status.supply[1] = values[1];
    status.supply_valid = 1;
}

} // namespace halyard

extern "C" {

vna_error_t vna_start(vna_device *device)
{
    return halyard::guardedExport(device, VNA_ERROR, [](vna_device &session) {
        if (!halyard::sendSet(session, ":VNA:ACQuisition:RUN")) {
            halyard::setLastError(&session, "run command failed");
            return VNA_ERROR;
        }
        return VNA_OK;
    });
}

vna_error_t vna_stop(vna_device *device)
{
    return halyard::guardedExport(device, VNA_ERROR, [](vna_device &session) {
        if (!halyard::sendSet(session, ":VNA:ACQuisition:STOP")) {
            halyard::setLastError(&session, "stop command failed");
            return VNA_ERROR;
        }
        return VNA_OK;
    });
}

vna_error_t vna_get_singlesweep(vna_device *device, bool *single)
{
    return halyard::guardedExport(device, VNA_ERROR, [single](vna_device &session) {
        if (!single)
            return VNA_ERROR;
        std::string reply;
        // An empty reply is tested here so that it gets the query-failed message rather than an
        // unexpected-response message with nothing after the colon.
        if (!halyard::transaction(session, ":VNA:ACQuisition:SINGLE?", reply) || reply.empty()) {
            halyard::setLastError(&session, "failed to query SINGLE?");
            return VNA_ERROR;
        }
        const halyard::Flag flag = halyard::readFlag(reply);
        if (flag == halyard::Flag::Invalid) {
            halyard::setLastError(&session, "unexpected SINGLE? response: " + reply);
            return VNA_ERROR;
        }
        *single = flag == halyard::Flag::True;
        halyard::clearLastError(&session);
        return VNA_OK;
    });
}

vna_error_t vna_set_singlesweep(vna_device *device, bool single)
{
    return halyard::guardedExport(device, VNA_ERROR, [single](vna_device &session) {
        // Sends the same two words that readFlag recognises on the way back.
        if (!halyard::sendSet(session,
                              std::string(":VNA:ACQuisition:SINGLE ") + (single ? "TRUE" : "FALSE"))) {
            halyard::setLastError(&session, "failed to set single sweep");
            return VNA_ERROR;
        }
        halyard::clearLastError(&session);
        return VNA_OK;
    });
}

vna_error_t vna_get_pll_settling_delay_us(vna_device *device, uint32_t *microseconds)
{
    return halyard::guardedExport(device, VNA_ERROR, [microseconds](vna_device &session) {
        if (!microseconds)
            return VNA_ERROR;
        std::string reply;
        std::uint32_t value = 0;
        // The order matters: `value` is compared with the limits only once parseUint32 has
        // succeeded. A well-formed number outside 10 to 255 is refused like unreadable text, and
        // the caller's variable stays unwritten.
        if (!halyard::transaction(session, ":DEVice:CONFiguration:PLLSETTlingdelay?", reply) ||
            !halyard::parseUint32(reply, value) || value < halyard::PllSettlingDelayMinUs ||
            value > halyard::PllSettlingDelayMaxUs) {
            halyard::setLastError(&session, "invalid PLL settling delay response");
            return VNA_ERROR;
        }
        *microseconds = value;
        halyard::clearLastError(&session);
        return VNA_OK;
    });
}

vna_error_t vna_set_pll_settling_delay_us(vna_device *device, uint32_t microseconds)
{
    return halyard::guardedExport(device, VNA_ERROR, [microseconds](vna_device &session) {
        // Checked before anything is sent, so 9 or 256 never reaches the device. The message
        // spells out the limits and must change together with the constants.
        if (microseconds < halyard::PllSettlingDelayMinUs || microseconds > halyard::PllSettlingDelayMaxUs) {
            halyard::setLastError(&session, "PLL settling delay must be between 10 and 255 us");
            return VNA_ERROR;
        }
        std::string reply;
        if (!halyard::transaction(
                session, ":DEVice:CONFiguration:PLLSETTlingdelay " + std::to_string(microseconds), reply))
            return VNA_ERROR;
        halyard::clearLastError(&session);
        return VNA_OK;
    });
}

vna_error_t vna_get_reference_config(vna_device *device, vna_reference_config *config)
{
    return halyard::guardedExport(device, VNA_ERROR, [config](vna_device &session) {
        if (!config) {
            halyard::setLastError(&session, "null config pointer");
            return VNA_ERROR;
        }
        return halyard::readReferenceConfig(session, *config) ? VNA_OK : VNA_ERROR;
    });
}

// Validates the request, sends both settings as one batch and then polls until the device reports
// them. VNA_OK thus means the setting was read back, not merely sent; the call blocks while
// polling.
vna_error_t vna_set_reference_config(vna_device *device, const vna_reference_config *config)
{
    return halyard::guardedExport(device, VNA_ERROR, [config](vna_device &session) {
        if (!config) {
            halyard::setLastError(&session, "null config pointer");
            return VNA_ERROR;
        }
        // input_mode is unsigned, so a negative mode arrives as a large one and is refused here.
        if (config->input_mode >= 3) {
            halyard::setLastError(&session, "invalid reference input mode");
            return VNA_ERROR;
        }
        // The same set of values that parseReferenceOutput accepts; another value could not be
        // confirmed by the readback.
        if (config->output_mhz != 0 && config->output_mhz != 10 && config->output_mhz != 100) {
            halyard::setLastError(&session, "invalid reference output frequency");
            return VNA_ERROR;
        }
        static const char *const inputs[3] = {"INT", "EXT", "AUTO"};
        // Copied so that the batch and every later comparison use the same values even if the
        // caller's struct changes during the polling.
        const vna_reference_config wanted = *config;
        // Mode 1 with 10 MHz gives ":DEVice:REFerence:IN EXT;:DEVice:REFerence:OUT 10". The mode
        // check above keeps the index inside `inputs`.
        const std::string batch = std::string(":DEVice:REFerence:IN ") + inputs[wanted.input_mode] +
                                  ";:DEVice:REFerence:OUT " + std::to_string(wanted.output_mhz);
        if (!halyard::scpiBatchSet(&session, batch)) {
            halyard::setLastError(&session, "failed to set reference config");
            return VNA_ERROR;
        }
        // Thirteen readbacks have twelve waits between them, so at the default 250 ms the waits
        // add up to about 3 s, plus the time of the queries.
        for (int readback = 1; readback <= halyard::ReferenceVerifyReadbacks; ++readback) {
            vna_reference_config seen{};
            // A failed read counts as a mismatch and is retried. AUTO has no reply of its own, so
            // for mode 2 either INT or EXT is accepted.
            if (halyard::readReferenceConfig(session, seen) && seen.output_mhz == wanted.output_mhz &&
                (wanted.input_mode == 2 ? seen.input_mode <= 1 : seen.input_mode == wanted.input_mode)) {
                halyard::clearLastError(&session);
                return VNA_OK;
            }
            if (readback == halyard::ReferenceVerifyReadbacks)
                break;
            using Clock = std::chrono::steady_clock;
            const auto deadline =
                Clock::now() + std::chrono::milliseconds(halyard::referenceVerifyIntervalMs().load());
            for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
                // Rounded up, so 0.4 ms left sleeps for 1 ms; truncation would give 0 and make the
                // loop spin until the deadline.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
                std::this_thread::sleep_for(left);
            }
        }
        // Replaces whatever text the last readback left, so the caller sees the timeout as the
        // reason.
        halyard::setLastError(&session, "reference configuration verification timed out");
        return VNA_ERROR;
    });
}

vna_error_t vna_query_device_fault_status(vna_device *device, vna_device_status *status)
{
    return halyard::guardedExport(device, VNA_ERROR, [status](vna_device &session) {
        if (!status) {
            halyard::setLastError(&session, "null status pointer");
            return VNA_ERROR;
        }
        // Read into a local first, so the caller's struct keeps its old contents when the query
        // fails.
        vna_device_status read{};
        if (!halyard::readFaultStatus(session, read))
            return VNA_ERROR;
        *status = read;
        return VNA_OK;
    });
}

vna_error_t vna_query_device_telemetry(vna_device *device, vna_device_status *status)
{
    return halyard::guardedExport(device, VNA_ERROR, [status](vna_device &session) {
        if (!status) {
            halyard::setLastError(&session, "null status pointer");
            return VNA_ERROR;
        }
        // VNA_OK here does not promise any data: the caller must check temperatures_valid and
        // supply_valid. The fault flags come back as 0 without having been queried.
        halyard::readTelemetry(session, *status);
        return VNA_OK;
    });
}

vna_error_t vna_query_device_status(vna_device *device, vna_device_status *status)
{
    return halyard::guardedExport(device, VNA_ERROR, [status](vna_device &session) {
        if (!status)
            return VNA_ERROR;
        vna_device_status faults{};
        // Faults come first because they alone can fail the call; telemetry is not queried after
        // such a failure.
        if (!halyard::readFaultStatus(session, faults))
            return VNA_ERROR;
        vna_device_status telemetry{};
        halyard::readTelemetry(session, telemetry);
        // Copied after readTelemetry, which has just reset these fields.
        telemetry.pll_unlocked = faults.pll_unlocked;
        telemetry.adc_overload = faults.adc_overload;
        telemetry.source_unleveled = faults.source_unleveled;
        *status = telemetry;
        return VNA_OK;
    });
}

} // extern "C"
