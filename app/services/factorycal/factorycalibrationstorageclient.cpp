/*
 * Moves a calibration package to and from the device in chunks, in two layers. The transport wraps
 * the C calls of the session and folds their two kinds of failure into one StorageStatus. The
 * client runs the protocol on top of it: capabilities, current record, begin, chunks, commit and a
 * metadata check for an upload; capabilities, chunks and a final CRC for a download. The
 * connection check is asked again between steps, so a transfer stops when the device it was
 * started for is gone. Retries happen per chunk, not for the whole transfer.
 */
#include "factorycal/factorycalibrationstorageclient.h"

#include "halyard/halyard.h"

#include <QThread>
#include <cstring>

namespace FactoryCalibrationStorage {

namespace {

OperationResult failure(StorageStatus status, const QString &message)
{
    OperationResult r;
    r.status = status;
    r.message = message;
    return r;
}

OperationResult failure(const StatusResult &s)
{
    return failure(s.status, s.message);
}

OperationResult connectionChanged(const char *text)
{
    return failure(StorageStatus::CONNECTION_CHANGED, QString::fromLatin1(text));
}

// Guards the uploaded package as well as the record a download relies on. Since both lengths are
// bounded here, the later casts of offsets and sizes to int cannot truncate.
bool metadataUsable(const PackageMetadata &m)
{
    return m.present && m.protocolVersion == 1 && m.compression == CompressionQtZlibV1 &&
           !m.deviceUid.trimmed().isEmpty() && isWithinPackageLimit(m.originalLength) &&
           isWithinPackageLimit(m.storedLength);
}

} // namespace

// ---- transport over halyard ------------------------------------------------------------------

StatusResult CApiFactoryCalibrationTransport::mapAnswer(int error, quint32 status, const char *fallback) const
{
    // A nonzero error means the call itself failed, and status is then ignored. The session's own
    // error text is preferred, with the fallback used when there is no session or no text.
    if (error != 0) {
        QString text;
        if (m_session) {
            const char *last = vna_get_last_error(m_session);
            if (last)
                text = QString::fromUtf8(last);
        }
        return {StorageStatus::TRANSPORT_ERROR, text.isEmpty() ? QString::fromLatin1(fallback) : text};
    }
    if (status == 0)
        return {StorageStatus::OK, QString()};
    // Codes 1 to 13 share their values with StorageStatus. A larger code such as 200 becomes
    // TRANSPORT_ERROR, but its number survives in the message.
    const StorageStatus mapped = status <= 13 ? StorageStatus(status) : StorageStatus::TRANSPORT_ERROR;
    return {mapped, QStringLiteral("Factory calibration storage returned status %1").arg(status)};
}

StatusResult CApiFactoryCalibrationTransport::queryCapabilities(StorageCapabilities *out)
{
    if (!out)
        return {StorageStatus::INVALID_METADATA, QStringLiteral("Capabilities output is null")};
    *out = StorageCapabilities();
    vna_factory_cal_capabilities caps;
    // The structure is cleared first and its size set afterwards; in the other order the memset
    // would wipe the size.
    std::memset(&caps, 0, sizeof caps);
    caps.size = sizeof caps;
    const vna_error_t error = vna_factory_cal_query_capabilities(m_session, &caps);
    // This call reports no separate storage status, so 0 is passed and only the error can make it
    // fail. The output then keeps its defaults, with supported false.
    const StatusResult r = mapAnswer(error, 0, "Capability query failed");
    if (r.status == StorageStatus::OK) {
        out->supported = caps.supported != 0;
        out->protocolVersion = caps.protocol_version;
        out->maxStoredLength = caps.max_stored_length;
        out->maxChunkLength = caps.max_chunk_length;
    }
    return r;
}

StatusResult CApiFactoryCalibrationTransport::queryInfo(PackageMetadata *out)
{
    if (!out)
        return {StorageStatus::INVALID_METADATA, QStringLiteral("Info output is null")};
    *out = PackageMetadata();
    vna_factory_cal_info info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    // Starts as a failure code, so a call that returns without setting it is not taken for
    // success. The other calls that report a status do the same.
    vna_factory_cal_status_t status = VNA_FACTORY_CAL_UNSUPPORTED;
    const vna_error_t error = vna_factory_cal_query_info(m_session, &info, &status);
    const StatusResult r = mapAnswer(error, quint32(status), "Info query failed");
    if (r.status == StorageStatus::OK) {
        out->protocolVersion = info.protocol_version;
        out->present = info.present != 0;
        // strnlen stops at the end of the array, so a UID that fills the whole field without a
        // terminating zero is still read within bounds.
        out->deviceUid =
            QString::fromUtf8(info.device_uid, int(strnlen(info.device_uid, sizeof info.device_uid)));
        // An unknown compression becomes 0, which metadataUsable rejects and which cannot match an
        // encoded package.
        out->compression = info.compression == 1 ? CompressionQtZlibV1 : 0;
        out->originalLength = info.original_length;
        out->storedLength = info.stored_length;
        out->storedCrc32 = info.stored_crc32;
    }
    return r;
}

StatusResult CApiFactoryCalibrationTransport::beginWrite(const PackageMetadata &metadata)
{
    const QByteArray uid = metadata.deviceUid.trimmed().toUtf8();
    vna_factory_cal_metadata record;
    std::memset(&record, 0, sizeof record);
    // Equality is refused too, which leaves at least one of the cleared bytes as the terminator.
    // The size is in UTF-8 bytes, so non-ASCII characters count more than once.
    if (uid.size() >= int(sizeof record.device_uid))
        return {StorageStatus::INVALID_UID, QStringLiteral("Factory calibration device UID is too long")};
    record.size = sizeof record;
    record.protocol_version = metadata.protocolVersion;
    record.present = metadata.present ? 1 : 0;
    std::memcpy(record.device_uid, uid.constData(), size_t(uid.size()));
    record.compression = metadata.compression == CompressionQtZlibV1 ? 1 : 0;
    record.original_length = metadata.originalLength;
    record.stored_length = metadata.storedLength;
    record.stored_crc32 = metadata.storedCrc32;
    vna_factory_cal_status_t status = VNA_FACTORY_CAL_INVALID_METADATA;
    const vna_error_t error = vna_factory_cal_begin_write(m_session, &record, &status);
    return mapAnswer(error, quint32(status), "Begin write failed");
}

ChunkResult CApiFactoryCalibrationTransport::writeChunk(quint64 offset, const QByteArray &chunk,
                                                        quint32 chunkCrc32)
{
    uint64_t next = 0;
    vna_factory_cal_status_t status = VNA_FACTORY_CAL_WRITE_FAILED;
    const vna_error_t error = vna_factory_cal_write_chunk(m_session, offset, chunk.constData(),
                                                          uint64_t(chunk.size()), chunkCrc32, &next, &status);
    const StatusResult s = mapAnswer(error, quint32(status), "Chunk write failed");
    ChunkResult r;
    r.status = s.status;
    r.message = s.message;
    // The device's offset is passed on only if the call went through, even when the status is a
    // failure.
    r.nextOffset = error == 0 ? next : 0;
    return r;
}

StatusResult CApiFactoryCalibrationTransport::commitWrite(quint32 storedCrc32)
{
    vna_factory_cal_status_t status = VNA_FACTORY_CAL_COMMIT_FAILED;
    const vna_error_t error = vna_factory_cal_commit_write(m_session, storedCrc32, &status);
    return mapAnswer(error, quint32(status), "Commit failed");
}

StatusResult CApiFactoryCalibrationTransport::abortWrite()
{
    vna_factory_cal_status_t status = VNA_FACTORY_CAL_WRITE_FAILED;
    const vna_error_t error = vna_factory_cal_abort_write(m_session, &status);
    return mapAnswer(error, quint32(status), "Abort failed");
}

ChunkResult CApiFactoryCalibrationTransport::readChunk(quint64 offset, quint32 length)
{
    vna_raw_buffer buffer;
    // Clearing makes buffer.data null unless the call sets it, and the tests below depend on that.
    std::memset(&buffer, 0, sizeof buffer);
    vna_factory_cal_status_t status = VNA_FACTORY_CAL_READ_FAILED;
    const vna_error_t error = vna_factory_cal_read_chunk(m_session, offset, length, &buffer, &status);
    const StatusResult s = mapAnswer(error, quint32(status), "Chunk read failed");
    ChunkResult r;
    r.status = s.status;
    r.message = s.message;
    if (error != 0)
        return r;
    if (s.status == StorageStatus::OK && buffer.data && buffer.size > 0) {
        // 2147483647 is the largest 32-bit int, and the size is cast to int for the copy. This
        // exit has to release the buffer itself because it skips the common release below.
        if (buffer.size > 2147483647ULL) {
            vna_release_raw_buffer(&buffer);
            r.status = StorageStatus::TRANSPORT_ERROR;
            r.message = QStringLiteral("Factory calibration read is too large");
            return r;
        }
        // QByteArray makes its own copy here, so the buffer can be released straight afterwards.
        r.data = QByteArray(static_cast<const char *>(buffer.data), int(buffer.size));
    }
    if (buffer.data)
        vna_release_raw_buffer(&buffer);
    // Worked out from the bytes received, not reported by the device: 1000 bytes read at offset
    // 4096 give 5096. An empty answer leaves the offset where it was.
    r.nextOffset = offset + quint64(r.data.size());
    return r;
}

// ---- upload and download ---------------------------------------------------------------------

OperationResult FactoryCalibrationStorageClient::write(const Package &package, const ConnectionCheck &check)
{
    if (!connectionStillValid(check))
        return connectionChanged("Device connection changed before upload");
    const PackageMetadata &m = package.metadata;
    // The package is measured and hashed again before any device call, so damaged local data is
    // refused while the device's record is still untouched.
    if (!metadataUsable(m) || quint64(package.stored.size()) != m.storedLength ||
        crc32(package.stored) != m.storedCrc32)
        return failure(StorageStatus::INVALID_METADATA,
                       QStringLiteral("Local factory calibration package is invalid"));

    StorageCapabilities caps;
    const StatusResult capsResult = m_transport->queryCapabilities(&caps);
    if (capsResult.status != StorageStatus::OK)
        return failure(capsResult);
    if (!caps.supported)
        return failure(StorageStatus::UNSUPPORTED,
                       QStringLiteral("Factory calibration storage is unsupported"));
    // The smaller of the device's limit and the client's own limit wins. A device that reports 0
    // is refused below, since the upload loop could not advance with empty chunks.
    const quint32 chunkLength = qMin(caps.maxChunkLength, MaxChunk);
    if (caps.protocolVersion != 1 || chunkLength == 0 || caps.maxStoredLength == 0)
        return failure(StorageStatus::INVALID_METADATA,
                       QStringLiteral("Factory calibration capabilities are invalid"));
    if (m.storedLength > caps.maxStoredLength)
        return failure(StorageStatus::NO_SPACE,
                       QStringLiteral("Factory calibration does not fit device storage"));

    if (!connectionStillValid(check))
        return connectionChanged("Device connection changed before metadata query");
    PackageMetadata held;
    const StatusResult info = m_transport->queryInfo(&held);
    // The device already holds this very package, so the upload ends as a success without writing
    // anything.
    if (info.status == StorageStatus::OK && packageMatchesMetadata(package, held)) {
        OperationResult r;
        r.status = StorageStatus::OK;
        r.metadata = held;
        return r;
    }
    // NOT_FOUND just means there is no record yet, so the upload goes on, as it does when a
    // different record is present.
    if (info.status != StorageStatus::OK && info.status != StorageStatus::NOT_FOUND)
        return failure(info);

    if (!connectionStillValid(check))
        return connectionChanged("Device connection changed before Begin");
    const StatusResult begun = m_transport->beginWrite(m);
    if (begun.status != StorageStatus::OK)
        return failure(begun);

    // Used for failures once beginWrite has succeeded, so that the device is told to drop the
    // started write. The result of the abort is ignored, and the caller sees the failure that led
    // to it.
    const auto abortWith = [this](OperationResult r) {
        m_transport->abortWrite();
        return r;
    };
    for (quint64 offset = 0; offset < m.storedLength;) {
        if (!connectionStillValid(check))
            return abortWith(connectionChanged("Device connection changed during upload"));
        // The last chunk takes what is left: 10000 stored bytes with a chunk length of 4096 go out
        // as 4096, 4096 and 1808.
        const int length = int(qMin<quint64>(chunkLength, m.storedLength - offset));
        const QByteArray chunk = package.stored.mid(int(offset), length);
        const quint32 chunkCrc = crc32(chunk);
        ChunkResult answer;
        // Only TIMEOUT is tried again, up to three attempts in a row without a pause, each with
        // the same offset, bytes and CRC. Any other answer, BUSY included, leaves the loop at
        // once.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!connectionStillValid(check))
                return abortWith(connectionChanged("Device connection changed during packet retry"));
            answer = m_transport->writeChunk(offset, chunk, chunkCrc);
            if (answer.status != StorageStatus::TIMEOUT)
                break;
        }
        if (answer.status != StorageStatus::OK)
            return abortWith(failure(answer.status, answer.message));
        offset += quint64(length);
        // The device must confirm exactly the end of this chunk: after 4096 bytes at offset 4096
        // it has to answer 8192. Any other value means the two sides disagree about what has
        // arrived.
        if (answer.nextOffset != offset)
            return abortWith(failure(StorageStatus::INVALID_OFFSET,
                                     QStringLiteral("Server returned an unexpected next offset")));
    }

