#ifndef LUMETRA_SCPIFORWARD_FORWARDEDRECONCILE_H
#define LUMETRA_SCPIFORWARD_FORWARDEDRECONCILE_H

#include "device/vnarecords.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QtGlobal>

// After an outside client changed the instrument, the worker reads the essential state back so
// that the program follows what the client did. Runs on the device worker thread.

// What vna_get_calibration_status reports, without dragging the C record into callers.
struct ForwardedCalibrationStatus
{
    quint32 currentStep = 0;
    quint32 stepCount = 0;
    quint32 phase = 0;      // vna_calibration_phase_t
    quint32 activeType = 8; // vna_calibration_t, 8 none
    quint32 measuredSteps = 0;
};

// The few instrument reads the read-back needs. The worker's session reads through halyard;
// tests stand in their own.
class ForwardedReadbackSession
{
public:
    virtual ~ForwardedReadbackSession() = default;

    virtual bool isConnected() = 0;
    // One program message; replied is false when no query reply came back.
    virtual bool sendCommand(const QByteArray &command, QByteArray *reply, bool *replied) = 0;
    virtual bool queryFrequencySweep(VnaRecords::FreqSweepProfile *profile) = 0;
    virtual bool queryPowerSweep(VnaRecords::PowerSweepProfile *profile) = 0;
    virtual bool querySingleSweep(bool *single) = 0;
    virtual bool queryReference(quint32 *inputMode, qint32 *outputMhz) = 0;
    virtual bool queryCalibrationStatus(ForwardedCalibrationStatus *status) = 0;
    // The library's last error text, empty when it has none.
    virtual QString lastError() = 0;
};

struct ForwardedReconcileResult
{
    bool ok = false;
    VnaRecords::AppliedConfig applied; // mode and profile; revisions and origin 0
    VnaRecords::DeviceState device;
    VnaRecords::ReferenceConfig reference;
    VnaRecords::CalibrationState calibration;
    bool singleSweep = false;
    QString error;
};

bool readBackSweepProfile(ForwardedReadbackSession &session, VnaRecords::Mode *mode, QVariant *profile,
                          QString *error);
bool readBackRunState(ForwardedReadbackSession &session, bool *running, QString *error);

// Stops at the first failing read; what was read before it stays in the result.
ForwardedReconcileResult reconcileAfterForwardedCommands(ForwardedReadbackSession *session, quint64 sequence);

#endif
