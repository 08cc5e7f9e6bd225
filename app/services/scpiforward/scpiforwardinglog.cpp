#include "scpiforward/scpiforwardinglog.h"

#include <QCryptographicHash>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr int kPayloadTextBytes = 512;

// Two lines per forwarded request: appended in one pass rather than through eight arg() calls
// that each scan and copy the whole line again.
void appendForwardingLogLine(QString &line, const QByteArray &direction, quint64 sequence,
                             qint64 requestBytes, qint64 responseBytes, qint64 queueMs, qint64 durationMs,
                             const QByteArray &result, const QString &peer, const QString &payload)
{
    line += QLatin1String("direction=");
    line += QLatin1String(direction);
    line += QLatin1String(" sequence=");
    line += QString::number(sequence);
    line += QLatin1String(" source=external peer=");
    line += peer.isEmpty() ? QStringLiteral("-") : peer;
    line += QLatin1String(" request_bytes=");
    line += QString::number(requestBytes);
    line += QLatin1String(" response_bytes=");
    line += QString::number(responseBytes);
    line += QLatin1String(" queue_ms=");
    line += QString::number(queueMs);
    line += QLatin1String(" duration_ms=");
    line += QString::number(durationMs);
    line += QLatin1String(" result=");
    line += QLatin1String(result);
    if (!payload.isEmpty()) {
        line += QLatin1Char(' ');
        line += payload;
    }
}

} // namespace

QString formatForwardingLogLine(const QByteArray &direction, quint64 sequence, qint64 requestBytes,
                                qint64 responseBytes, qint64 queueMs, qint64 durationMs,
                                const QByteArray &result, const QString &peer, const QString &payload)
{
    QString line;
    line.reserve(160 + peer.size() + payload.size());
    appendForwardingLogLine(line, direction, sequence, requestBytes, responseBytes, queueMs, durationMs,
                            result, peer, payload);
    return line;
}

QString forwardingLogMessage(const QByteArray &direction, quint64 sequence, qint64 requestBytes,
                             qint64 responseBytes, qint64 queueMs, qint64 durationMs,
                             const QByteArray &result, const QString &peer, const QString &payload)
{
    QString message;
    message.reserve(176 + peer.size() + payload.size());
    message += QLatin1String("[ScpiForward] ");
    appendForwardingLogLine(message, direction, sequence, requestBytes, responseBytes, queueMs, durationMs,
                            result, peer, payload);
    return message;
}

namespace {

bool isControl(char c)
{
    const uchar u = uchar(c);
    return u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D;
}

// Whether the bytes hold a control character other than tab, line feed and carriage return.
// A whole trace reply passes through here, so sixteen bytes are tested at a time where the
// processor can; the rest is looked at byte by byte.
bool hasControlBytes(const QByteArray &payload)
{
    const char *p = payload.constData();
    const qsizetype n = payload.size();
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i highestControl = _mm_set1_epi8(0x1F);
    const __m128i tab = _mm_set1_epi8(0x09);
    const __m128i lineFeed = _mm_set1_epi8(0x0A);
    const __m128i carriageReturn = _mm_set1_epi8(0x0D);
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // Unsigned x <= 0x1F exactly where min(x, 0x1F) == x.
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, highestControl), bytes);
        const __m128i allowed =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, lineFeed)),
                         _mm_cmpeq_epi8(bytes, carriageReturn));
        if (_mm_movemask_epi8(_mm_andnot_si128(allowed, low)) != 0)
            return true;
    }
#endif
    for (; i < n; ++i)
        if (isControl(p[i]))
            return true;
    return false;
}

} // namespace

QString describeForwardingPayload(const QByteArray &payload, bool describe)
{
    if (!describe || payload.isEmpty())
        return QString();
    if (hasControlBytes(payload)) {
        return QStringLiteral("binary_bytes=%1 sha256=%2")
            .arg(payload.size())
            .arg(QString::fromLatin1(QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex()));
    }
    QByteArray text = payload.left(kPayloadTextBytes);
    text.replace('\r', "\\r");
    text.replace('\n', "\\n");
    return QStringLiteral("payload=%1%2")
        .arg(QString::fromUtf8(text),
             payload.size() > kPayloadTextBytes ? QStringLiteral("...[truncated]") : QString());
}

QPair<QString, QString> describeForwardingPayloads(const QByteArray &payload, bool logPayload)
{
    // A whole trace reply is scanned (and a binary one hashed) once, not once per description.
    const QString described = describeForwardingPayload(payload, true);
    return {logPayload ? described : QString(), described};
}
