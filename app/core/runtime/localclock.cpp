/*
 * Turns UTC milliseconds into local wall-clock time by adding a cached offset. offsetFromUtc keeps
 * the last minute asked for and its offset per thread; the other two functions go through it, so
 * calls within one minute share a single zone conversion.
 */
#include "runtime/localclock.h"

#include <QDate>
#include <cstdio>
#include <limits>

namespace {

constexpr qint64 kMsPerMinute = 60000;
constexpr qint64 kMsPerDay = 86400000;
constexpr qint64 kJulianDayOfEpoch = 2440588;

// Rounds down where plain division truncates toward zero, so times before the epoch fall in the
// right minute or day: floorDiv(-1, 60000) is -1, not 0.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

} // namespace

namespace LocalClock {

int offsetFromUtc(qint64 utcMs)
{
    // Per thread, so the log of any thread reads it without a lock.
    thread_local qint64 cachedMinute = std::numeric_limits<qint64>::min();
    thread_local int cachedOffset = 0;
    const qint64 minute = floorDiv(utcMs, kMsPerMinute);
    if (minute != cachedMinute) {
        cachedOffset = QDateTime::fromMSecsSinceEpoch(minute * kMsPerMinute, Qt::LocalTime).offsetFromUtc();
        cachedMinute = minute;
    }
    return cachedOffset;
}

QDateTime currentDateTime()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return QDateTime::fromMSecsSinceEpoch(now, Qt::OffsetFromUTC, offsetFromUtc(now));
}

QByteArray timestampText(qint64 utcMs)
{
    const qint64 local = utcMs + qint64(offsetFromUtc(utcMs)) * 1000;
    const qint64 day = floorDiv(local, kMsPerDay);
    // Stays within 0 to 86399999 even before the epoch: local -1 gives day -1 and ms 86399999,
    // printed as 23:59:59.999.
    const qint64 ms = local - day * kMsPerDay;
    int year = 0, month = 0, dayOfMonth = 0;
    QDate::fromJulianDay(kJulianDayOfEpoch + day).getDate(&year, &month, &dayOfMonth);
    char text[40];
    const int n =
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, dayOfMonth,
                      int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000));
    return QByteArray(text, n);
}

} // namespace LocalClock
