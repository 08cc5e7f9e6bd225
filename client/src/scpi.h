// SCPI transactions on a session (query, confirmed set, multi-query, batch) and the text helpers
// the exports share. Protocol code reaches the wire only through the transport layer.
#ifndef HALYARD_SCPI_H
#define HALYARD_SCPI_H

#include "internal_export.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct vna_device;

namespace halyard {

// Event status bits that fail a set command: query error, execution error, command error.
constexpr std::uint32_t EsrFailureMask = 0x34;
constexpr std::size_t BatchByteLimit = 65536;
constexpr std::size_t BatchLineLimit = 256;

constexpr const char *UnterminatedQuoteText = "unterminated quote in SCPI program message";
constexpr const char *NoValidCommandsText = "no valid commands found";
constexpr const char *UnquotableTextError = "text argument holds a control character (CR, LF or NUL)";

struct ProgramSplit
{
    std::vector<std::string> commands;
    bool ok = true;
};

struct ScpiBatch
{
    std::vector<std::string> commands;
    std::string message;
};

struct ScpiBatchPlan
{
    std::vector<ScpiBatch> batches;
    bool ok = true;
    std::string error;
};

// One query or one confirmed set command (a '?' outside quotes makes a query). timeoutMs 0
// keeps the session's time-out. With allowPartial a query that times out with the session still
// open succeeds with what arrived (possibly nothing).
HALYARD_INTERNAL bool scpiTransaction(vna_device *session, const std::string &command, std::string &reply,
                                      std::uint32_t timeoutMs = 0, bool requireAcknowledgement = true,
                                      bool allowPartial = false);
HALYARD_INTERNAL bool queryEsr(vna_device *session, std::uint32_t &value, std::uint32_t timeoutMs = 0);
// Always one reply per query; "ERROR" where none came.
HALYARD_INTERNAL std::vector<std::string> scpiMultiQuery(vna_device *session,
                                                         const std::vector<std::string> &queries);
HALYARD_INTERNAL bool scpiBatchSet(vna_device *session, const std::string &programMessage);

HALYARD_INTERNAL bool isQueryCommand(const std::string &command);
HALYARD_INTERNAL ProgramSplit splitProgramMessage(const std::string &message);
HALYARD_INTERNAL ScpiBatchPlan buildScpiBatches(const std::string &message, std::size_t byteLimit,
                                                std::size_t lineLimit);
HALYARD_INTERNAL bool isErrorToken(const std::string &reply);
// The token a failed set command leaves: CMD_ERROR, EXEC_ERROR or ERROR by the highest bit.
HALYARD_INTERNAL const char *esrErrorToken(std::uint32_t esr);

// The text as one SCPI string argument: plain words stay as they are, anything else goes in
// double quotes with '\' and '"' escaped. Nothing when the text holds CR, LF or NUL, which no
// quoting can carry inside one program message line.
HALYARD_INTERNAL std::optional<std::string> quoteScpiString(const std::string &text);

// The number parsers: white space around the number is allowed, nothing else; the out value is
// written only on success.
//
// Whether an unsigned number may carry a sign. With Allowed, '+' or '-' may come first and a minus
// negates the value, so zero is the only number a minus leaves in range.
enum class NumberSign { Refused, Allowed };
// Decimal digits (at least one) whose value is at most `maximum`; the bound is checked before each
// digit is added, so no text overflows.
HALYARD_INTERNAL bool parseUnsigned(const std::string &text, std::uint64_t maximum, NumberSign sign,
                                    std::uint64_t &value);
// A reply's unsigned 32-bit integer: an optional sign, then digits.
HALYARD_INTERNAL bool parseUint32(const std::string &text, std::uint32_t &value);
// A length or offset of factory storage: digits only, at most `maximum`.
HALYARD_INTERNAL bool parseBoundedUnsigned(const std::string &text, std::uint64_t maximum,
                                           std::uint64_t &value);
// A finite double in the C locale's forms (sign, exponent, hexadecimal).
HALYARD_INTERNAL bool parseDouble(const std::string &text, double &value);
HALYARD_INTERNAL std::string trimWhitespace(const std::string &text);
// Trims space, tab, CR and LF only.
HALYARD_INTERNAL std::string trimScpi(const std::string &text);

} // namespace halyard

#endif
