#include "scpiforward/scpiforwardinglog.h"

#include <QCryptographicHash>

#include <cstring>

namespace {

constexpr int kPayloadTextBytes = 512;

} // namespace

QString formatForwardingLogLine(const QByteArray &direction, quint64 sequence, qint64 requestBytes,
                                qint64 responseBytes, qint64 queueMs, qint64 durationMs,
                                const QByteArray &result, const QString &peer, const QString &payload)
{
    QString line = QStringLiteral("direction=%1 sequence=%2 source=external peer=%3 request_bytes=%4 "
                                  "response_bytes=%5 queue_ms=%6 duration_ms=%7 result=%8")
                       .arg(QString::fromLatin1(direction))
                       .arg(sequence)
                       .arg(peer.isEmpty() ? QStringLiteral("-") : peer)
                       .arg(requestBytes)
                       .arg(responseBytes)
                       .arg(queueMs)
                       .arg(durationMs)
                       .arg(QString::fromLatin1(result));
    if (!payload.isEmpty())
        line += QLatin1Char(' ') + payload;
    return line;
}

namespace {

// Whether the bytes hold a control character other than tab, line feed and carriage return.
// A whole trace reply passes through here on the request path, so eight bytes are tested at a
// time for any below 0x20 and only such a word is looked at byte by byte.
bool hasControlBytes(const QByteArray &payload)
{
    const char *p = payload.constData();
    const qsizetype n = payload.size();
    const auto isControl = [](char c) {
        const uchar u = uchar(c);
        return u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D;
    };
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, p + i, 8);
        // A byte below 0x20 sets its high bit in (word - 0x20..) & ~word; bytes from 0x80 up
        // never do.
        if (((word - 0x20 * ones) & ~word & highs) == 0)
            continue;
        for (qsizetype k = i; k < i + 8; ++k)
            if (isControl(p[k]))
                return true;
    }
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
