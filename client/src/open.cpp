#include "open.h"

#include "scpi.h"
#include "session.h"
#include "transport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace halyard {

namespace {

constexpr const char *NotConnectedReply = "Not connected";

std::string lowerAscii(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

std::string upperAscii(std::string text)
{
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return text;
}

// Copies at most size - 1 bytes; the zeroed field keeps its terminating NUL.
void copyField(char *field, std::size_t size, const std::string &text)
{
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// A failed optional probe leaves no text behind while the session lives on.
void forgetOptionalFailure(vna_device *session)
{
    if (session->instr_session != 0)
        clearLastError(session);
}

struct SessionDiscarder
{
    void operator()(vna_device *session) const { discardSession(session); }
};
using OwnedSession = std::unique_ptr<vna_device, SessionDiscarder>;

bool nonEmpty(const char *text)
{
    return text && *text;
}

// The shared road of both open calls; `serial` and `driver` are null for vna_open.
vna_error_t openSession(vna_device **device, vna_device_limits *limits, vna_device_info *info,
                        const char *host, std::uint16_t port, const char *serial, const char *driver,
                        bool selected)
{
    if (!device || !limits || !info || !host)
        return VNA_ERROR;
    *device = nullptr;
    std::memset(limits, 0, sizeof *limits);
    std::memset(info, 0, sizeof *info);
    if (selected && (!nonEmpty(serial) || !nonEmpty(driver)))
        return VNA_ERROR;

    OwnedSession session(createSession());
    if (!openVisaSession(session.get(), host, port))
        return VNA_ERROR;
    const bool identified = probeServerIdentity(session.get());
    if (!identified ||
        !(selected ? verifySelectedDevice(session.get(), serial, driver) : connectDevice(session.get())))
        return session->server_busy ? VNA_SERVER_BUSY : VNA_ERROR;
    if (!selected)
        clearLastError(session.get());
    limits->version = 2;
    if (!queryDeviceInfo(session.get(), info) || !queryDeviceLimits(session.get(), limits))
        return VNA_ERROR;
    if (selected && !verifySelectedDevice(session.get(), serial, driver))
        return VNA_ERROR;
    registerSession(session.get());
    *device = session.release();
    return VNA_OK;
}

} // namespace

bool isSupportedIdentity(const std::string &identity)
{
    const std::size_t comma = identity.find(',');
    if (comma == std::string::npos)
        return false;
    const std::string first = lowerAscii(identity.substr(0, comma));
    if (first.find("tessorad") != std::string::npos)
        return true;
    if (first != "corvane")
        return false;
    const std::size_t second = identity.find(',', comma + 1);
    if (second == std::string::npos)
        return false;
    const std::string model = lowerAscii(identity.substr(comma + 1, second - comma - 1));
    return model == "rq-14" || model == "tl-22";
}

bool hasCapabilityToken(const std::string &list, const std::string &token)
{
    std::size_t p = 0;
    while (p <= list.size()) {
        std::size_t comma = list.find(',', p);
        if (comma == std::string::npos)
            comma = list.size();
        if (trimScpi(list.substr(p, comma - p)) == token)
            return true;
        p = comma + 1;
    }
    return false;
}

bool hasVtf1Capabilities(const std::string &list)
{
    static const char *const required[] = {
        "VTF1",       "NETWORK_ENDIAN", "CRC32_HEADER_PAYLOAD", "MAX_DATA_PAYLOAD=4194304",
        "TOKEN_AUTH", "FINAL_PROTECTED"};
    return std::all_of(std::begin(required), std::end(required),
                       [&list](const char *token) { return hasCapabilityToken(list, token); });
}

bool probeServerIdentity(vna_device *session)
{
    if (!isSessionOpen(session)) {
        setLastError(session, NotConnectedText);
        return false;
    }
    std::string identity;
    if (!scpiTransaction(session, "*IDN?", identity))
        return false;
    if (identity == "SERVER_BUSY") {
        session->server_busy = true;
        setLastError(session, "local SCPI server is busy with another client");
        return false;
    }
    if (!isSupportedIdentity(identity)) {
        setLastError(session, "unsupported SCPI server identity: " + identity);
        return false;
    }
    session->identity_checked = true;
    session->vtf1_usable = false;
    session->segmented_progressive = false;

    std::string list;
    if (!scpiTransaction(session, "*LST?", list, OptionalProbeTimeoutMs, true, true)) {
        forgetOptionalFailure(session);
    } else if (upperAscii(list).find("VNA:TRACE:FRAME") != std::string::npos) {
        std::string capabilities;
        if (!scpiTransaction(session, ":VNA:TRACe:FRAMECAPabilities?", capabilities, OptionalProbeTimeoutMs,
                             true, true)) {
            forgetOptionalFailure(session);
        } else {
            capabilities = upperAscii(capabilities);
            session->vtf1_usable = hasVtf1Capabilities(capabilities);
            session->segmented_progressive =
                session->vtf1_usable && hasCapabilityToken(capabilities, "CUMULATIVE_PREFIX_FROM_ZERO") &&
                hasCapabilityToken(capabilities, "SEGMENT_GLOBAL_INDEX");
        }
    }
    if (std::getenv("VNA_DISABLE_VTF1"))
        session->vtf1_usable = false;
    if (!session->vtf1_usable)
        session->segmented_progressive = false;
    clearLastError(session);
    return true;
}

bool connectDevice(vna_device *session)
{
    std::string reply;
    if (!scpiTransaction(session, ":DEVice:CONNect?", reply))
        return false;
    if (reply.empty()) {
        setLastError(session, "empty device connection status response");
        return false;
    }
    if (reply != NotConnectedReply)
        return true;
    std::string ack;
    return scpiTransaction(session, ":DEVice:CONNect", ack) && !isErrorToken(ack);
}

bool verifySelectedDevice(vna_device *session, const char *serial, const char *driver)
{
    if (!nonEmpty(serial) || !nonEmpty(driver)) {
        setLastError(session, "selected device serial and driver are required");
        return false;
    }
    std::string reply;
    if (!scpiTransaction(session, ":DEVice:CONNect?", reply)) {
        setLastError(session, "failed to query selected device connection");
        return false;
    }
    reply = trimWhitespace(reply);
    if (reply.empty() || reply == NotConnectedReply) {
        setLastError(session, "selected device is not connected");
        return false;
    }
    if (isErrorToken(reply)) {
        setLastError(session, "selected device connection query unavailable");
        return false;
    }
    if (reply != serial) {
        setLastError(session, "selected device serial mismatch");
        return false;
    }
    if (!scpiTransaction(session, ":DEVice:DRIVer?", reply)) {
        setLastError(session, "failed to query selected device driver");
        return false;
    }
    reply = trimWhitespace(reply);
    if (reply.empty() || reply == NotConnectedReply || isErrorToken(reply)) {
        setLastError(session, "selected device driver query unavailable");
        return false;
    }
    if (reply != driver) {
        setLastError(session, "selected device driver mismatch");
        return false;
    }
    return true;
}

bool queryDeviceInfo(vna_device *session, vna_device_info *info)
{
    const std::vector<std::string> replies =
        scpiMultiQuery(session, {"*IDN?", ":DEVice:INFo:FWREVision?", ":DEVice:INFo:HWREVision?"});
    if (std::any_of(replies.begin(), replies.end(),
                    [](const std::string &reply) { return isErrorToken(reply); })) {
        setLastError(session, "error in device info query response");
        return false;
    }
    const std::string &identity = replies[0];
    const std::size_t first = identity.find(',');
    const std::size_t second = first == std::string::npos ? std::string::npos : identity.find(',', first + 1);
    if (second != std::string::npos) {
        const std::size_t third = identity.find(',', second + 1);
        copyField(info->manufacturer, sizeof info->manufacturer, identity.substr(0, first));
        copyField(info->model, sizeof info->model, identity.substr(first + 1, second - first - 1));
        copyField(
            info->serial, sizeof info->serial,
            identity.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1));
    } else {
        copyField(info->manufacturer, sizeof info->manufacturer, identity);
        copyField(info->model, sizeof info->model, "Unknown");
        copyField(info->serial, sizeof info->serial, "Unknown");
    }
    copyField(info->firmware_revision, sizeof info->firmware_revision, replies[1]);
    copyField(info->hardware_revision, sizeof info->hardware_revision, replies[2]);
    return true;
}

bool queryDeviceLimits(vna_device *session, vna_device_limits *limits)
{
    const std::vector<std::string> replies =
        scpiMultiQuery(session, {":DEVice:INFo:LIMits:MINFrequency?", ":DEVice:INFo:LIMits:MAXFrequency?",
                                 ":DEVice:INFo:LIMits:MINIFBW?", ":DEVice:INFo:LIMits:MAXIFBW?",
                                 ":DEVice:INFo:LIMits:MAXPoints?", ":DEVice:INFo:LIMits:MINPOWer?",
                                 ":DEVice:INFo:LIMits:MAXPOWer?"});
    if (std::any_of(replies.begin(), replies.end(),
                    [](const std::string &reply) { return isErrorToken(reply); })) {
        setLastError(session, "error in device limits query response");
        return false;
    }
    limits->version = 2;
    double *const numbers[] = {&limits->min_frequency_hz,
                               &limits->max_frequency_hz,
                               &limits->min_ifbw_hz,
                               &limits->max_ifbw_hz,
                               nullptr,
                               &limits->min_power_dbm,
                               &limits->max_power_dbm};
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const bool parsed =
            numbers[i] ? parseDouble(replies[i], *numbers[i]) : parseUint32(replies[i], limits->max_points);
        if (!parsed) {
            setLastError(session, "non-numeric device limits response");
            return false;
        }
    }
    session->max_points = limits->max_points;
    std::string reply;
    double dwell = 0.0;
    if (scpiTransaction(session, ":DEVice:INFo:LIMits:MAXDWELLtime?", reply, OptionalProbeTimeoutMs, true,
                        true) &&
        !isErrorToken(reply) && parseDouble(reply, dwell) && dwell >= 0.0) {
        session->max_dwell_s = dwell;
        session->max_dwell_known = true;
    } else {
        forgetOptionalFailure(session);
    }
    return true;
}

