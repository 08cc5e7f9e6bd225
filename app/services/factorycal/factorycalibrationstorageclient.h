/*
 * Moves calibration packages to and from an instrument in two layers. A transport interface offers
 * one call per device operation, and one implementation of it works over a session pointer. The
 * client implements the storage backend on top of whichever transport it is given, so its write
 * and read logic does not depend on how a call reaches the device. The two queries pass straight
 * through, while write and read also take a connection check.
 */
#ifndef LUMETRA_FACTORYCAL_FACTORYCALIBRATIONSTORAGECLIENT_H
#define LUMETRA_FACTORYCAL_FACTORYCALIBRATIONSTORAGECLIENT_H

#include "factorycal/factorycalibrationstorage.h"

struct vna_device;

namespace FactoryCalibrationStorage {

// The defaults describe a failure: a result returned before anything is filled in reads as
// TRANSPORT_ERROR with no data, not as a success.
struct ChunkResult
{
    StorageStatus status = StorageStatus::TRANSPORT_ERROR;
    QString message;
    quint64 nextOffset = 0;
    QByteArray data;
};

// One operation per storage function of the instrument client library.
class FactoryCalibrationTransport
{
public:
    // Virtual so that an implementation can be deleted through a pointer to this interface.
    virtual ~FactoryCalibrationTransport() = default;
    virtual StatusResult queryCapabilities(StorageCapabilities *out) = 0;
    virtual StatusResult queryInfo(PackageMetadata *out) = 0;
    virtual StatusResult beginWrite(const PackageMetadata &metadata) = 0;
    virtual ChunkResult writeChunk(quint64 offset, const QByteArray &chunk, quint32 chunkCrc32) = 0;
    virtual StatusResult commitWrite(quint32 storedCrc32) = 0;
    virtual StatusResult abortWrite() = 0;
    virtual ChunkResult readChunk(quint64 offset, quint32 length) = 0;
};

// The transport over an open halyard session, which it neither opens nor closes.
class CApiFactoryCalibrationTransport : public FactoryCalibrationTransport
{
public:
    // Only the pointer is stored, so the session has to outlive the calls made through this
    // object.
    explicit CApiFactoryCalibrationTransport(vna_device *session) : m_session(session) {}

    StatusResult queryCapabilities(StorageCapabilities *out) override;
    StatusResult queryInfo(PackageMetadata *out) override;
    StatusResult beginWrite(const PackageMetadata &metadata) override;
    ChunkResult writeChunk(quint64 offset, const QByteArray &chunk, quint32 chunkCrc32) override;
    StatusResult commitWrite(quint32 storedCrc32) override;
    StatusResult abortWrite() override;
    ChunkResult readChunk(quint64 offset, quint32 length) override;

private:
    StatusResult mapAnswer(int error, quint32 status, const char *fallback) const;

    vna_device *m_session = nullptr;
};

// The chunked storage backend (the "SCPI fallback"): upload and download with their limits,
// retries, commit and read-back verification.
class FactoryCalibrationStorageClient : public FactoryCalibrationStorageBackend
{
public:
    static constexpr quint32 MaxChunk = 48000;

    // The transport is borrowed and must not be null: the queries below dereference it without a
    // check.
    explicit FactoryCalibrationStorageClient(FactoryCalibrationTransport *transport) : m_transport(transport)
    {
    }

    StatusResult queryCapabilities(StorageCapabilities *out) override
    {
        return m_transport->queryCapabilities(out);
    }
    StatusResult queryMetadata(PackageMetadata *out) override { return m_transport->queryInfo(out); }
    OperationResult write(const Package &package, const ConnectionCheck &check) override;
    OperationResult read(const PackageMetadata &expected, const ConnectionCheck &check) override;

    // Public and not constant, unlike MaxChunk, so it can be set for each client separately.
    int readRetryPauseMs = 50;

private:
    FactoryCalibrationTransport *m_transport = nullptr;
};

} // namespace FactoryCalibrationStorage

#endif
