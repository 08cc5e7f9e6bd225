/*
 * Turns a calibration document into a compressed package with descriptive metadata and back again,
 * and converts storage statuses to and from their text names. encodePackage fills in the metadata
 * that decodePackage later tests before it decompresses anything, so the two must agree on
 * compression, lengths and CRC. The stored length and the CRC cover the compressed bytes, while
 * the original length covers the plain document. Failures come back as a Package with ok false and
 * an error text. The functions keep no state between calls.
 */
#include "factorycal/factorycalibrationstorage.h"

#include <QtEndian>
#include <array>
#include <zlib.h>

namespace FactoryCalibrationStorage {

namespace {

Package failedPackage(const QString &error)
{
    Package p;
    p.error = error;
    return p;
}

// Indexed by the numeric value of StorageStatus, so the order must follow the enum. A new status
// needs an entry here and new bounds in statusFromName and statusName.
const std::array<const char *, 15> StatusNames = {"OK",
                                                  "UNSUPPORTED",
                                                  "NOT_FOUND",
                                                  "BUSY",
                                                  "INVALID_METADATA",
                                                  "INVALID_UID",
                                                  "INVALID_OFFSET",
                                                  "CRC_MISMATCH",
                                                  "NO_SPACE",
                                                  "READ_FAILED",
                                                  "WRITE_FAILED",
                                                  "COMMIT_FAILED",
                                                  "TIMEOUT",
                                                  "CONNECTION_CHANGED",
                                                  "TRANSPORT_ERROR"};

} // namespace

// Applied to both the plain and the compressed length. Both ends are inclusive: 1 and 16777216
// pass, 0 and 16777217 fail.
bool isWithinPackageLimit(quint64 length)
{
    return length >= 1 && length <= MaxPackageLength;
}

quint32 crc32(const QByteArray &bytes)
{
    // Zero is also zlib's CRC-32 of no bytes, so the shortcut agrees with the general path.
    if (bytes.isEmpty())
        return 0;
    return quint32(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.constData()),
                           uInt(bytes.size())));
}

Package encodePackage(const QByteArray &document, const QString &deviceUid)
{
    const QString uid = deviceUid.trimmed();
    if (uid.isEmpty())
        return failedPackage(QStringLiteral("Device UID is empty"));
    if (!isWithinPackageLimit(quint64(document.size())))
        return failedPackage(QStringLiteral("Calibration data length is invalid"));
    // qCompress puts the plain length in front of the zlib stream as four big-endian bytes, and
    // storedLength and the CRC include them.
    const QByteArray stored = qCompress(document, 9);
    // Data that does not compress comes out slightly larger than it went in, so a document just
    // inside the limit can still fail here.
    if (!isWithinPackageLimit(quint64(stored.size())))
        return failedPackage(QStringLiteral("Compressed calibration length is invalid"));
    Package p;
    p.ok = true;
    p.metadata.present = true;
    p.metadata.protocolVersion = 1;
    p.metadata.deviceUid = uid;
    p.metadata.compression = CompressionQtZlibV1;
    p.metadata.originalLength = quint64(document.size());
    p.metadata.storedLength = quint64(stored.size());
    p.metadata.storedCrc32 = crc32(stored);
    p.stored = stored;
    p.document = document;
    return p;
}

Package decodePackage(const QByteArray &stored, const PackageMetadata &metadata, const QString &expectedUid)
{
    const QString uid = expectedUid.trimmed();
    if (uid.isEmpty())
        return failedPackage(QStringLiteral("Expected device UID is empty"));
    if (!metadata.present || metadata.protocolVersion != 1)
        return failedPackage(QStringLiteral("Factory calibration record is unavailable"));
    // Surrounding whitespace is ignored on both sides, but letter case counts.
    if (metadata.deviceUid.trimmed() != uid)
        return failedPackage(QStringLiteral("Factory calibration device UID does not match"));
    if (metadata.compression != CompressionQtZlibV1)
        return failedPackage(QStringLiteral("Factory calibration compression is unsupported"));
    if (!isWithinPackageLimit(metadata.originalLength) || !isWithinPackageLimit(metadata.storedLength))
        return failedPackage(QStringLiteral("Factory calibration length is invalid"));
    if (metadata.storedLength != quint64(stored.size()))
        return failedPackage(QStringLiteral("Compressed calibration length does not match"));
    if (crc32(stored) != metadata.storedCrc32)
        return failedPackage(QStringLiteral("Compressed calibration CRC32 does not match"));

    // qUncompress trusts the length prefix inside the image and allocates by it: check it
    // against the record first, so a forged prefix cannot ask for gigabytes.
    const auto prefixAgrees = [&metadata](const QByteArray &image) {
        if (image.size() < 4)
            return false;
        const quint32 prefix = qFromBigEndian<quint32>(image.constData());
        return prefix == metadata.originalLength && prefix <= MaxPackageLength;
    };
    QByteArray document;
    if (prefixAgrees(stored))
        document = qUncompress(stored);
    // Reached when the image's prefix disagrees with the record or the first attempt gave nothing.
    // The image is then taken as a bare zlib stream and gets a prefix built from the record: an
    // originalLength of 1000 becomes the bytes 00 00 03 E8. The cast to 32 bits loses nothing
    // because the length was limited above.
    if (document.isEmpty()) {
        QByteArray prefixed(4, '\0');
        qToBigEndian<quint32>(quint32(metadata.originalLength), prefixed.data());
        prefixed.append(stored);
        document = qUncompress(prefixed);
    }
    if (document.isEmpty())
        return failedPackage(QStringLiteral("Compressed calibration cannot be decompressed"));
    // A matching prefix does not prove how many bytes the stream really yields, so the result is
    // measured as well.
    if (quint64(document.size()) != metadata.originalLength)
        return failedPackage(QStringLiteral("Decompressed calibration length does not match"));
    Package p;
    p.ok = true;
    p.metadata = metadata;
    p.stored = stored;
    p.document = document;
    return p;
}

// Besides comparing the two records, this measures and hashes the package's own bytes again, so a
// package whose stored data was altered after encoding does not match. Both records must be
// present.
bool packageMatchesMetadata(const Package &package, const PackageMetadata &m)
{
    const PackageMetadata &p = package.metadata;
    return p.present && m.present && p.protocolVersion == m.protocolVersion &&
           p.deviceUid.trimmed() == m.deviceUid.trimmed() && p.compression == m.compression &&
           p.originalLength == m.originalLength && p.storedLength == m.storedLength &&
           p.storedCrc32 == m.storedCrc32 && quint64(package.stored.size()) == m.storedLength &&
           crc32(package.stored) == m.storedCrc32;
}

StorageStatus statusFromName(const QString &name)
{
    // Stops at 13 because the fallback below is status 14 itself: "TRANSPORT_ERROR" and an unknown
    // name give the same result.
    for (quint32 i = 0; i <= 13; ++i) {
        if (name == QLatin1String(StatusNames[i]))
            return StorageStatus(i);
    }
    return StorageStatus::TRANSPORT_ERROR;
}

QString statusName(StorageStatus status)
{
    // Keeps the index inside the table: a status cast from 20 is named "TRANSPORT_ERROR".
    const quint32 code = quint32(status);
    return QString::fromLatin1(StatusNames[code <= 14 ? code : 14]);
}

} // namespace FactoryCalibrationStorage
