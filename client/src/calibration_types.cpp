/*
 * Starts a calibration on a session and supplies the name tables, step catalogue and text helpers
 * this needs. An exported call passes through guardedExport into initiateCalibration, which checks
 * the server's busy flag, builds the server plan, then copies the fixed catalogue into the session
 * and picks the steps for the requested type. Plan, progress and type name are kept in
 * session.calibration, and the caller receives a pointer into that state, not a copy. The order
 * matters: steps are picked from the catalogue, so it has to be filled first, and the type name is
 * set after the progress reset that clears it.
 */
#include "calibration_types.h"

#include "calibration_kit.h"
#include "calibration_plan.h"
#include "scpi.h"
#include "session.h"

#include <cstring>

namespace halyard {

namespace {

// A name's position is its numeric vna_calibration_t value, since calibrationTypeName indexes with
// the type and calibrationTypeFromName casts the index back. Reordering the names would change
// both directions.
constexpr const char *CalibrationTypeNames[] = {
    "OSL_1", "OSL_2", "OSL_12", "SOLT_1", "SOLT_2", "SOLT_12", "ThroughNormalization_12", "TRL_12"};
// Has to equal the number of names above, because both lookups use it as their bound.
constexpr std::uint32_t NamedCalibrationTypes = 8;

// Indexed by the numeric measurement type, so the order has to follow that enum.
constexpr const char *MeasurementTypeNames[] = {"Open",    "Short",   "Load",      "SlidingLoad",
                                                "Reflect", "Through", "Isolation", "Line"};

struct CatalogueRow
{
    vna_calibration_standard_t standard;
    std::uint8_t ports[2];
    vna_calibration_measurement_type_t type;
    const char *prompt;
};

// The fixed local steps; a row's position is its step number.
const CatalogueRow Catalogue[CalibrationStepCount] = {
    {VNA_STANDARD_OPEN, {1, 0}, VNA_MEASUREMENT_OPEN, "Connect Open standard to Port 1"},
    {VNA_STANDARD_SHORT, {1, 0}, VNA_MEASUREMENT_SHORT, "Connect Short standard to Port 1"},
    {VNA_STANDARD_LOAD, {1, 0}, VNA_MEASUREMENT_LOAD, "Connect Load standard to Port 1"},
    {VNA_STANDARD_OPEN, {2, 0}, VNA_MEASUREMENT_OPEN, "Connect Open standard to Port 2"},
    {VNA_STANDARD_SHORT, {2, 0}, VNA_MEASUREMENT_SHORT, "Connect Short standard to Port 2"},
    {VNA_STANDARD_LOAD, {2, 0}, VNA_MEASUREMENT_LOAD, "Connect Load standard to Port 2"},
    {VNA_STANDARD_THROUGH,
     {1, 2},
     VNA_MEASUREMENT_THROUGH,
     "Connect Through standard between Port 1 and Port 2"},
    {VNA_STANDARD_OPEN, {1, 0}, VNA_MEASUREMENT_REFLECT, "Connect Open standard to Port 1 (TRL)"},
    {VNA_STANDARD_OPEN, {2, 0}, VNA_MEASUREMENT_REFLECT, "Connect Open standard to Port 2 (TRL)"},
    {VNA_STANDARD_SHORT, {1, 0}, VNA_MEASUREMENT_REFLECT, "Connect Short standard to Port 1 (TRL)"},
    {VNA_STANDARD_SHORT, {2, 0}, VNA_MEASUREMENT_REFLECT, "Connect Short standard to Port 2 (TRL)"},
    {VNA_STANDARD_LINE,
     {1, 2},
     VNA_MEASUREMENT_LINE,
     "Connect Line standard between Port 1 and Port 2 (TRL)"},
    {VNA_STANDARD_ISOLATION,
     {1, 2},
     VNA_MEASUREMENT_ISOLATION,
     "Leave Port 1 and Port 2 isolated (Optional)"},
};

// The order of each list is the order in which the caller sees the steps. Each record keeps its
// catalogue index, so position and step number can differ: for SOLT_2 the record at position 0 has
// index 3.
std::vector<std::uint32_t> stepsOfType(std::uint32_t type, std::uint32_t reflect)
{
    switch (type) {
    case VNA_CALIBRATION_OSL_1:
        return {0, 1, 2};
    case VNA_CALIBRATION_OSL_2:
        return {3, 4, 5};
    case VNA_CALIBRATION_OSL_12:
        return {0, 1, 2, 3, 4, 5};
    case VNA_CALIBRATION_SOLT_1:
        return {0, 1, 2, 6, 12};
    case VNA_CALIBRATION_SOLT_2:
        return {3, 4, 5, 6, 12};
    case VNA_CALIBRATION_SOLT_12:
        return {0, 1, 2, 3, 4, 5, 6, 12};
    case VNA_CALIBRATION_THROUGH_NORMALIZATION_12:
        return {6};
    case VNA_CALIBRATION_TRL_12:
        // TRL starts with through (6) and line (11), then reflects one standard on both ports. Any
        // other reflect value yields an empty list, which selectPlanSteps reports as failure.
        if (reflect == VNA_STANDARD_OPEN)
            return {6, 11, 7, 8};
        if (reflect == VNA_STANDARD_SHORT)
            return {6, 11, 9, 10};
        return {};
    default:
        return {};
    }
}

// TRL_12 also has a through step but is left out, so an unknown-through request has no effect for
// it, nor for the OSL types.
bool usesUnknownThrough(std::uint32_t type)
{
    return type == VNA_CALIBRATION_SOLT_1 || type == VNA_CALIBRATION_SOLT_2 ||
           type == VNA_CALIBRATION_SOLT_12 || type == VNA_CALIBRATION_THROUGH_NORMALIZATION_12;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

vna_error_t initiateCalibration(vna_device &session, std::uint32_t type, std::uint32_t reflect,
                                const std::uint32_t *unknownThrough, const vna_calibration_step **steps,
                                std::uint32_t *count)
{
    // Both outputs are reset before the first exchange, so a later failure leaves the caller with
    // a null pointer and a zero count.
    if (!steps || !count)
        return VNA_ERROR;
    *steps = nullptr;
    *count = 0;

    std::string reply;
    if (!scpiTransaction(&session, ":VNA:CALibration:BUSy?", reply)) {
        setLastError(&session, "failed to query calibration busy status");
        return VNA_ERROR;
    }
    // Checked before any plan state is touched, so a running measurement keeps the plan it was
    // started with.
    if (isCalibrationBusyReply(reply)) {
        setLastError(&session, "calibration measurement is in progress");
        return VNA_ERROR;
    }

    // Stays empty unless the caller passed a non-zero flag and the type supports it; a null
    // pointer counts as not requested.
    std::string unknownThroughName;
    if (unknownThrough && *unknownThrough != 0 && usesUnknownThrough(type)) {
        if (!ensureUnknownThroughStandard(&session, unknownThroughName))
            return VNA_ERROR;
    }
    if (!buildCalibrationPlan(&session, unknownThroughName))
        return VNA_ERROR;
    buildStepCatalogue(&session);
    if (!selectPlanSteps(&session, type, reflect)) {
        setLastError(&session, "invalid calibration parameters or no matching steps");
        return VNA_ERROR;
    }
    // Has to come before the type name is stored, because the reset clears that name.
    resetPlanProgress(&session);
    session.calibration.calibration_type_name = calibrationTypeName(type);

    // The session owns these records and their prompts. The pointer given out holds until
    // plan_steps is next cleared or appended to, as the next successful plan selection does.
    const OwnedSteps &plan = session.calibration.plan_steps;
    *steps = plan.records.data();
    *count = std::uint32_t(plan.records.size());
    clearLastError(&session);
    return VNA_OK;
}

} // namespace

void OwnedSteps::append(const vna_calibration_step &step)
{
    const std::size_t length = step.prompt ? std::strlen(step.prompt) : 0;
    // The prompt is copied into its own heap block, whose address does not move when either vector
    // grows, so the pointer kept in the record stays valid. A null prompt becomes an empty string.
    std::unique_ptr<char[]> prompt(new char[length + 1]);
    if (length)
        std::memcpy(prompt.get(), step.prompt, length);
    prompt[length] = '\0';
    vna_calibration_step copy = step;
    copy.prompt = prompt.get();
    records.push_back(copy);
    prompts.push_back(std::move(prompt));
}

const char *calibrationTypeName(std::uint32_t type)
{
    return type < NamedCalibrationTypes ? CalibrationTypeNames[type] : "None";
}

// The match is exact and case-sensitive; an unknown name gives VNA_CALIBRATION_NONE.
vna_calibration_t calibrationTypeFromName(const std::string &name)
{
    for (std::uint32_t type = 0; type < NamedCalibrationTypes; ++type) {
        if (name == CalibrationTypeNames[type])
            return vna_calibration_t(type);
    }
    return VNA_CALIBRATION_NONE;
}

const char *measurementTypeName(std::uint32_t type)
{
    return type < sizeof MeasurementTypeNames / sizeof *MeasurementTypeNames ? MeasurementTypeNames[type]
                                                                             : "Invalid";
}

// Rebuilds from empty, so repeated calls do not pile up duplicate rows.
void buildStepCatalogue(vna_device *session)
{
    OwnedSteps &catalogue = session->calibration.step_catalogue;
    catalogue.clear();
    for (std::uint32_t index = 0; index < CalibrationStepCount; ++index) {
        const CatalogueRow &row = Catalogue[index];
        vna_calibration_step step{};
        step.index = index;
        step.standard = row.standard;
        step.ports[0] = row.ports[0];
        step.ports[1] = row.ports[1];
        step.prompt = row.prompt;
        step.measurement_type = row.type;
        catalogue.append(step);
    }
}

void clearPlanSteps(vna_device *session)
{
    session->calibration.plan_steps.clear();
}

// Needs buildStepCatalogue to have run: with an empty catalogue nothing is copied and the result
// is false. The old plan is dropped first, so it is gone even when the selection fails.
bool selectPlanSteps(vna_device *session, std::uint32_t type, std::uint32_t reflect)
{
    clearPlanSteps(session);
    const OwnedSteps &catalogue = session->calibration.step_catalogue;
    for (const std::uint32_t index : stepsOfType(type, reflect)) {
        if (index < catalogue.records.size())
            session->calibration.plan_steps.append(catalogue.records[index]);
    }
    return !session->calibration.plan_steps.records.empty();
}

// Rewinds progress only; the steps, the catalogue and the mapping to server measurements stay.
void resetPlanProgress(vna_device *session)
{
    CalibrationPlanState &plan = session->calibration;
    plan.current_step = 0;
    plan.calibration_phase = VNA_CALIBRATION_PHASE_IDLE;
    plan.measured_steps = 0;
    plan.calibration_type_name.clear();
}

void clearCalibrationPlan(vna_device *session)
{
    CalibrationPlanState &plan = session->calibration;
    plan.plan_steps.clear();
    plan.step_catalogue.clear();
    plan.planned_types.clear();
    plan.planned_ports.clear();
    plan.planned_standards.clear();
    // -1 marks a local step with no server measurement; zero would be taken for a real index.
    plan.step_table.fill(-1);
    plan.current_step = 0;
    plan.calibration_phase = VNA_CALIBRATION_PHASE_IDLE;
    plan.measured_steps = 0;
    plan.calibration_type_name.clear();
}

// Works on bytes without the locale, so bytes outside a to z, including UTF-8 sequences, pass
// unchanged.
std::string asciiUpper(std::string text)
{
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return text;
}

bool equalsIgnoreCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && asciiUpper(a) == asciiUpper(b);
}

bool isCalibrationBusyReply(const std::string &reply)
{
    return reply == "TRUE" || reply == "1";
}

// On failure value is left as it was. For example " -12abc" gives -12, while "abc" and "+" fail
// because no digit follows.
bool parseLeadingInt(const std::string &text, int &value)
{
    std::size_t p = 0;
    while (p < text.size() && isAsciiSpace(text[p]))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        negative = text[p++] == '-';
    const std::size_t digits = p;
    long long result = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
        result = result * 10 + (text[p] - '0');
        // Stopping here keeps the 64-bit accumulator from overflowing on long digit strings.
        // 2147483648 itself is let through because it is valid after a minus sign; without one,
        // the check after the loop refuses it.
        if (result > 2147483648LL)
            return false;
    }
    if (p == digits)
        return false;
    if (negative)
        result = -result;
    if (result > 2147483647LL)
        return false;
    value = int(result);
    return true;
}

