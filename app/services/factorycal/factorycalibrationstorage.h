/*
 * Declares the data types, helper functions and backend interface for storing a calibration on the
 * device. A document is encoded into a Package, a backend writes it, and the bytes read back go
 * through decodePackage together with their metadata.
 */
#ifndef LUMETRA_FACTORYCAL_FACTORYCALIBRATIONSTORAGE_H
#define LUMETRA_FACTORYCAL_FACTORYCALIBRATIONSTORAGE_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>

// The factory calibration as it travels to and from the instrument's own storage: a compressed
// calibration document with the metadata that names its device, and the statuses every storage
// operation reports.
namespace FactoryCalibrationStorage {

// The numbers serve as indexes into the name table, and device codes up to 13 are cast straight to
// this type, so existing values must not be renumbered.
enum class StorageStatus : quint32 {
    OK = 0,
    UNSUPPORTED = 1,
    NOT_FOUND = 2,
    BUSY = 3,
    INVALID_METADATA = 4,
    INVALID_UID = 5,
    INVALID_OFFSET = 6,
    CRC_MISMATCH = 7,
    NO_SPACE = 8,
    READ_FAILED = 9,
    WRITE_FAILED = 10,
    COMMIT_FAILED = 11,
    TIMEOUT = 12,
    CONNECTION_CHANGED = 13,
    TRANSPORT_ERROR = 14,
};

// This is 16 MiB (16 * 1024 * 1024), so a length within the limit also fits an int.
constexpr quint64 MaxPackageLength = 16777216;
constexpr quint8 CompressionQtZlibV1 = 1;

struct PackageMetadata
{
    quint32 protocolVersion = 1;
    // A default record counts as absent, and decodePackage refuses it.
    bool present = false;
    QString deviceUid;
    quint8 compression = CompressionQtZlibV1;
    quint64 originalLength = 0;
    quint64 storedLength = 0;
    quint32 storedCrc32 = 0;
};

struct Package
{
    bool ok = false;
    QString error;
    PackageMetadata metadata;
    QByteArray stored;
    QByteArray document;
};

struct StorageCapabilities
{
    bool supported = false;
    quint32 protocolVersion = 0;
    quint64 maxStoredLength = 0;
    quint32 maxChunkLength = 0;
};

struct StatusResult
{
    StorageStatus status = StorageStatus::OK;
    QString message;
};

struct OperationResult
{
    // Starts as a failure, unlike StatusResult, so a result that nobody filled in does not read as
    // success.
    StorageStatus status = StorageStatus::TRANSPORT_ERROR;
    QString message;
    PackageMetadata metadata;
    QByteArray payload;
};

// False once the device connection the operation was started for has changed or ended.
using ConnectionCheck = std::function<bool()>;
// An empty function counts as a lost connection, so callers must supply a real check.
inline bool connectionStillValid(const ConnectionCheck &check)
{
    return check && check();
}

quint32 crc32(const QByteArray &bytes);
Package encodePackage(const QByteArray &document, const QString &deviceUid);
Package decodePackage(const QByteArray &stored, const PackageMetadata &metadata, const QString &expectedUid);
bool packageMatchesMetadata(const Package &package, const PackageMetadata &metadata);
StorageStatus statusFromName(const QString &name);
QString statusName(StorageStatus status);
bool isWithinPackageLimit(quint64 length);

// write takes a complete package, while read needs the record's metadata up front. Both take a
// connection check.
class FactoryCalibrationStorageBackend
{
public:
    virtual ~FactoryCalibrationStorageBackend() = default;
    virtual StatusResult queryCapabilities(StorageCapabilities *out) = 0;
    virtual StatusResult queryMetadata(PackageMetadata *out) = 0;
    virtual OperationResult write(const Package &package, const ConnectionCheck &check) = 0;
    virtual OperationResult read(const PackageMetadata &expected, const ConnectionCheck &check) = 0;
};

} // namespace FactoryCalibrationStorage

#endif
