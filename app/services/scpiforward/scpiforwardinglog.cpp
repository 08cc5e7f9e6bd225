#include "scpiforward/scpiforwardinglog.h"

#include <QCryptographicHash>

namespace {
constexpr int kPayloadTextBytes = 512;
}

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

QString describeForwardingPayload(const QByteArray &payload, bool describe)
{
    if (!describe || payload.isEmpty())
        return QString();
    for (const char c : payload) {
        const uchar u = uchar(c);
        if (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) {
            return QStringLiteral("binary_bytes=%1 sha256=%2")
                .arg(payload.size())
                .arg(QString::fromLatin1(
                    QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex()));
        }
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
