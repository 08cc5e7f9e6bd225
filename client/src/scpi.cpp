#include "scpi.h"

#include "session.h"
#include "transport.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace halyard {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string firstLine(const std::string &text)
{
    const std::size_t lf = text.find('\n');
    return lf == std::string::npos ? text : text.substr(0, lf);
}

std::vector<std::string> errorReplies(std::size_t count)
{
    return std::vector<std::string>(count, "ERROR");
}

// Numbers on the wire always use '.', whatever locale the host program has set.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

bool isQueryCommand(const std::string &command)
{
    bool escaped = false;
    char quote = 0;
    for (const char c : command) {
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '?') {
            return true;
        }
    }
    return false;
}

const char *esrErrorToken(std::uint32_t esr)
{
    if (esr & 32u)
        return "CMD_ERROR";
    if (esr & 16u)
        return "EXEC_ERROR";
    return "ERROR";
}

bool queryEsr(vna_device *session, std::uint32_t &value, std::uint32_t timeoutMs)
{
    SessionLock guard(session->lock);
    value = 0;
    bool restore = false;
    ViUInt32 saved = 0;
    if (timeoutMs > 0 && session->instr_session != 0 &&
        viGetAttribute(session->instr_session, VI_ATTR_TMO_VALUE, &saved) >= VI_SUCCESS) {
        viSetAttribute(session->instr_session, VI_ATTR_TMO_VALUE, timeoutMs);
        restore = true;
    }
    const ViStatus status = writeText(session, "*ESR?\n");
    if (status < VI_SUCCESS) {
        if (restore && session->instr_session != 0)
            viSetAttribute(session->instr_session, VI_ATTR_TMO_VALUE, saved);
        setVisaError(session, status);
        return false;
    }
    const std::string reply = readScpiResponse(session, 1, 0);
    if (restore && session->instr_session != 0)
        viSetAttribute(session->instr_session, VI_ATTR_TMO_VALUE, saved);
    if (reply.empty())
        return false;
    const std::string line = firstLine(reply);
    std::uint32_t parsed = 0;
    if (!parseUint32(line, parsed)) {
        setLastError(session, "invalid ESR response: " + line);
        return false;
    }
    value = parsed;
    return true;
}

bool scpiTransaction(vna_device *session, const std::string &command, std::string &reply,
                     std::uint32_t timeoutMs, bool requireAcknowledgement, bool allowPartial)
{
    SessionLock guard(session->lock);
    reply.clear();
    const bool query = isQueryCommand(command);
    discardInput(session);

    if (query) {
        const ViStatus status = writeText(session, command + '\n');
        if (status < VI_SUCCESS) {
            setVisaError(session, status);
            return false;
        }
        bool timedOut = false;
        bool block = false;
        std::string response = readScpiResponse(session, 1, timeoutMs, &timedOut, &block, allowPartial);
        if (!response.empty()) {
            reply = block ? std::move(response) : firstLine(response);
            return true;
        }
        if (allowPartial && timedOut && session->instr_session != 0) {
            clearLastError(session);
            return true;
        }
        if (session->instr_session != 0)
            setLastError(session, "no response data received for query");
        return false;
    }

    std::uint32_t cleared = 0;
    if (!queryEsr(session, cleared, 0))
        return false;
    const ViStatus status = writeText(session, command + ";*ESR?\n");
    if (status < VI_SUCCESS) {
        setVisaError(session, status);
        return false;
    }
    const std::string response = readScpiResponse(session, 1, timeoutMs);
    if (response.empty()) {
        if (session->instr_session == 0)
            return false;
        if (!requireAcknowledgement)
            return true;
        setLastError(session, "no ESR acknowledgement received for set command");
        return false;
    }
    const std::string trimmed = trimScpi(response);
    std::uint32_t esr = 0;
    if (!parseUint32(trimmed, esr)) {
        setLastError(session, "invalid ESR response: " + trimmed);
        return false;
    }
    if ((esr & EsrFailureMask) == 0)
        return true;
    reply = esrErrorToken(esr);
    setLastError(session, "SCPI set command failed with ESR " + std::to_string(esr) + ": " + reply);
    return false;
}

