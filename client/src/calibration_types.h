// The calibration vocabulary: type, standard and measurement names, the 13 local steps with their
// prompts, the plan state a session keeps, and small helpers the calibration exports share.
#ifndef HALYARD_CALIBRATION_TYPES_H
#define HALYARD_CALIBRATION_TYPES_H

#include "halyard/halyard.h"
#include "internal_export.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct vna_device;

namespace halyard {

constexpr std::size_t CalibrationStepCount = 13;
// Local steps from 32 on have no bit in measured_steps.
constexpr std::uint32_t MeasuredStepBits = 32;

// Steps handed to the caller, each with its own copy of the prompt.
struct OwnedSteps
{
    std::vector<vna_calibration_step> records;
    std::vector<std::unique_ptr<char[]>> prompts;

    void clear()
    {
        records.clear();
        prompts.clear();
    }
    void append(const vna_calibration_step &step);
};

struct CalibrationPlanState
{
    CalibrationPlanState() { step_table.fill(-1); }

    std::string calibration_type_name;
    OwnedSteps step_catalogue;
    OwnedSteps plan_steps;
    // Local step -> server measurement index; -1 for none.
    std::array<std::int32_t, CalibrationStepCount> step_table{};
    std::vector<std::string> planned_types;
    std::vector<std::vector<std::int32_t>> planned_ports;
    std::vector<std::string> planned_standards;
    std::uint32_t current_step = 0;
    std::uint32_t calibration_phase = VNA_CALIBRATION_PHASE_IDLE;
    std::uint32_t measured_steps = 0;
};

HALYARD_INTERNAL const char *calibrationTypeName(std::uint32_t type);
HALYARD_INTERNAL vna_calibration_t calibrationTypeFromName(const std::string &name);
HALYARD_INTERNAL const char *measurementTypeName(std::uint32_t type);

HALYARD_INTERNAL void buildStepCatalogue(vna_device *session);
HALYARD_INTERNAL void clearPlanSteps(vna_device *session);
HALYARD_INTERNAL bool selectPlanSteps(vna_device *session, std::uint32_t type, std::uint32_t reflect);
HALYARD_INTERNAL void resetPlanProgress(vna_device *session);
// Empties the whole plan (steps, catalogue, mapping, progress, type name); sends nothing.
HALYARD_INTERNAL void clearCalibrationPlan(vna_device *session);

// Same length and equal after upper-casing ASCII letters.
HALYARD_INTERNAL bool equalsIgnoreCase(const std::string &a, const std::string &b);
HALYARD_INTERNAL std::string asciiUpper(std::string text);
// The calibration busy flag as the server words it: "TRUE" or "1".
HALYARD_INTERNAL bool isCalibrationBusyReply(const std::string &reply);
// A decimal int with leading white space and a sign allowed and trailing text ignored.
HALYARD_INTERNAL bool parseLeadingInt(const std::string &text, int &value);

constexpr const char *UnsafePathText = "file path contains a double quote or a control character";
// A path on the server's machine as one double-quoted SCPI string. Double quotes and control
// characters cannot travel safely in one and are refused; backslashes are escaped so the server
// reads them back as written.
HALYARD_INTERNAL bool quoteServerPath(const std::string &path, std::string &quoted);

// base, then ": " and the session's current text when there is one, else the reply when that is
// not empty.
HALYARD_INTERNAL void setErrorWithDetail(vna_device *session, const std::string &base,
                                         const std::string &reply);

} // namespace halyard

#endif
