#include "session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace halyard {

namespace {

std::mutex registryMutex;
std::unordered_set<const vna_device *> sessionRegistry;

std::mutex diagnosticMutex;
vna_diagnostic_handler diagnosticHandler = nullptr;
void *diagnosticUser = nullptr;

constexpr const char *NullHandleText = "invalid device handle";
constexpr const char *UnknownHandleText = "invalid or corrupted device handle";

} // namespace

vna_device *lookupSession(const vna_device *handle)
{
    if (!handle)
        return nullptr;
    std::lock_guard<std::mutex> guard(registryMutex);
    return sessionRegistry.count(handle) ? const_cast<vna_device *>(handle) : nullptr;
}

void registerSession(vna_device *session)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    sessionRegistry.insert(session);
}

void unregisterSession(const vna_device *handle)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    sessionRegistry.erase(handle);
}

std::size_t registeredSessionCount()
{
    std::lock_guard<std::mutex> guard(registryMutex);
    return sessionRegistry.size();
}

vna_device *createSession()
{
    auto *session = new vna_device;
    RsViSetDefaultLibrary(0xFFFF);
    return session;
}

void destroySession(vna_device *session)
{
    if (!session)
        return;
    {
        SessionLock guard(session->lock);
        if (session->instr_session != 0) {
            viClose(session->instr_session);
            session->instr_session = 0;
        }
        if (session->rm_session != 0) {
            viClose(session->rm_session);
            session->rm_session = 0;
        }
    }
    RsViUnloadVisaLibrary();
    session->response_text.clear();
    session->response_text.shrink_to_fit();
}

void discardSession(vna_device *session)
{
    destroySession(session);
    delete session;
}

bool isSessionOpen(vna_device *session)
{
    SessionLock guard(session->lock);
    return session->instr_session != 0;
}

void setLastError(vna_device *session, const char *text)
{
    if (!session)
        return;
    const std::size_t length =
        text ? std::min<std::size_t>(std::strlen(text), sizeof session->last_error - 1) : 0;
    if (length)
        std::memmove(session->last_error, text, length);
    session->last_error[length] = '\0';
}

void setLastError(vna_device *session, const std::string &text)
{
    if (!session)
        return;
    // Cut at 255 bytes or at an embedded NUL, whichever comes first.
    const std::size_t length = std::min<std::size_t>(text.size(), sizeof session->last_error - 1);
    std::memcpy(session->last_error, text.data(), length);
    session->last_error[length] = '\0';
}

void clearLastError(vna_device *session)
{
    session->last_error[0] = '\0';
}

void writeDiagnosticLine(const std::string &line)
{
    // Held through the call, so a handler being replaced is never called after the replacement
    // returned.
    std::lock_guard<std::mutex> guard(diagnosticMutex);
    if (diagnosticHandler) {
        diagnosticHandler(line.c_str(), diagnosticUser);
        return;
    }
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

const char *lastErrorText(const vna_device *handle)
{
    if (!handle)
        return NullHandleText;
    vna_device *session = lookupSession(handle);
    return session ? session->last_error : UnknownHandleText;
}

} // namespace halyard

extern "C" {

vna_error_t vna_close(vna_device *device)
{
    return halyard::guardedCall(VNA_ERROR, [device] {
        vna_device *session = halyard::lookupSession(device);
        if (!session)
            return VNA_ERROR;
        halyard::unregisterSession(session);
        halyard::discardSession(session);
        return VNA_OK;
    });
}

const char *vna_get_last_error(vna_device *device)
{
    return halyard::guardedCall<const char *>(halyard::UnknownHandleText,
                                              [device] { return halyard::lastErrorText(device); });
}

void vna_set_diagnostic_handler(vna_diagnostic_handler handler, void *user)
{
    std::lock_guard<std::mutex> guard(halyard::diagnosticMutex);
    halyard::diagnosticHandler = handler;
    halyard::diagnosticUser = user;
}

bool vna_is_session_open(vna_device *device)
{
    return halyard::guardedExport(device, false,
                                  [](vna_device &session) { return halyard::isSessionOpen(&session); });
}

} // extern "C"