// As an example, C:\cal becomes "C:\\cal" with the quotes included. On refusal quoted is left
// empty.
bool quoteServerPath(const std::string &path, std::string &quoted)
{
    quoted.clear();
    for (const char c : path) {
        // The unsigned view lets bytes from 0x80 up, such as UTF-8 text, pass; as a signed char
        // they would be negative and count as below 0x20.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || u < 0x20 || u == 0x7F)
            return false;
    }
    quoted.reserve(path.size() + 2);
    quoted += '"';
    for (const char c : path) {
        if (c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return true;
}

void setErrorWithDetail(vna_device *session, const std::string &base, const std::string &reply)
{
    // The text is put together in a separate string because it may include the session's current
    // error, which is then replaced.
    std::string text = base;
    if (session->last_error[0] != '\0')
        text += std::string(": ") + session->last_error;
    else if (!reply.empty())
        text += ": " + reply;
    setLastError(session, text);
}

} // namespace halyard

extern "C" {

vna_error_t vna_initiate_calibration_ex(vna_device *device, uint32_t type, uint32_t reflect_standard,
                                        const uint32_t *unknown_through, const vna_calibration_step **steps,
                                        uint32_t *count)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        return halyard::initiateCalibration(session, type, reflect_standard, unknown_through, steps, count);
    });
}

// Passing null for the flag means that no unknown-through standard is set up.
vna_error_t vna_initiate_calibration(vna_device *device, uint32_t type, uint32_t reflect_standard,
                                     const vna_calibration_step **steps, uint32_t *count)
{
    return vna_initiate_calibration_ex(device, type, reflect_standard, nullptr, steps, count);
}

} // extern "C"
