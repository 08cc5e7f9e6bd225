// Activation, status and reset of the server's calibration, and calibration and kit files on the
// server's machine.
#include "calibration_types.h"
#include "scpi.h"
#include "session.h"

#include <algorithm>
#include <cstring>

namespace halyard {

namespace {

// Allowed for the commands that have the server load or save a file; most other commands here pass
// 0 in the same argument.
constexpr std::uint32_t FileTimeoutMs = 5000;
constexpr std::uint32_t KitFileNameTimeoutMs = 250;

// For commands that need not answer: the transaction must succeed, and silence is fine, but an
// error word is not.
bool accepted(bool ok, const std::string &reply)
{
    return ok && (reply.empty() || !isErrorToken(reply));
}

// A load query's reply: anything but an error word, "FALSE" in any case or nothing at all.
bool loadSucceeded(bool ok, const std::string &reply)
{
    return ok && !reply.empty() && !isErrorToken(reply) && asciiUpper(reply) != "FALSE";
}

std::string loadFailureDetail(const std::string &upperReply)
{
    // Keeps the error message from ending in a bare colon when the server said nothing.
    return upperReply.empty() ? std::string("no reply") : upperReply;
}

// Checks that the server is idle, then asks it to activate `type`. Both checks run before the
// command is sent, so a refusal leaves the server and the stored phase as they were.
vna_error_t activateCalibration(vna_device &session, vna_calibration_t type)
{
    std::string reply;
    clearLastError(&session);
    if (!scpiTransaction(&session, ":VNA:CALibration:BUSy?", reply, 0, false, false)) {
        setErrorWithDetail(&session, "failed to query calibration busy status", std::string());
        return VNA_ERROR;
    }
    if (isCalibrationBusyReply(reply)) {
        setLastError(&session, "calibration is busy");
        return VNA_ERROR;
    }
    const std::string name = calibrationTypeName(type);
    if (name == "None") {
        // Nothing to send; say why rather than fail without a reason.
        setLastError(&session, "no calibration type to activate");
        return VNA_ERROR;
    }
    clearLastError(&session);
    const bool ok = scpiTransaction(&session, ":VNA:CAL:ACTivate " + name, reply, 0, true, false);
    if (accepted(ok, reply)) {
        // READY rather than ACTIVE: calibrationStatus moves the phase to ACTIVE once the server
        // itself names the plan's type as the active one.
        session.calibration.calibration_phase = VNA_CALIBRATION_PHASE_READY;
        clearLastError(&session);
        return VNA_OK;
    }
    setErrorWithDetail(&session, "failed to activate calibration: " + name, reply);
    return VNA_ERROR;
}

// Combines two server replies with the stored plan to work out the phase. It also changes the
// plan: the end of a measurement is noticed here, so the phase and the measured-step bits advance
// only as far as this function is called.
vna_error_t calibrationStatus(vna_device &session, vna_calibration_status *status)
{
    if (!status)
        return VNA_ERROR;
    *status = vna_calibration_status();
    // The struct has been reset before the first query, so after a failure the caller finds an
    // empty status instead of old values.
    status->active_type = VNA_CALIBRATION_NONE;

    std::string busyReply;
    if (!scpiTransaction(&session, ":VNA:CALibration:BUSy?", busyReply, 0, false, false)) {
        setLastError(&session, "failed to query calibration busy status");
        return VNA_ERROR;
    }
    std::string activeReply;
    if (!scpiTransaction(&session, ":VNA:CALibration:ACTIVE?", activeReply, 0, false, false)) {
        setLastError(&session, "failed to query calibration active status");
        return VNA_ERROR;
    }

    CalibrationPlanState &plan = session.calibration;
    const bool busy = isCalibrationBusyReply(busyReply);
    const bool active = !activeReply.empty() && activeReply != "None" && activeReply != "NONE";
    // An exact match with the type name of the plan. Another active calibration leaves this false
    // and is handled with the unfinished plans below.
    const bool own = active && activeReply == plan.calibration_type_name;
    if (busy) {
        plan.calibration_phase = VNA_CALIBRATION_PHASE_MEASURING;
    } else {
        // Not busy any more while the stored phase is still MEASURING means the current step has
        // just finished, so its bit is set: step 2 adds 4 to the mask. The limit keeps the shift
        // within the mask. This must run before the phase is overwritten below.
        if (plan.calibration_phase == VNA_CALIBRATION_PHASE_MEASURING && plan.current_step < MeasuredStepBits)
            plan.measured_steps |= 1u << plan.current_step;
        if (own) {
            plan.calibration_phase = VNA_CALIBRATION_PHASE_ACTIVE;
        } else if (active || !plan.calibration_type_name.empty()) {
            // Starts from READY and falls back to WAITING_NEXT at the first required step without
            // its bit. With steps 0 to 2, a mask of 3 lacks step 2 and waits; a mask of 7 stays
            // READY. A plan without steps stays READY too.
            plan.calibration_phase = VNA_CALIBRATION_PHASE_READY;
            for (const vna_calibration_step &step : plan.plan_steps.records) {
                // Isolation steps are optional: leaving one out does not hold the plan back.
                if (step.measurement_type == VNA_MEASUREMENT_ISOLATION)
                    continue;
                // An index beyond the mask has no bit to record it, so such a step counts as not
                // measured; testing it first also avoids an invalid shift.
                if (step.index >= MeasuredStepBits || !(plan.measured_steps & (1u << step.index))) {
                    plan.calibration_phase = VNA_CALIBRATION_PHASE_WAITING_NEXT;
                    break;
                }
            }
        } else {
            plan.calibration_phase = VNA_CALIBRATION_PHASE_IDLE;
        }
    }

    status->current_step = plan.current_step;
    status->step_count = std::uint32_t(plan.plan_steps.records.size());
    status->phase = plan.calibration_phase;
    status->measured_steps = plan.measured_steps;
    // Taken from the server's reply, not from the plan, so it can name a calibration that this
    // session did not measure.
    status->active_type = calibrationTypeFromName(activeReply);
    clearLastError(&session);
    return VNA_OK;
}

vna_error_t resetCalibration(vna_device &session)
{
    std::string reply;
    clearLastError(&session);
    const bool ok = scpiTransaction(&session, ":VNA:CALibration:RESET", reply, 0, true, false);
    if (accepted(ok, reply)) {
        // The local plan is dropped only after the server has accepted the reset; on failure it
        // stays, so the session does not forget steps the server may still hold.
        clearCalibrationPlan(&session);
        clearLastError(&session);
        return VNA_OK;
    }
    setErrorWithDetail(&session, "failed to reset calibration", reply);
    return VNA_ERROR;
}

// Confirms that a known calibration is active before asking the server to write it, which gives
// the caller a specific reason instead of a failed save.
vna_error_t saveCalibration(vna_device &session, const char *path)
{
    if (!path) {
        setLastError(&session, "filepath is NULL");
        return VNA_ERROR;
    }
    std::string quoted;
    // Done before any command is sent; `quoted` is used in the command only if this succeeds.
    if (!quoteServerPath(path, quoted)) {
        setLastError(&session, UnsafePathText);
        return VNA_ERROR;
    }
    // Cleared first so that text found after a failed transaction belongs to this call. The tests
    // for an empty last_error below rely on it to keep a more specific message.
    clearLastError(&session);
    std::string reply;
    if (!scpiTransaction(&session, ":VNA:CALibration:ACTIVE?", reply, 0, false, false)) {
        if (session.last_error[0] == '\0')
            setLastError(&session, "failed to query calibration active status");
        return VNA_ERROR;
    }
    if (reply == "None" || reply == "NONE") {
        setLastError(&session, "no active calibration to save");
        return VNA_ERROR;
    }
    // Runs after the "None" test, so a reply that maps to no known type is reported with its text
    // rather than as an absent calibration.
    if (calibrationTypeFromName(reply) == VNA_CALIBRATION_NONE) {
        setLastError(&session, "unexpected calibration active response: " + reply);
        return VNA_ERROR;
    }
    if (scpiTransaction(&session, ":VNA:CAL:SAVE " + quoted, reply, FileTimeoutMs, true, false)) {
        // The transaction can succeed and still carry an error word from the server, so the reply
        // needs its own check.
        if (!reply.empty() && isErrorToken(reply)) {
            setLastError(&session, "failed to save calibration: " + reply);
            return VNA_ERROR;
        }
        clearLastError(&session);
        return VNA_OK;
    }
    if (session.last_error[0] == '\0')
        setLastError(&session, reply.empty() ? std::string("failed to save calibration")
                                             : "failed to save calibration: " + reply);
    return VNA_ERROR;
}

// The load reply is used only to tell success, so the type is found by asking for the active
// calibration afterwards.
vna_error_t loadCalibration(vna_device &session, const char *path, vna_calibration_t *type)
{
    if (!path) {
        setLastError(&session, "filepath is NULL");
        return VNA_ERROR;
    }
    std::string quoted;
    if (!quoteServerPath(path, quoted)) {
        setLastError(&session, UnsafePathText);
        return VNA_ERROR;
    }
    std::string reply;
    const bool ok =
        scpiTransaction(&session, ":VNA:CALibration:LOAD? " + quoted, reply, FileTimeoutMs, false, false);
    if (!loadSucceeded(ok, reply)) {
        setLastError(&session, "failed to load calibration file: " + loadFailureDetail(asciiUpper(reply)));
        return VNA_ERROR;
    }
    // The server has already accepted the file at this point, so an error from here on does not
    // mean that nothing was loaded.
    if (!scpiTransaction(&session, ":VNA:CALibration:ACTIVE?", reply, 0, false, false)) {
        setLastError(&session, "failed to query calibration active status after load");
        return VNA_ERROR;
    }
    if (type)
        *type = calibrationTypeFromName(reply);
    clearLastError(&session);
    return VNA_OK;
}

vna_error_t loadCalibrationKit(vna_device &session, const char *path)
{
    if (!path) {
        setLastError(&session, "filepath is NULL");
        return VNA_ERROR;
    }
    std::string quoted;
    if (!quoteServerPath(path, quoted)) {
        setLastError(&session, UnsafePathText);
        return VNA_ERROR;
    }
    std::string reply;
    const bool ok =
        scpiTransaction(&session, ":VNA:CAL:KIT:LOAD? " + quoted, reply, FileTimeoutMs, false, false);
    if (loadSucceeded(ok, reply)) {
        // Happens only on success; a failed kit load leaves the plan and its measured steps in
        // place.
        clearCalibrationPlan(&session);
        clearLastError(&session);
        return VNA_OK;
    }
    setLastError(&session, "failed to load calibration kit: " + loadFailureDetail(asciiUpper(reply)));
    return VNA_ERROR;
}

// Copies the kit's file name into the caller's buffer, without surrounding quotes and always
// terminated. An empty reply is not an error and yields an empty string.
vna_error_t queryKitFileName(vna_device &session, char *buffer, std::uint32_t size)
{
    if (!buffer || size == 0) {
        setLastError(&session, "output buffer is NULL or empty");
        return VNA_ERROR;
    }
    std::string reply;
    const bool ok =
        scpiTransaction(&session, ":VNA:CALibration:KIT:FILEname?", reply, KitFileNameTimeoutMs, false, true);
    if (!ok || (!reply.empty() && isErrorToken(reply))) {
        setLastError(&session, "failed to query calkit filename: " + reply);
        // Leaves a valid empty string, so a caller that ignores the return value does not read
        // stale or uninitialised text.
        buffer[0] = '\0';
        return VNA_ERROR;
    }
    std::string name = trimScpi(reply);
    // The length test matters for a lone quote character, whose front and back are the same
    // character and would pass as a matching pair.
    if (name.size() >= 2 &&
        ((name.front() == '"' && name.back() == '"') || (name.front() == '\'' && name.back() == '\'')))
        name = name.substr(1, name.size() - 2);
    // Room is kept for the terminator: "short.kit" in a buffer of 6 becomes "short". `size` is at
    // least 1 here, so the subtraction cannot wrap.
    const std::size_t length = std::min<std::size_t>(name.size(), size - 1);
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
    clearLastError(&session);
    return VNA_OK;
}

} // namespace

} // namespace halyard

