/*
 * Maps an error reply token, in any letter case, to one event status bit.
 */
#include "scpi/esr.h"

namespace Esr {
quint8 bitForToken(const QByteArray &token, bool isQuery)
{
    const QByteArray upper = token.toUpper();
    if (upper == "CMD_ERROR")
        return CommandError;
    if (upper == "EXEC_ERROR")
        return ExecutionError;
    if (upper == "QUERY_ERROR")
        return QueryError;
    // Every other token lands here, "ERROR" included.
    return isQuery ? QueryError : ExecutionError;
}
} // namespace Esr