std::vector<std::string> scpiMultiQuery(vna_device *session, const std::vector<std::string> &queries)
{
    if (queries.empty())
        return {};
    SessionLock guard(session->lock);
    std::string message;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        if (i)
            message += ';';
        message += queries[i];
    }
    message += '\n';
    discardInput(session);
    const ViStatus status = writeText(session, message);
    if (status < VI_SUCCESS) {
        setVisaError(session, status);
        return errorReplies(queries.size());
    }
    const std::string response = readScpiResponse(session, std::uint32_t(queries.size()), 0);
    if (response.empty()) {
        setLastError(session, "no response data received for multiple queries");
        return errorReplies(queries.size());
    }
    std::vector<std::string> replies;
    replies.reserve(queries.size());
    std::size_t p = 0;
    while (p <= response.size() && replies.size() < queries.size()) {
        std::size_t lf = response.find('\n', p);
        if (lf == std::string::npos)
            lf = response.size();
        if (lf > p)
            replies.push_back(response.substr(p, lf - p));
        p = lf + 1;
    }
    while (replies.size() < queries.size())
        replies.push_back("ERROR");
    return replies;
}

ProgramSplit splitProgramMessage(const std::string &message)
{
    ProgramSplit split;
    std::string current;
    bool escaped = false;
    char quote = 0;
    const auto endCommand = [&] {
        std::string command = trimScpi(current);
        if (!command.empty())
            split.commands.push_back(std::move(command));
        current.clear();
    };
    for (const char c : message) {
        if (escaped) {
            current += c;
            escaped = false;
        } else if (c == '\\') {
            current += c;
            escaped = true;
        } else if (quote) {
            current += c;
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            current += c;
            quote = c;
        } else if (c == ';') {
            endCommand();
        } else {
            current += c;
        }
    }
    if (quote) {
        split.ok = false;
        split.commands.clear();
        return split;
    }
    endCommand();
    return split;
}

ScpiBatchPlan buildScpiBatches(const std::string &message, std::size_t byteLimit, std::size_t lineLimit)
{
    ScpiBatchPlan plan;
    const ProgramSplit split = splitProgramMessage(message);
    const auto fail = [&plan](const char *text) {
        plan.ok = false;
        plan.error = text;
        plan.batches.clear();
        return plan;
    };
    if (!split.ok)
        return fail(UnterminatedQuoteText);
    if (split.commands.empty())
        return fail(NoValidCommandsText);
    if (byteLimit == 0 || lineLimit < 2)
        return fail("invalid SCPI batch limits");

    ScpiBatch batch;
    std::size_t lines = 0;
    const auto closeBatch = [&] {
        batch.message += '\n';
        plan.batches.push_back(std::move(batch));
        batch = ScpiBatch();
        lines = 0;
    };
    for (const std::string &command : split.commands) {
        const std::string confirmed = command + ";*ESR?";
        if (!batch.commands.empty() &&
            (batch.message.size() + confirmed.size() + 2 > byteLimit || lines + 2 > lineLimit))
            closeBatch();
        if (confirmed.size() + 1 > byteLimit)
            return fail("one SCPI command exceeds the server batch limits");
        if (!batch.commands.empty())
            batch.message += ';';
        batch.message += confirmed;
        batch.commands.push_back(command);
        lines += 2;
    }
    closeBatch();
    return plan;
}

