/*
 * Declares the halyard-backed form of the read-back session and a shortcut that reconciles
 * directly from a device handle. Code holding only a ForwardedReadbackSession can use it through
 * the virtual methods.
 */
#ifndef LUMETRA_SCPIFORWARD_HALYARDREADBACKSESSION_H
#define LUMETRA_SCPIFORWARD_HALYARDREADBACKSESSION_H

#include "scpiforward/forwardedreconcile.h"

struct vna_device;

// Reads through halyard on a session the caller owns and keeps open.
class HalyardReadbackSession final : public ForwardedReadbackSession
{
public:
    explicit HalyardReadbackSession(vna_device *device) : m_device(device) {}

    bool isConnected() override;
    bool sendCommand(const QByteArray &command, QByteArray *reply, bool *replied) override;
    bool queryFrequencySweep(VnaRecords::FreqSweepProfile *profile) override;
    bool queryPowerSweep(VnaRecords::PowerSweepProfile *profile) override;
    bool querySingleSweep(bool *single) override;
    bool queryReference(quint32 *inputMode, qint32 *outputMhz) override;
    bool queryCalibrationStatus(ForwardedCalibrationStatus *status) override;
    QString lastError() override;

private:
    // Not owned, and may be null, in which case isConnected returns false.
    vna_device *m_device;
};

// Accepts a null device, which is passed on as a null session.
ForwardedReconcileResult reconcileAfterForwardedCommands(vna_device *device, quint64 sequence);

#endif