extern "C" {

vna_error_t vna_activate_calibration(vna_device *device, vna_calibration_t type)
{
    return halyard::guardedExport(
        device, VNA_ERROR, [&](vna_device &session) { return halyard::activateCalibration(session, type); });
}

// Meant to be called repeatedly while a measurement runs, since each call may advance the stored
// phase.
vna_error_t vna_get_calibration_status(vna_device *device, vna_calibration_status *status)
{
    return halyard::guardedExport(
        device, VNA_ERROR, [&](vna_device &session) { return halyard::calibrationStatus(session, status); });
}

vna_error_t vna_reset_calibration(vna_device *device)
{
    return halyard::guardedExport(device, VNA_ERROR,
                                  [&](vna_device &session) { return halyard::resetCalibration(session); });
}

vna_error_t vna_save_calibration(vna_device *device, const char *path)
{
    return halyard::guardedExport(
        device, VNA_ERROR, [&](vna_device &session) { return halyard::saveCalibration(session, path); });
}

// `type` may be null if the caller does not need it, and it is written only when the call
// succeeds.
vna_error_t vna_load_calibration(vna_device *device, const char *path, vna_calibration_t *type)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        return halyard::loadCalibration(session, path, type);
    });
}

vna_error_t vna_load_calikit(vna_device *device, const char *path)
{
    return halyard::guardedExport(
        device, VNA_ERROR, [&](vna_device &session) { return halyard::loadCalibrationKit(session, path); });
}

// A name that was cut to fit still returns VNA_OK, so a result of exactly size - 1 characters may
// be incomplete.
vna_error_t vna_query_calkit_filename(vna_device *device, char *buffer, uint32_t size)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        return halyard::queryKitFileName(session, buffer, size);
    });
}

} // extern "C"
