#ifndef LUMETRA_FACTORYCAL_FACTORYCALIBRATIONJOBCLIENT_H
#define LUMETRA_FACTORYCAL_FACTORYCALIBRATIONJOBCLIENT_H

#include "factorycal/factorycalibrationstorage.h"

#include <QString>

namespace FactoryCalibrationStorage {

// A parsed FCS_JOB_V1 result or service document.
struct JobDocument
{
    bool valid = false;
    StorageStatus status = StorageStatus::TRANSPORT_ERROR;
    QString error;
    StorageCapabilities capabilities;
    PackageMetadata metadata;
    QByteArray payload;
    QString jobId;
};

// The storage backend over the measurement server's job service: JSON request and result files
// in the instance's factory calibration folder.
class FactoryCalibrationJobClient : public FactoryCalibrationStorageBackend
{
public:
    explicit FactoryCalibrationJobClient(const QString &exchangeFolder);

    bool waitForService(const ConnectionCheck &check, int limitMs) const;

    StatusResult queryCapabilities(StorageCapabilities *out) override;
    StatusResult queryMetadata(PackageMetadata *out) override;
    OperationResult write(const Package &package, const ConnectionCheck &check) override;
    OperationResult read(const PackageMetadata &expected, const ConnectionCheck &check) override;

    JobDocument readServiceInfo() const;
    JobDocument submitJob(const QString &operation, const QString &deviceUid, const Package *package,
                          const ConnectionCheck &check) const;
    static QByteArray buildJobRequest(const QString &jobId, const QString &operation,
                                      const QString &deviceUid, const Package *package);
    static JobDocument parseJobDocument(const QByteArray &bytes, bool requireUuid);

    // Waits are members so tests can shorten them; the defaults are the service's contract.
    int pollIntervalMs = 100;
    int resultLooks = 6001; // ten minutes of 100 ms looks

private:
    QString m_folder;
};

} // namespace FactoryCalibrationStorage

#endif
