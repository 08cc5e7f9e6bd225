#include "firmware.h"

#include "calibration_types.h"
#include "scpi.h"
#include "session.h"
#include "transport.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace halyard {

namespace {

using Clock = std::chrono::steady_clock;

// A signed decimal int after optional white space; trailing text ignored.
bool parsePercent(const std::string &text, int &value)
{
    return parseLeadingInt(text, value);
}

// The leading decimal digits as an unsigned number; trailing text ignored.
bool parseLeadingUnsigned(const std::string &text, unsigned long long &value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    unsigned long long result = 0;
    for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (result > (ULLONG_MAX - 9) / 10)
            return false;
        result = result * 10 + unsigned(text[i] - '0');
    }
    value = result;
    return true;
}

bool hasUnsupportedFirmwareCharacter(const std::string &path)
{
    for (const char c : path) {
        const unsigned char u = static_cast<unsigned char>(c);
        // ';' would end the command inside the program message; quotes and control characters
        // cannot travel inside one string argument.
        if (c == ';' || c == '"' || u < 0x20 || u == 0x7F)
            return true;
    }
    return false;
}

vna_error_t setupCommand(vna_device &session, const char *path, bool load)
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
    bool ok = false;
    if (load) {
        ok = scpiTransaction(&session, ":DEVice:SETUP:LOAD? " + quoted, reply, SetupFileTimeoutMs, false,
                             false);
        // A load that the server did not confirm is no load: an error word, FALSE or nothing.
        ok = ok && !reply.empty() && !isErrorToken(reply) && asciiUpper(reply) != "FALSE";
    } else {
        ok =
            scpiTransaction(&session, ":DEVice:SETUP:SAVE " + quoted, reply, SetupFileTimeoutMs, true, false);
        ok = ok && (reply.empty() || !isErrorToken(reply));
    }
    if (ok) {
        clearLastError(&session);
        return VNA_OK;
    }
    std::string detail = reply;
    if (load && detail.empty())
        detail = "no reply";
    setLastError(&session, std::string(load ? "failed to load setup: " : "failed to save setup: ") + detail);
    return VNA_ERROR;
}

vna_error_t runUpdate(vna_device &session, const char *path, std::uint32_t timeoutMs,
                      const std::function<void(int)> &progress)
{
    if (!path)
        return VNA_ERROR;
    return updateFirmware(&session, path, timeoutMs, progress) ? VNA_OK : VNA_ERROR;
}

} // namespace

bool queryFirmwareUpdateCapability(vna_device *session)
{
    SessionLock guard(session->lock);
    if (session->instr_session == 0) {
        setLastError(session, NotConnectedText);
        return false;
    }
    discardInput(session);
    const std::string command = "*LST?\n";
    ViUInt32 written = 0;
    const ViStatus status = writeText(session, command, &written);
    if (status < VI_SUCCESS) {
        setVisaError(session, status);
        return false;
    }
    if (written < command.size()) {
        setLastError(session, "short VISA write while querying firmware capability");
        return false;
    }
    const std::string reply =
        readScpiResponse(session, 0, FirmwareCapabilityQuietMs, nullptr, nullptr, false);
    if (reply.empty()) {
        setLastError(session, "no response to *LST? while checking firmware update capability");
        return false;
    }
    const std::string upper = asciiUpper(reply);
    clearLastError(session);
    return upper.find("DEVICE:UPDATE") != std::string::npos || upper.find("DEV:UPDATE") != std::string::npos;
}

bool updateFirmware(vna_device *session, const std::string &path, std::uint32_t timeoutMs,
                    const std::function<void(int)> &progress)
{
    SessionLock guard(session->lock);
    if (session->instr_session == 0) {
        setLastError(session, NotConnectedText);
        return false;
    }
    if (path.empty()) {
        setLastError(session, "firmware path is empty");
        return false;
    }
    if (hasUnsupportedFirmwareCharacter(path)) {
        setLastError(session, "firmware path contains unsupported SCPI characters");
        return false;
    }
    std::string serverPath = path;
    for (char &c : serverPath) {
        if (c == '\\')
            c = '/';
    }
    std::uint32_t esr = 0;
    queryEsr(session, esr, FirmwareEsrTimeoutMs);
    discardInput(session);
    const auto quoted = quoteScpiString(serverPath);
    if (!quoted) {
        setLastError(session, "firmware path contains unsupported SCPI characters");
        return false;
    }
    const ViStatus status = writeText(session, ":DEVice:UPDATE " + *quoted + ";*ESR?\n");
    if (status < VI_SUCCESS) {
        setVisaError(session, status);
        return false;
    }
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(timeoutMs ? timeoutMs : FirmwareUpdateDefaultTimeoutMs);
    const std::size_t prefixLength = std::strlen(FirmwareProgressPrefix);
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            setLastError(session, "timeout waiting for firmware update result");
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        const std::uint32_t remaining = std::uint32_t(left < 1 ? 1 : left);
        const std::string line = trimScpi(readScpiResponse(session, 1, remaining, nullptr, nullptr, false));
        if (line.empty()) {
            setLastError(session, "timeout waiting for firmware update result");
            return false;
        }
        if (line.compare(0, prefixLength, FirmwareProgressPrefix) == 0) {
            int percent = 0;
            if (!parsePercent(line.substr(prefixLength), percent)) {
                setLastError(session, "invalid firmware update progress response: " + line);
                return false;
            }
            percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
            if (progress)
                progress(percent);
            continue;
        }
        unsigned long long value = 0;
        if (!parseLeadingUnsigned(line, value)) {
            setLastError(session, "unexpected firmware update response: " + line);
            return false;
        }
        if (value & EsrFailureMask) {
            setLastError(session, "firmware update returned SCPI error status: " + line);
            return false;
        }
        clearLastError(session);
        return true;
    }
}

} // namespace halyard

extern "C" {

vna_error_t vna_query_firmware_update_capability(vna_device *device, bool *supported)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        if (!supported)
            return VNA_ERROR;
        *supported = halyard::queryFirmwareUpdateCapability(&session);
        return session.last_error[0] != '\0' ? VNA_ERROR : VNA_OK;
    });
}

vna_error_t vna_update_firmware(vna_device *device, const char *path, uint32_t timeout_ms)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        return halyard::runUpdate(session, path, timeout_ms, {});
    });
}

vna_error_t vna_update_firmware_with_progress(vna_device *device, const char *path, uint32_t timeout_ms,
                                              vna_progress_callback callback, void *user)
{
    return halyard::guardedExport(device, VNA_ERROR, [&](vna_device &session) {
        std::function<void(int)> progress;
        if (callback)
            progress = [callback, user](int percent) { callback(percent, user); };
        return halyard::runUpdate(session, path, timeout_ms, progress);
    });
}

vna_error_t vna_save_setup(vna_device *device, const char *path)
{
    return halyard::guardedExport(
        device, VNA_ERROR, [&](vna_device &session) { return halyard::setupCommand(session, path, false); });
}

vna_error_t vna_load_setup(vna_device *device, const char *path)
{
    return halyard::guardedExport(
        device, VNA_ERROR, [&](vna_device &session) { return halyard::setupCommand(session, path, true); });
}

} // extern "C"
