/*
 * Reads JSON files up to a size limit, parses them and writes them atomically, with small lookups
 * that tolerate missing or wrongly typed values. Output and error pointers may be null, and data
 * outputs are assigned only on success. writeObject serialises and passes the bytes to writeBytes,
 * where the new content takes the target's place only at the commit.
 */
#include "calibration/calibrationjson.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <cmath>

namespace CalibrationJson {

ReadStatus readFile(const QString &path, QByteArray *bytes, QString *errorText)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorText)
            *errorText = file.errorString();
        return ReadStatus::OpenFailed;
    }
    // Refuses a file of known excess size before loading it.
    if (file.size() > maxDocumentBytes) {
        if (errorText)
            *errorText = QStringLiteral("File exceeds %1 bytes").arg(maxDocumentBytes);
        return ReadStatus::TooLarge;
    }
    // Read one byte past the limit so a file that grows while we read is still caught.
    QByteArray data = file.read(maxDocumentBytes + 1);
    // read() can return the part it got before an error, so without this test a truncated document
    // could pass for a whole one.
    if (file.error() != QFileDevice::NoError) {
        if (errorText)
            *errorText = file.errorString();
        return ReadStatus::ReadFailed;
    }
    if (data.size() > maxDocumentBytes) {
        if (errorText)
            *errorText = QStringLiteral("File exceeds %1 bytes").arg(maxDocumentBytes);
        return ReadStatus::TooLarge;
    }
    if (bytes)
        *bytes = std::move(data);
    return ReadStatus::Ok;
}

bool parseObject(const QByteArray &bytes, QJsonObject *root, QString *errorText)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (errorText)
            *errorText = parseError.errorString();
        return false;
    }
    // An array such as [1, 2] is valid JSON too, but the callers need keys.
    if (!document.isObject()) {
        if (errorText)
            *errorText = QStringLiteral("Calibration file is not a valid JSON object.");
        return false;
    }
    if (root)
        *root = document.object();
    return true;
}

WriteStatus writeBytes(const QString &path, const QByteArray &bytes, QString *errorText)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (errorText)
            *errorText = file.errorString();
        return WriteStatus::OpenFailed;
    }
    // QSaveFile writes to a temporary file; leaving without a commit discards it and keeps the old
    // target.
    if (file.write(bytes) != bytes.size()) {
        if (errorText)
            *errorText = file.errorString();
        file.cancelWriting();
        return WriteStatus::ShortWrite;
    }
    if (!file.commit()) {
        if (errorText)
            *errorText = file.errorString();
        return WriteStatus::CommitFailed;
    }
    return WriteStatus::Ok;
}

WriteStatus writeObject(const QString &path, const QJsonObject &root, QString *errorText)
{
    return writeBytes(path, QJsonDocument(root).toJson(QJsonDocument::Indented), errorText);
}

// A missing or non-string type compares as empty text, and "isolation" matches "Isolation".
bool isType(const QJsonObject &measurement, const QString &type)
{
    return measurement.value(QStringLiteral("type")).toString().compare(type, Qt::CaseInsensitive) == 0;
}

QJsonArray measurementPoints(const QJsonObject &measurement)
{
    return measurement.value(QStringLiteral("data")).toObject().value(QStringLiteral("points")).toArray();
}

QString metadataToken(const QJsonValue &value)
{
    return value.toString().trimmed().toLower();
}

// Numbers stored as strings, such as "5", are refused and not converted.
bool finiteNumber(const QJsonValue &value, double *out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return false;
    if (out)
        *out = number;
    return true;
}

} // namespace CalibrationJson