bool resetDevice(vna_device *session, std::uint32_t timeoutMs)
{
    SessionLock guard(session->lock);
    if (session->instr_session == 0) {
        setLastError(session, NotConnectedText);
        return false;
    }
    discardInput(session);
    const ViStatus status = writeText(session, "*RST;*OPC?\n");
    if (status < VI_SUCCESS) {
        setVisaError(session, status);
        return false;
    }
    const std::string response = readScpiResponse(session, 1, timeoutMs);
    if (response.empty()) {
        setLastError(session, "timeout waiting for *OPC? after *RST");
        return false;
    }
    const std::string reply = trimScpi(response.substr(0, response.find('\n')));
    if (reply != "1") {
        setLastError(session, "unexpected response to *RST;*OPC?: '" + reply + "'");
        return false;
    }
    clearLastError(session);
    return true;
}

} // namespace halyard

extern "C" {

vna_error_t vna_open(vna_device **device, vna_device_limits *limits, vna_device_info *info, const char *host,
                     uint16_t port)
{
    return halyard::guardedCall(VNA_ERROR, [&] {
        return halyard::openSession(device, limits, info, host, port, nullptr, nullptr, false);
    });
}

vna_error_t vna_open_selected(vna_device **device, vna_device_limits *limits, vna_device_info *info,
                              const char *host, uint16_t port, const char *serial, const char *driver)
{
    return halyard::guardedCall(VNA_ERROR, [&] {
        return halyard::openSession(device, limits, info, host, port, serial, driver, true);
    });
}

vna_error_t vna_query_device_info(vna_device *device, vna_device_info *info)
{
    return halyard::guardedExport(device, VNA_ERROR, [info](vna_device &session) {
        if (!info)
            return VNA_ERROR;
        std::memset(info, 0, sizeof *info);
        return halyard::queryDeviceInfo(&session, info) ? VNA_OK : VNA_ERROR;
    });
}

vna_error_t vna_get_device_capabilities(vna_device *device, vna_device_capabilities *capabilities)
{
    return halyard::guardedExport(device, VNA_ERROR, [capabilities](vna_device &session) {
        if (!capabilities || capabilities->size < 24) {
            halyard::setLastError(&session, "invalid device capabilities buffer");
            return VNA_ERROR;
        }
        capabilities->version = 1;
        capabilities->flags = 0;
        capabilities->max_dwell_time_s = 0.0;
        if (session.max_dwell_known) {
            capabilities->flags = VNA_DEVICE_CAPABILITY_MAX_DWELL_KNOWN;
            capabilities->max_dwell_time_s = session.max_dwell_s;
        }
        return VNA_OK;
    });
}

bool vna_is_connected(vna_device *device)
{
    return halyard::guardedExport(device, false, [](vna_device &session) {
        if (!halyard::isSessionOpen(&session))
            return false;
        std::string reply;
        return halyard::scpiTransaction(&session, ":DEVice:CONNect?", reply) && !reply.empty() &&
               reply != halyard::NotConnectedReply;
    });
}

vna_error_t vna_reset(vna_device *device, uint32_t timeout_ms)
{
    return halyard::guardedExport(device, VNA_ERROR, [timeout_ms](vna_device &session) {
        const std::uint32_t timeout = timeout_ms == 0 ? halyard::DefaultResetTimeoutMs : timeout_ms;
        return halyard::resetDevice(&session, timeout) ? VNA_OK : VNA_ERROR;
    });
}

} // extern "C"
