#ifndef TESSORAD_SCPI_ESR_H
#define TESSORAD_SCPI_ESR_H

#include <QByteArray>

// Bits of the standard event status register as the client reads them.
namespace Esr {
constexpr quint8 OperationComplete = 1;
constexpr quint8 QueryError = 4;
constexpr quint8 DeviceError = 8;
constexpr quint8 ExecutionError = 16;
constexpr quint8 CommandError = 32;

// The bit an error reply token stands for; "ERROR" is a query error for queries and an
// execution error for set commands.
quint8 bitForToken(const QByteArray &token, bool isQuery);
} // namespace Esr

#endif
