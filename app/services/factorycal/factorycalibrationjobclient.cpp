/*
 * Talks to a job service through files in a shared folder: submitJob() writes a request under a
 * fresh job ID, polls for the result file with the same ID, then reads and deletes it.
 * Capabilities and metadata need no job; they come from the standing device-info.json, which
 * passes through the same parser without the ID check. write() and read() compare the returned
 * metadata with what was sent or expected, so an OK status alone is not enough. Waiting is done by
 * sleeping in steps of pollIntervalMs, which blocks the calling thread.
 */
#include "factorycal/factorycalibrationjobclient.h"

#include "files/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUuid>

namespace FactoryCalibrationStorage {

namespace {

constexpr qint64 MaxDocumentBytes = 25165824; // 24 MiB
const QString Schema = QStringLiteral("FCS_JOB_V1");

// One or more ASCII digits and nothing else, not above `bound`; checked digit by digit.
bool parseBoundedDecimal(const QJsonValue &value, quint64 bound, quint64 *out)
{
    // Numbers travel as strings of digits; a plain JSON number is refused, since one held as a
    // double loses exactness above 2^53.
    if (!value.isString())
        return false;
    const QString text = value.toString();
    if (text.isEmpty())
        return false;
    quint64 v = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        const quint64 digit = quint64(c.unicode() - '0');
        // This is v * 10 + digit > bound, rearranged so that it cannot overflow. With bound
        // 4294967295 and v 429496729, digit 5 gives (4294967290) / 10 = 429496729 and passes,
        // while digit 6 gives 429496728 and is refused. The subtraction is unsigned, so bound must
        // be at least 9.
        if (v > (bound - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

bool parseHexCrc(const QJsonValue &value, quint32 *out)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    if (text.size() != 8)
        return false;
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    // toUInt() with base 16 also takes forms such as a "0x" prefix, so the value is formatted
    // again and compared. "0x00001F" has eight characters and parses as 31, but comes back as
    // "0000001F" and is refused. Lower-case digits are accepted.
    if (!ok || text.toUpper() != QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper())
        return false;
    *out = quint32(v);
    return true;
}

QString hexCrc(quint32 v)
{
    // Padded with zeros to the eight digits that parseHexCrc() insists on: 31 becomes "0000001F".
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

QJsonObject metadataObject(const PackageMetadata &m)
{
    QJsonObject o;
    o.insert(QStringLiteral("present"), true);
    // The version and both lengths are written as decimal strings because parseMetadataObject()
    // refuses JSON numbers.
    o.insert(QStringLiteral("protocolVersion"), QString::number(m.protocolVersion));
    o.insert(QStringLiteral("deviceUid"), m.deviceUid.trimmed());
    o.insert(QStringLiteral("compression"), QStringLiteral("QT_ZLIB_V1"));
    o.insert(QStringLiteral("originalLength"), QString::number(m.originalLength));
    o.insert(QStringLiteral("storedLength"), QString::number(m.storedLength));
    o.insert(QStringLiteral("storedCrc32"), hexCrc(m.storedCrc32));
    return o;
}

bool parseMetadataObject(const QJsonValue &value, PackageMetadata *out)
{
    if (!value.isObject())
        return false;
    const QJsonObject o = value.toObject();
    // Filled as a local and copied at the end, so a refused object leaves *out as it was.
    PackageMetadata m;
    quint64 version = 0;
    // A "present" of false is refused rather than read as "nothing stored". A document for an
    // empty storage therefore has to leave out the "metadata" key, or parseJobDocument() rejects
    // it.
    if (!o.value(QStringLiteral("present")).isBool() || !o.value(QStringLiteral("present")).toBool())
        return false;
    if (!parseBoundedDecimal(o.value(QStringLiteral("protocolVersion")), 4294967295ULL, &version) ||
        version != 1)
        return false;
    const QJsonValue uid = o.value(QStringLiteral("deviceUid"));
    if (!uid.isString() || uid.toString().trimmed().isEmpty())
        return false;
    if (o.value(QStringLiteral("compression")) != QJsonValue(QStringLiteral("QT_ZLIB_V1")))
        return false;
    if (!parseBoundedDecimal(o.value(QStringLiteral("originalLength")), MaxPackageLength,
                             &m.originalLength) ||
        m.originalLength == 0)
        return false;
    if (!parseBoundedDecimal(o.value(QStringLiteral("storedLength")), MaxPackageLength, &m.storedLength) ||
        m.storedLength == 0)
        return false;
    if (!parseHexCrc(o.value(QStringLiteral("storedCrc32")), &m.storedCrc32))
        return false;
    m.protocolVersion = 1;
    m.present = true;
    m.deviceUid = uid.toString().trimmed();
    m.compression = CompressionQtZlibV1;
    *out = m;
    return true;
}

JobDocument failedDocument(JobDocument doc, StorageStatus status, const QString &error)
{
    // The document comes in by value with what was parsed so far, so valid, jobId and capabilities
    // survive in a failed result.
    doc.status = status;
    doc.error = error;
    return doc;
}

bool isSymLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

} // namespace

FactoryCalibrationJobClient::FactoryCalibrationJobClient(const QString &exchangeFolder)
    : m_folder(exchangeFolder.isEmpty() ? QString() : QDir::cleanPath(exchangeFolder))
{
}

JobDocument FactoryCalibrationJobClient::parseJobDocument(const QByteArray &bytes, bool requireUuid)
{
    JobDocument doc;
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject() ||
        json.object().value(QStringLiteral("schema")) != QJsonValue(Schema))
        return failedDocument(doc, StorageStatus::INVALID_METADATA,
                              QStringLiteral("Factory calibration job JSON is invalid"));
    const QJsonObject o = json.object();
    // From here on valid stays true even if a later field is refused: it says that the JSON parsed
    // and the schema matched, not that the content is usable. waitForService() relies on this flag
    // alone, so callers still have to look at the status.
    doc.valid = true;
    doc.jobId = o.value(QStringLiteral("jobId")).toString();
    if (requireUuid) {
        const QUuid uuid = QUuid::fromString(doc.jobId);
        if (uuid.isNull())
            return failedDocument(doc, StorageStatus::INVALID_METADATA,
                                  QStringLiteral("Factory calibration job ID is invalid"));
    }
    const QString statusText = o.value(QStringLiteral("status")).toString();
    doc.error = o.value(QStringLiteral("error")).toString();
    doc.status = statusFromName(statusText);
    // TRANSPORT_ERROR is accepted only when the text spells it out; when it comes from any other
    // text, the name is treated as unknown and the document as invalid.
    if (statusText.isEmpty() ||
        (doc.status == StorageStatus::TRANSPORT_ERROR && statusText != QLatin1String("TRANSPORT_ERROR")))
        return failedDocument(doc, StorageStatus::INVALID_METADATA,
                              QStringLiteral("Factory calibration job status is invalid"));

    const QJsonValue caps = o.value(QStringLiteral("capabilities"));
    // Capabilities are optional, and a value that is not an object is ignored. Once the object is
    // there, all three numbers must parse, whereas a missing "supported" just reads as false.
    if (caps.isObject()) {
        const QJsonObject c = caps.toObject();
        quint64 version = 0, maxStored = 0, maxChunk = 0;
        if (!parseBoundedDecimal(c.value(QStringLiteral("protocolVersion")), 4294967295ULL, &version) ||
            !parseBoundedDecimal(c.value(QStringLiteral("maxStoredLength")), MaxPackageLength, &maxStored) ||
            !parseBoundedDecimal(c.value(QStringLiteral("maxChunkLength")), 4294967295ULL, &maxChunk))
            return failedDocument(doc, StorageStatus::INVALID_METADATA,
                                  QStringLiteral("Factory calibration capabilities are invalid"));
        doc.capabilities.protocolVersion = quint32(version);
        doc.capabilities.maxStoredLength = maxStored;
        doc.capabilities.maxChunkLength = quint32(maxChunk);
        doc.capabilities.supported = c.value(QStringLiteral("supported")).toBool(false);
    }
    // Has to come before the payload, whose length and CRC are checked against this metadata.
    if (o.contains(QStringLiteral("metadata")) &&
        !parseMetadataObject(o.value(QStringLiteral("metadata")), &doc.metadata))
        return failedDocument(doc, StorageStatus::INVALID_METADATA,
                              QStringLiteral("Factory calibration result metadata is invalid"));

    const QJsonValue payload = o.value(QStringLiteral("payloadBase64"));
    // An absent or empty payload passes here, as service documents and write results need none.
    // read() catches it by size, because parsed metadata never has a storedLength of 0.
    if (payload.isString() && !payload.toString().isEmpty()) {
        const QByteArray text = payload.toString().toLatin1();
        const QByteArray decoded = QByteArray::fromBase64(text);
        // fromBase64() skips characters outside its alphabet, so the bytes are encoded again and
        // compared with the text: "QU JD" decodes to the same three bytes as "QUJD" but does not
        // survive the round trip. A payload without metadata is refused too.
        const bool good = doc.metadata.present && !decoded.isEmpty() && decoded.toBase64() == text &&
                          quint64(decoded.size()) == doc.metadata.storedLength &&
                          crc32(decoded) == doc.metadata.storedCrc32;
        if (!good) {
            doc.payload.clear();
            return failedDocument(doc, StorageStatus::CRC_MISMATCH,
                                  QStringLiteral("Factory calibration result payload is invalid"));
        }
        doc.payload = decoded;
    }
    return doc;
}

JobDocument FactoryCalibrationJobClient::readServiceInfo() const
{
    JobDocument doc;
    const QString unavailable = QStringLiteral("Factory calibration job service is unavailable");
    // The empty folder has to be caught first, because QDir takes an empty path as the current
    // directory.
    if (m_folder.isEmpty())
        return failedDocument(doc, StorageStatus::UNSUPPORTED, unavailable);
    const QString path = QDir(m_folder).filePath(QStringLiteral("device-info.json"));
    // Tested before the open, which would follow the link.
    if (isSymLink(path))
        return failedDocument(doc, StorageStatus::INVALID_METADATA,
                              QStringLiteral("Factory calibration job service path is invalid"));
    QFile file(path);
    // A missing, unreadable, empty or oversized file gives UNSUPPORTED with valid left false,
    // which callers treat as "no service yet". The size test comes before readAll() to bound the
    // memory used.
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0 || file.size() > MaxDocumentBytes)
        return failedDocument(doc, StorageStatus::UNSUPPORTED, unavailable);
    return parseJobDocument(file.readAll(), false);
}

bool FactoryCalibrationJobClient::waitForService(const ConnectionCheck &check, int limitMs) const
{
    if (m_folder.isEmpty() || limitMs < 0)
        return false;
    const QString path = QDir(m_folder).filePath(QStringLiteral("device-info.json"));
    // Looks at t = 0, one step, two steps and so on up to the limit: 2000 ms at 100 ms per step
    // makes 21 looks and 20 sleeps. pollIntervalMs must be above 0, or t does not advance.
    for (int t = 0; t <= limitMs; t += pollIntervalMs) {
        if (!connectionStillValid(check))
            return false;
        if (QFileInfo::exists(path) && readServiceInfo().valid)
            return true;
        if (t < limitMs)
            QThread::msleep(ulong(pollIntervalMs));
    }
    return false;
}

StatusResult FactoryCalibrationJobClient::queryCapabilities(StorageCapabilities *out)
{
    JobDocument doc = readServiceInfo();
    // Waits only while the service is busy or changing connection and has not yet declared
    // support, for at most 50 sleeps of 100 ms. Any other status is final for this call.
    for (int slept = 0;
         !doc.capabilities.supported &&
         (doc.status == StorageStatus::BUSY || doc.status == StorageStatus::CONNECTION_CHANGED) &&
         slept < 5000;
         slept += pollIntervalMs) {
        QThread::msleep(ulong(pollIntervalMs));
        doc = readServiceInfo();
    }
    if (out)
        *out = doc.capabilities;
    // The status in the service document also reflects the stored package, so a service that
    // declares support answers this query with OK even when nothing is stored or it is busy.
    if (doc.capabilities.supported &&
        (doc.status == StorageStatus::NOT_FOUND || doc.status == StorageStatus::BUSY ||
         doc.status == StorageStatus::CONNECTION_CHANGED))
        return {StorageStatus::OK, QString()};
    return {doc.status, doc.error};
}

StatusResult FactoryCalibrationJobClient::queryMetadata(PackageMetadata *out)
{
    JobDocument doc = readServiceInfo();
    int reads = 1;
    while (doc.status == StorageStatus::BUSY || doc.status == StorageStatus::CONNECTION_CHANGED) {
        // The first read counts as one, so the limit of 201 reads means 200 sleeps, 20 seconds at
        // 100 ms. On this timeout *out is not written.
        if (reads >= 201)
            return {StorageStatus::TIMEOUT, QStringLiteral("Factory calibration metadata query timed out")};
        QThread::msleep(ulong(pollIntervalMs));
        doc = readServiceInfo();
        ++reads;
    }
    if (out)
        *out = doc.metadata;
    return {doc.status, doc.error};
}

QByteArray FactoryCalibrationJobClient::buildJobRequest(const QString &jobId, const QString &operation,
                                                        const QString &deviceUid, const Package *package)
{
    QJsonObject o;
    o.insert(QStringLiteral("schema"), Schema);
    o.insert(QStringLiteral("jobId"), jobId);
    o.insert(QStringLiteral("operation"), operation);
    o.insert(QStringLiteral("deviceUid"), deviceUid.trimmed());
    if (operation == QLatin1String("write")) {
        // The package must belong to the named device and its bytes must agree with its own length
        // and CRC. The empty array returned otherwise is the signal that submitJob() tests for.
        if (!package || !package->metadata.present ||
            package->metadata.deviceUid.trimmed() != deviceUid.trimmed() ||
            quint64(package->stored.size()) != package->metadata.storedLength ||
            crc32(package->stored) != package->metadata.storedCrc32)
            return QByteArray();
        o.insert(QStringLiteral("metadata"), metadataObject(package->metadata));
        o.insert(QStringLiteral("payloadBase64"), QString::fromLatin1(package->stored.toBase64()));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

JobDocument FactoryCalibrationJobClient::submitJob(const QString &operation, const QString &deviceUid,
                                                   const Package *package, const ConnectionCheck &check) const
{
    JobDocument doc;
    if (!connectionStillValid(check))
        return failedDocument(doc, StorageStatus::CONNECTION_CHANGED,
                              QStringLiteral("Device connection changed before factory calibration job"));
    // A fresh ID for each job ties the result file to this request and keeps jobs that share the
    // folder apart.
    const QString jobId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder))
        return failedDocument(doc, StorageStatus::UNSUPPORTED,
                              QStringLiteral("Factory calibration exchange directory is unavailable"));
    const QDir folder(m_folder);
    const QString requestPath = folder.filePath(QStringLiteral("request-%1.json").arg(jobId));
    const QString resultPath = folder.filePath(QStringLiteral("result-%1.json").arg(jobId));
    QFile::remove(resultPath);

    const QByteArray request = buildJobRequest(jobId, operation, deviceUid, package);
    // The empty request is tested first, so a refused package never leaves a file in the folder.
    if (request.isEmpty() || !saveWholeFile(requestPath, request).ok())
        return failedDocument(doc, StorageStatus::TRANSPORT_ERROR,
                              QStringLiteral("Factory calibration job cannot be submitted"));

    QFile result(resultPath);
    // With the defaults, 6001 looks have 6000 sleeps between them, which is 600 seconds. The
    // connection is tested ahead of the file in each round, so a result that turns up after a
    // change is not taken.
    for (int look = 1;; ++look) {
        if (!connectionStillValid(check)) {
            // The request is withdrawn when the wait is given up, here and on timeout, so that it
            // does not stay behind for the service to pick up.
            QFile::remove(requestPath);
            return failedDocument(doc, StorageStatus::CONNECTION_CHANGED,
                                  QStringLiteral("Device connection changed during factory calibration job"));
        }
        if (isSymLink(resultPath))
            return failedDocument(doc, StorageStatus::INVALID_METADATA,
                                  QStringLiteral("Factory calibration job result path is invalid"));
        // The first successful open ends the wait and the file is read just once, so the service
        // has to put a result in place complete.
        if (result.open(QIODevice::ReadOnly))
            break;
        if (look >= resultLooks) {
            QFile::remove(requestPath);
            return failedDocument(doc, StorageStatus::TIMEOUT,
                                  QStringLiteral("Factory calibration job timed out"));
        }
        QThread::msleep(ulong(pollIntervalMs));
    }
    if (result.size() <= 0 || result.size() > MaxDocumentBytes) {
        result.close();
        result.remove();
        return failedDocument(doc, StorageStatus::INVALID_METADATA,
                              QStringLiteral("Factory calibration job result is invalid"));
    }
    const QByteArray bytes = result.readAll();
    result.close();
    // Deleted before parsing, so a malformed result does not stay in the folder either.
    result.remove();
    doc = parseJobDocument(bytes, true);
    // A document too broken to yield an ID has an empty jobId and ends here as well, with this
    // message in place of the parser's.
    if (doc.jobId != jobId)
        return failedDocument(doc, StorageStatus::INVALID_METADATA,
                              QStringLiteral("Factory calibration job result ID does not match"));
    return doc;
}

OperationResult FactoryCalibrationJobClient::write(const Package &package, const ConnectionCheck &check)
{
    const JobDocument doc = submitJob(QStringLiteral("write"), package.metadata.deviceUid, &package, check);
    OperationResult r;
    r.status = doc.status;
    r.message = doc.error;
    if (doc.status != StorageStatus::OK)
        return r;
    // The service has to return the metadata of what it stored; OK without it, or with different
    // values, counts as a failed write.
    if (!doc.metadata.present || !packageMatchesMetadata(package, doc.metadata)) {
        r.status = StorageStatus::CRC_MISMATCH;
        r.message = QStringLiteral("Factory calibration write result does not match");
        return r;
    }
    r.metadata = doc.metadata;
    return r;
}

OperationResult FactoryCalibrationJobClient::read(const PackageMetadata &expected,
                                                  const ConnectionCheck &check)
{
    const JobDocument doc = submitJob(QStringLiteral("read"), expected.deviceUid, nullptr, check);
    OperationResult r;
    r.status = doc.status;
    r.message = doc.error;
    if (doc.status != StorageStatus::OK)
        return r;
    const PackageMetadata &m = doc.metadata;
    // Guards against the stored package being replaced between the metadata query and this read:
    // the result must describe the very package that was asked for.
    if (m.deviceUid.trimmed() != expected.deviceUid.trimmed() ||
        m.originalLength != expected.originalLength || m.storedLength != expected.storedLength ||
        m.storedCrc32 != expected.storedCrc32) {
        r.status = StorageStatus::CRC_MISMATCH;
        r.message = QStringLiteral("Factory calibration result metadata changed");
        return r;
    }
    if (quint64(doc.payload.size()) != m.storedLength || crc32(doc.payload) != m.storedCrc32) {
        r.status = StorageStatus::CRC_MISMATCH;
        r.message = QStringLiteral("Factory calibration read payload does not match");
        return r;
    }
    r.metadata = m;
    r.payload = doc.payload;
    return r;
}

} // namespace FactoryCalibrationStorage
