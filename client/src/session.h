// The session record behind the opaque vna_device handle, the registry of open handles and the
// frame every export runs in.
#ifndef HALYARD_SESSION_H
#define HALYARD_SESSION_H

#include "calibration_types.h"
#include "halyard/halyard.h"
#include "internal_export.h"
#include "trace_text.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <visa.h>

struct vna_device
{
    ViSession rm_session = 0;
    // The session counts as open exactly while this is non-zero.
    ViSession instr_session = 0;
    char resource_name[256] = {};
    ViStatus last_status = 0;
    char last_error[256] = {};
    std::string response_text;
    bool server_busy = false;
    bool identity_checked = false;
    bool vtf1_usable = false;
    bool segmented_progressive = false;
    bool max_dwell_known = false;
    double max_dwell_s = 0.0;
    // The point limit the instrument announced when the session opened; bounds replies that grow
    // with the points, such as the calibration data snapshot.
    std::uint32_t max_points = 0;
    // Recursive: transactions nest (a batch sends its parts through itself).
    std::recursive_mutex lock;
    // Per-session state of the later export families follows here; everything is owned by
    // value, so destroying the record releases it.
    // Replies the peer still owes for reads that gave up with the session kept open (a query
    // allowed to time out), and the bytes of the first of them that came in time. The next
    // exchange skips them before it sends, so a late answer is never taken for its own.
    std::uint32_t owed_replies = 0;
    std::string owed_prefix;
    // Storage of the last block reply, handed back for the next (see recycleBlockBuffer).
    std::string block_buffer;
    // The arrays last handed out by the text trace reads.
    halyard::TextTraceBuffers text_traces;
    // The calibration plan and its progress.
    halyard::CalibrationPlanState calibration;
};

namespace halyard {

using SessionLock = std::lock_guard<std::recursive_mutex>;

HALYARD_INTERNAL vna_device *lookupSession(const vna_device *handle);
HALYARD_INTERNAL void registerSession(vna_device *session);
HALYARD_INTERNAL void unregisterSession(const vna_device *handle);
// Number of registered handles; lets tests see that a failed open leaves nothing behind.
HALYARD_INTERNAL std::size_t registeredSessionCount();

HALYARD_INTERNAL vna_device *createSession();
// Closes the VISA sessions and gives the loader reference back; sends nothing.
HALYARD_INTERNAL void destroySession(vna_device *session);
// destroySession, then the record itself.
HALYARD_INTERNAL void discardSession(vna_device *session);

HALYARD_INTERNAL bool isSessionOpen(vna_device *session);
HALYARD_INTERNAL void setLastError(vna_device *session, const char *text);
HALYARD_INTERNAL void setLastError(vna_device *session, const std::string &text);
HALYARD_INTERNAL void clearLastError(vna_device *session);
// One diagnostic line to the caller's handler, or to the standard output without one.
HALYARD_INTERNAL void writeDiagnosticLine(const std::string &line);

// Texts left when an export ends on an internal exception.
constexpr const char *OutOfMemoryText = "out of memory";
constexpr const char *InternalErrorText = "internal error";

// Runs an export body on a registered session; an unknown handle gives `failure` without touching
// anything, and no exception leaves.
template <typename Result, typename Body>
Result guardedExport(vna_device *handle, Result failure, Body &&body) noexcept
{
    vna_device *session = nullptr;
    try {
        session = lookupSession(handle);
        if (!session)
            return failure;
        return body(*session);
    } catch (const std::bad_alloc &) {
        if (session)
            setLastError(session, OutOfMemoryText);
    } catch (...) {
        if (session)
            setLastError(session, InternalErrorText);
    }
    return failure;
}

// The same for calls without a handle (the open and release calls).
template <typename Result, typename Body> Result guardedCall(Result failure, Body &&body) noexcept
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

} // namespace halyard

#endif
