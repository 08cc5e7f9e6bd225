/*
 * Reads the instrument's state back in a fixed order: sweep mode with its profile, run state,
 * single-sweep flag, reference, then calibration. The sweep and run helpers turn text replies into
 * typed values, and the remaining reads go through the session's own query methods. The device
 * record is filled only once mode, run state and single flag are all in, because its phase depends
 * on the last two. Values the enums or unsigned fields can't hold are replaced before they are
 * stored.
 */
#include "scpiforward/forwardedreconcile.h"

#include <QtDebug>

namespace {

using Vac = VnaRecords;

// The fallback covers failures that leave no library text, for instance a command that was sent
// but brought no reply.
QString errorOr(ForwardedReadbackSession &session, const QString &fallback)
{
    const QString text = session.lastError();
    return text.isEmpty() ? fallback : text;
}

// Returns false in every case so that callers can report and leave in one statement; a null error
// just drops the message.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

// Mode and profile are written together and only on success, so a failed read leaves the caller's
// values alone. Unlike error, neither pointer may be null.
bool readBackSweepProfile(ForwardedReadbackSession &session, Vac::Mode *mode, QVariant *profile,
                          QString *error)
{
    QByteArray reply;
    bool replied = false;
    if (!session.sendCommand(QByteArrayLiteral(":VNA:SWEEP?"), &reply, &replied) || !replied)
        return fail(error, errorOr(session, QStringLiteral("SWEEP? failed")));
    const QByteArray sweep = reply.trimmed().toUpper();
    if (sweep == "FREQUENCY") {
        Vac::FreqSweepProfile freq;
        if (!session.queryFrequencySweep(&freq))
            return fail(error, errorOr(session, QStringLiteral("frequency profile readback failed")));
        // An average of 0 is stored as 1, here and for the power sweep below.
        if (freq.average == 0)
            freq.average = 1;
        *mode = Vac::Mode::FreqSweep;
        *profile = QVariant::fromValue(freq);
        return true;
    }
    if (sweep == "POWER") {
        Vac::PowerSweepProfile power;
        if (!session.queryPowerSweep(&power))
            return fail(error, errorOr(session, QStringLiteral("power profile readback failed")));
        if (power.average == 0)
            power.average = 1;
        *mode = Vac::Mode::PowerSweep;
        *profile = QVariant::fromValue(power);
        return true;
    }
    return fail(error, QStringLiteral("Unknown sweep mode: %1").arg(QString::fromUtf8(reply.trimmed())));
}

bool readBackRunState(ForwardedReadbackSession &session, bool *running, QString *error)
{
    QByteArray reply;
    bool replied = false;
    if (!session.sendCommand(QByteArrayLiteral(":VNA:ACQuisition:RUN?"), &reply, &replied) || !replied)
        return fail(error, errorOr(session, QStringLiteral("RUN? failed")));
    const QByteArray state = reply.trimmed().toUpper();
    // Only the two words count, in any case: "true" passes, while "1" or an empty reply is an
    // error and leaves running untouched.
    if (state != "TRUE" && state != "FALSE")
        return fail(error,
                    QStringLiteral("Unexpected RUN? response: %1").arg(QString::fromUtf8(reply.trimmed())));
    *running = state == "TRUE";
    return true;
}

ForwardedReconcileResult reconcileAfterForwardedCommands(ForwardedReadbackSession *session, quint64 sequence)
{
    ForwardedReconcileResult result;
    // The null test must come first; everything below dereferences session without asking again.
    if (!session || !session->isConnected()) {
        result.error = QStringLiteral("SCPI upstream is not connected");
        return result;
    }
    qInfo().noquote() << "[SCPI_FORWARD] reconcile=" << QStringLiteral("#%1.R1").arg(sequence);

    Vac::Mode mode = Vac::Mode::None;
    QVariant profile;
    if (!readBackSweepProfile(*session, &mode, &profile, &result.error))
        return result;
    result.applied.mode = mode;
    result.applied.profile = profile;

    bool running = false;
    if (!readBackRunState(*session, &running, &result.error))
        return result;

    bool single = false;
    if (!session->querySingleSweep(&single)) {
        result.error = errorOr(*session, QStringLiteral("single sweep readback failed"));
        return result;
    }
    result.singleSweep = single;

    result.device.mode = mode;
    result.device.profile = profile;
    result.device.running = running ? 1 : 0;
    // Running wins over the single flag: running with single set gives Running, and only a stopped
    // instrument with it set gives SingleComplete.
    result.device.phase = running  ? Vac::AcquisitionPhase::Running
                          : single ? Vac::AcquisitionPhase::SingleComplete
                                   : Vac::AcquisitionPhase::StoppedByIntent;

    quint32 inputMode = 0;
    qint32 outputMhz = 0;
    if (!session->queryReference(&inputMode, &outputMhz)) {
        result.error = errorOr(*session, QStringLiteral("reference readback failed"));
        return result;
    }
    result.reference.connected = true;
    result.reference.valid = true;
    result.reference.inputMode = inputMode;
    // A negative value would wrap in the unsigned field, -1 to 4294967295, so it becomes 0; 10
    // stays 10.
    result.reference.outputFrequency = outputMhz > 0 ? quint32(outputMhz) : 0;

    ForwardedCalibrationStatus status;
    if (!session->queryCalibrationStatus(&status)) {
        result.error = errorOr(*session, QStringLiteral("calibration readback failed"));
        return result;
    }
    result.calibration.connected = true;
    // Error is the highest phase accepted; a larger number becomes Idle instead of an enum value
    // without a name.
    result.calibration.phase = status.phase <= quint32(Vac::CalibrationPhase::Error)
                                   ? Vac::CalibrationPhase(status.phase)
                                   : Vac::CalibrationPhase::Idle;
    // Last is excluded by the comparison and doubles as the result for any number out of range.
    result.calibration.type = status.activeType < quint32(Vac::CalibrationType::Last)
                                  ? Vac::CalibrationType(status.activeType)
                                  : Vac::CalibrationType::Last;
    result.calibration.measuredStepMask = status.measuredSteps;
    result.calibration.currentStep = status.currentStep;
    result.calibration.stepCount = status.stepCount;
    // Set only after every read has succeeded, so a partly filled result can be told from a
    // complete one.
    result.ok = true;
    return result;
}
