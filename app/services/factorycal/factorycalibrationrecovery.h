#ifndef LUMETRA_FACTORYCAL_FACTORYCALIBRATIONRECOVERY_H
#define LUMETRA_FACTORYCAL_FACTORYCALIBRATIONRECOVERY_H

#include "factorycal/factorycalibrationstorage.h"

#include <functional>

struct vna_device;

namespace FactoryCalibrationStorage {

enum class RecoveryDisposition : quint32 {
    AlreadyCurrent = 0,
    Downloaded = 1,
    LocalOnly = 2,
    Unavailable = 3,
    Failed = 4,
};

struct RecoveryResult
{
    RecoveryDisposition disposition = RecoveryDisposition::Failed;
    bool usable = false;
    QString cachePath;
    QString message;
    bool activate = false;
};

struct RecoveryHooks
{
    std::function<void()> beforeDownload;
    std::function<void()> afterDownload;
};

// Waits between the query attempts of a recovery; members so tests can shorten them.
struct RecoveryTimings
{
    int retryPauseMs = 500;
};

RecoveryResult recoverFactoryCalibration(FactoryCalibrationStorageBackend &backend, const QString &deviceUid,
                                         const QString &localFilePath, const QString &sessionFolder,
                                         bool activate, const ConnectionCheck &check,
                                         const RecoveryHooks &hooks = {},
                                         const RecoveryTimings &timings = {});
OperationResult uploadFactoryCalibrationFile(FactoryCalibrationStorageBackend &backend,
                                             const QString &deviceUid, const QString &filePath,
                                             const ConnectionCheck &check);
QString downloadFileName(const QString &deviceUid);

// The whole recovery as a device worker job runs it: the job service when it answers within
// 2 s, else the chunked transfer over the job's session.
RecoveryResult runFactoryCalibrationRecovery(vna_device *session, const QString &exchangeFolder,
                                             const QString &deviceUid, const QString &localFilePath,
                                             const QString &sessionFolder, bool activate,
                                             const ConnectionCheck &check, const RecoveryHooks &hooks = {});
OperationResult runFactoryCalibrationUpload(vna_device *session, const QString &exchangeFolder,
                                            const QString &deviceUid, const QString &filePath,
                                            const ConnectionCheck &check);

// What killed runs leave: job results nobody collected in the exchange folder and recovery
// downloads in the session folder. Removed at start-up, before anything of this run exists; links
// are removed, never followed. Returns how many files went.
int removeFactoryCalibrationLeftovers(const QString &sessionFolder, const QString &exchangeFolder);

} // namespace FactoryCalibrationStorage

#endif
