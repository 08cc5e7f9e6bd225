#ifndef LUMETRA_SCPIFORWARD_SCPIFORWARDINGLOG_H
#define LUMETRA_SCPIFORWARD_SCPIFORWARDINGLOG_H

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QtGlobal>

// One forwarded request or reply as the dialog's traffic log shows it.
struct ScpiForwardingLogEntry
{
    QDateTime timestamp;
    quint64 sequence = 0;
    QString direction; // "Receive", "Send", or "System" for the dialog's own notes
    qint64 requestBytes = 0;
    qint64 responseBytes = 0;
    qint64 queueMs = 0;
    qint64 durationMs = 0;
    QString result;
    QString detail;
};

// The client-log line of one transaction record, without the "[ScpiForward]" tag.
QString formatForwardingLogLine(const QByteArray &direction, quint64 sequence, qint64 requestBytes,
                                qint64 responseBytes, qint64 queueMs, qint64 durationMs,
                                const QByteArray &result, const QString &peer, const QString &payload);
// The client-log message of one record: the line behind its "[ScpiForward]" tag and a blank.
QString forwardingLogMessage(const QByteArray &direction, quint64 sequence, qint64 requestBytes,
                             qint64 responseBytes, qint64 queueMs, qint64 durationMs,
                             const QByteArray &result, const QString &peer, const QString &payload);
// "payload=..." for text, "binary_bytes=N sha256=..." for anything with control bytes; empty
// when describe is false or there is nothing.
QString describeForwardingPayload(const QByteArray &payload, bool describe);
// First for the client log (honours LogPayload), second always described (the dialog's entry).
QPair<QString, QString> describeForwardingPayloads(const QByteArray &payload, bool logPayload);

Q_DECLARE_METATYPE(ScpiForwardingLogEntry)

#endif