    if (!connectionStillValid(check))
        return abortWith(connectionChanged("Device connection changed before Commit"));
    // Sends the CRC of the whole compressed image, the same value that beginWrite announced,
    // whereas the chunk CRCs covered single pieces.
    const StatusResult committed = m_transport->commitWrite(m.storedCrc32);
    if (committed.status != StorageStatus::OK)
        return abortWith(failure(committed));
    // The commit has already succeeded here, so CONNECTION_CHANGED from this point does not mean
    // that the device kept its old record.
    if (!connectionStillValid(check))
        return connectionChanged("Device connection changed after Commit");
    // Asks the device for its record again and compares it with the package. The stored bytes
    // themselves are not downloaded for this.
    PackageMetadata readBack;
    const StatusResult verify = m_transport->queryInfo(&readBack);
    if (verify.status != StorageStatus::OK)
        return abortWith(failure(verify));
    if (!packageMatchesMetadata(package, readBack))
        return abortWith(failure(StorageStatus::CRC_MISMATCH,
                                 QStringLiteral("Factory calibration readback metadata does not match")));
    OperationResult r;
    r.status = StorageStatus::OK;
    r.metadata = readBack;
    return r;
}

OperationResult FactoryCalibrationStorageClient::read(const PackageMetadata &expected,
                                                      const ConnectionCheck &check)
{
    // Tested before the connection, so unusable metadata is reported as such even if the device
    // has gone. The length and CRC in it steer the whole download.
    if (!metadataUsable(expected))
        return failure(StorageStatus::INVALID_METADATA,
                       QStringLiteral("Remote factory calibration metadata is invalid"));
    if (!connectionStillValid(check))
        return connectionChanged("Device connection changed before download");
    StorageCapabilities caps;
    const StatusResult capsResult = m_transport->queryCapabilities(&caps);
    if (capsResult.status != StorageStatus::OK)
        return failure(capsResult);
    if (!caps.supported)
        return failure(StorageStatus::UNSUPPORTED,
                       QStringLiteral("Factory calibration storage is unsupported"));
    const quint32 chunkLength = qMin(caps.maxChunkLength, MaxChunk);
    // No separate test for a zero maxStoredLength is needed, because a usable record has at least
    // one stored byte and fails the comparison.
    if (caps.protocolVersion != 1 || chunkLength == 0 || expected.storedLength > caps.maxStoredLength)
        return failure(StorageStatus::INVALID_METADATA,
                       QStringLiteral("Remote factory calibration limits are invalid"));

    QByteArray image;
    image.reserve(int(expected.storedLength));
    for (quint64 offset = 0; offset < expected.storedLength;) {
        if (!connectionStillValid(check))
            return connectionChanged("Device connection changed during download");
        const quint32 length = quint32(qMin<quint64>(chunkLength, expected.storedLength - offset));
        ChunkResult answer;
        bool good = false;
        // An attempt counts as good only if it has status OK, the full length and the expected
        // next offset. An OK answer with too few bytes is therefore requested again, like a failed
        // one.
        for (int attempt = 0; attempt < 3 && !good; ++attempt) {
            if (!connectionStillValid(check))
                return connectionChanged("Device connection changed during packet retry");
            answer = m_transport->readChunk(offset, length);
            good = answer.status == StorageStatus::OK && quint64(answer.data.size()) == length &&
                   answer.nextOffset == offset + length;
            if (good)
                break;
            // These statuses may clear up on another attempt. Others, such as NOT_FOUND or
            // UNSUPPORTED, end the download at once.
            const StorageStatus s = answer.status;
            if (s != StorageStatus::OK && s != StorageStatus::BUSY && s != StorageStatus::READ_FAILED &&
                s != StorageStatus::TIMEOUT && s != StorageStatus::TRANSPORT_ERROR)
                return failure(s, answer.message);
            // Pauses after the first and second attempts but not after the last, so a chunk costs
            // at most two pauses. The sleep blocks the calling thread.
            if (attempt < 2)
                QThread::msleep(ulong(readRetryPauseMs));
        }
        // If the last attempt said OK but delivered the wrong amount, there is no failure status
        // to pass on, so READ_FAILED is reported instead.
        if (!good) {
            if (answer.status != StorageStatus::OK)
                return failure(answer.status, answer.message);
            return failure(StorageStatus::READ_FAILED,
                           QStringLiteral("Factory calibration download returned a short chunk"));
        }
        // Only complete chunks get this far, so the image size and the offset stay equal from
        // round to round.
        image.append(answer.data);
        offset += length;
    }
    // Chunks carry no CRC of their own on the way down, so this comparison over the whole image is
    // what detects altered bytes.
    if (quint64(image.size()) != expected.storedLength || crc32(image) != expected.storedCrc32)
        return failure(StorageStatus::CRC_MISMATCH,
                       QStringLiteral("Downloaded factory calibration CRC32 does not match"));
    OperationResult r;
    r.status = StorageStatus::OK;
    r.metadata = expected;
    // The payload is still compressed; decodePackage takes it together with this metadata to
    // recover the document.
    r.payload = image;
    return r;
}

} // namespace FactoryCalibrationStorage