bool scpiBatchSet(vna_device *session, const std::string &programMessage)
{
    SessionLock guard(session->lock);
    std::uint32_t cleared = 0;
    if (!queryEsr(session, cleared, 0))
        return false;
    const ScpiBatchPlan plan = buildScpiBatches(programMessage, BatchByteLimit, BatchLineLimit);
    if (!plan.ok) {
        setLastError(session, plan.error);
        return false;
    }
    if (plan.batches.size() > 1) {
        for (const ScpiBatch &batch : plan.batches) {
            std::string part;
            for (std::size_t i = 0; i < batch.commands.size(); ++i) {
                if (i)
                    part += ';';
                part += batch.commands[i];
            }
            if (!scpiBatchSet(session, part))
                return false;
        }
        return true;
    }

    const ScpiBatch &batch = plan.batches.front();
    const std::size_t expected = batch.commands.size();
    discardInput(session);
    ViUInt32 written = 0;
    const ViStatus status = writeText(session, batch.message, &written);
    if (status < VI_SUCCESS) {
        setVisaError(session, status);
        return false;
    }
    if (written != batch.message.size()) {
        setLastError(session, "short VISA write while sending SCPI batch");
        return false;
    }
    const std::string response = readScpiResponse(session, std::uint32_t(expected), 0);
    if (response.empty()) {
        setLastError(session, "no ESR responses for batch set");
        return false;
    }
    std::vector<std::uint32_t> values;
    std::size_t p = 0;
    while (p < response.size()) {
        std::size_t lf = response.find('\n', p);
        if (lf == std::string::npos)
            lf = response.size();
        const std::string line = response.substr(p, lf - p);
        p = lf + 1;
        if (line.empty())
            continue;
        std::uint32_t value = 0;
        if (!parseUint32(line, value)) {
            setLastError(session, "invalid ESR response: " + line);
            return false;
        }
        values.push_back(value);
    }
    if (values.size() < expected) {
        setLastError(session, "insufficient ESR lines: got " + std::to_string(values.size()) + ", expect " +
                                  std::to_string(expected));
        return false;
    }
    std::string failures;
    for (std::size_t i = 0; i < expected; ++i) {
        if ((values[i] & EsrFailureMask) == 0)
            continue;
        if (!failures.empty())
            failures += "; ";
        failures += std::to_string(i) + "(" + esrErrorToken(values[i]) + "):'" + batch.commands[i] + "'";
    }
    if (failures.empty())
        return true;
    setLastError(session, "batch set failures: " + failures);
    return false;
}

bool isErrorToken(const std::string &reply)
{
    // Trace replies run to megabytes: only a reply of a token's length is compared at all.
    static const char *const Tokens[] = {"ERROR", "CMD_ERROR", "QUERY_ERROR", "EXEC_ERROR"};
    if (reply.size() < 5 || reply.size() > 11)
        return false;
    for (const char *token : Tokens) {
        const std::size_t length = std::strlen(token);
        if (reply.size() != length)
            continue;
        bool same = true;
        for (std::size_t i = 0; i < length && same; ++i) {
            char c = reply[i];
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
            same = c == token[i];
        }
        if (same)
            return true;
    }
    return false;
}

std::optional<std::string> quoteScpiString(const std::string &text)
{
    bool plain = !text.empty();
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return std::nullopt;
        const bool word =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        plain = plain && word;
    }
    if (plain)
        return text;
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

bool parseUnsigned(const std::string &text, std::uint64_t maximum, NumberSign sign, std::uint64_t &value)
{
    std::size_t p = 0;
    const std::size_t n = text.size();
    while (p < n && isSpace(text[p]))
        ++p;
    bool negative = false;
    if (sign == NumberSign::Allowed && p < n && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    std::uint64_t result = 0;
    std::size_t digits = 0;
    while (p < n && text[p] >= '0' && text[p] <= '9') {
        const std::uint64_t digit = std::uint64_t(text[p] - '0');
        if (digit > maximum || result > (maximum - digit) / 10)
            return false;
        result = result * 10 + digit;
        ++digits;
        ++p;
    }
    if (digits == 0)
        return false;
    while (p < n && isSpace(text[p]))
        ++p;
    if (p != n || (negative && result != 0))
        return false;
    value = result;
    return true;
}

bool parseUint32(const std::string &text, std::uint32_t &value)
{
    std::uint64_t parsed = 0;
    if (!parseUnsigned(text, UINT32_MAX, NumberSign::Allowed, parsed))
        return false;
    value = std::uint32_t(parsed);
    return true;
}

bool parseBoundedUnsigned(const std::string &text, std::uint64_t maximum, std::uint64_t &value)
{
    return parseUnsigned(text, maximum, NumberSign::Refused, value);
}

bool parseDouble(const std::string &text, double &value)
{
    const char *begin = text.c_str();
    while (*begin && isSpace(*begin))
        ++begin;
    if (!*begin)
        return false;
    char *end = nullptr;
    errno = 0;
    const double parsed = strtod_l(begin, &end, cLocale());
    if (end == begin || errno == ERANGE)
        return false;
    // An embedded NUL ends the C string early; what follows it still counts.
    std::size_t p = std::size_t(end - text.c_str());
    while (p < text.size() && isSpace(text[p]))
        ++p;
    if (p != text.size() || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

std::string trimWhitespace(const std::string &text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string trimScpi(const std::string &text)
{
    const auto strip = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && strip(text[begin]))
        ++begin;
    while (end > begin && strip(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace halyard
