#ifndef LUMETRA_RUNTIME_LOCALCLOCK_H
#define LUMETRA_RUNTIME_LOCALCLOCK_H

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

// Local wall-clock time without a zone look-up per call. Converting to local time makes the C
// library check the zone file on every call, which a log line per forwarded request cannot
// afford; the offset from UTC is looked up once per minute of UTC instead, and a zone changes
// its offset only at whole minutes.
namespace LocalClock {

// Offset of local time from UTC, in seconds, at utcMs (milliseconds since the epoch).
int offsetFromUtc(qint64 utcMs);
// The current local time: the same wall clock as QDateTime::currentDateTime(), held as a time
// at that fixed offset from UTC.
QDateTime currentDateTime();
// The local time at utcMs as "yyyy-MM-dd HH:mm:ss.zzz".
QByteArray timestampText(qint64 utcMs);

} // namespace LocalClock

#endif
