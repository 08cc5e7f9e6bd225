#ifndef LUMETRA_SCPIFORWARD_FORWARDEDRECONCILE_H
#define LUMETRA_SCPIFORWARD_FORWARDEDRECONCILE_H

#include "device/vnaasyncconfigurator.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QtGlobal>

struct vna_device;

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

// The few instrument reads the read-back needs. The worker's session is the halyard one below;
// tests stand in their own.
class ForwardedReadbackSession
{
public:
    virtual ~ForwardedReadbackSession() = default;

    virtual bool isConnected() = 0;
    // One program message; replied is false when no query reply came back.
    virtual bool sendCommand(const QByteArray &command, QByteArray *reply, bool *replied) = 0;
    virtual bool queryFrequencySweep(VnaAsyncConfigurator::FreqSweepProfile *profile) = 0;
    virtual bool queryPowerSweep(VnaAsyncConfigurator::PowerSweepProfile *profile) = 0;
    virtual bool querySingleSweep(bool *single) = 0;
    virtual bool queryReference(quint32 *inputMode, qint32 *outputMhz) = 0;
    virtual bool queryCalibrationStatus(ForwardedCalibrationStatus *status) = 0;
    // The library's last error text, empty when it has none.
    virtual QString lastError() = 0;
};

// Reads through halyard on a session the caller owns and keeps open.
class HalyardReadbackSession final : public ForwardedReadbackSession
{
public:
    explicit HalyardReadbackSession(vna_device *device) : m_device(device) {}

    bool isConnected() override;
    bool sendCommand(const QByteArray &command, QByteArray *reply, bool *replied) override;
    bool queryFrequencySweep(VnaAsyncConfigurator::FreqSweepProfile *profile) override;
    bool queryPowerSweep(VnaAsyncConfigurator::PowerSweepProfile *profile) override;
    bool querySingleSweep(bool *single) override;
    bool queryReference(quint32 *inputMode, qint32 *outputMhz) override;
    bool queryCalibrationStatus(ForwardedCalibrationStatus *status) override;
    QString lastError() override;

private:
    vna_device *m_device;
};

struct ForwardedReconcileResult
{
    bool ok = false;
    VnaAsyncConfigurator::AppliedConfig applied; // mode and profile; revisions and origin 0
    VnaAsyncConfigurator::DeviceState device;
    VnaAsyncConfigurator::ReferenceConfig reference;
    VnaAsyncConfigurator::CalibrationState calibration;
    bool singleSweep = false;
    QString error;
};

bool readBackSweepProfile(ForwardedReadbackSession &session, VnaAsyncConfigurator::Mode *mode,
                          QVariant *profile, QString *error);
bool readBackRunState(ForwardedReadbackSession &session, bool *running, QString *error);

// Stops at the first failing read; what was read before it stays in the result.
ForwardedReconcileResult reconcileAfterForwardedCommands(ForwardedReadbackSession *session, quint64 sequence);
ForwardedReconcileResult reconcileAfterForwardedCommands(vna_device *device, quint64 sequence);

#endif
