/*
 * Runs reconcileAfterForwardedCommands against a scripted session and checks what it reports when
 * one readback step fails and when all of them succeed. The fake session answers from its public
 * fields, so a table row chooses the replies and the failing step and no device is needed. The
 * table-driven tests fill a fresh session from the row, call the function once with a request
 * number and compare the returned result. That number reappears in the expected log line, so the
 * two must be changed together.
 */
#include "device/vnaasyncconfigurator.h"
#include "scpiforward/forwardedreconcile.h"
#include "scpiforwardtests.h"

using Vac = VnaAsyncConfigurator;

namespace {

// Answers like an instrument; failStep names the one read that fails.
class FakeReadbackSession final : public ForwardedReadbackSession
{
public:
    // The defaults describe a connected device in a running, continuous frequency sweep, so a test
    // sets just the fields in which its case differs.
    bool connected = true;
    // Given without a line ending. sendCommand appends a line feed, so the code under test has to
    // strip it: the row replying "time" expects "Unknown sweep mode: time" with nothing behind it.
    QByteArray sweepReply = "FREQUENCY";
    QByteArray runReply = "TRUE";
    bool single = false;
    // Compared with sweep, run, freq, power, single, reference and calibration. A text that
    // matches none of them makes no step fail.
    QString failStep;
    QString error;
    // Raw commands in call order, recorded even when the call then fails. The typed queries below
    // leave no trace here.
    QByteArrayList sent;

    bool isConnected() override { return connected; }
    bool sendCommand(const QByteArray &command, QByteArray *reply, bool *replied) override
    {
        sent << command;
        // Any other text counts as the run query, so a further raw command would be answered with
        // runReply until it gets a branch of its own.
        const bool sweep = command == ":VNA:SWEEP?";
        // A failing read returns false with replied cleared and leaves the caller's reply
        // untouched.
        if ((sweep && failStep == QLatin1String("sweep")) || (!sweep && failStep == QLatin1String("run"))) {
            *replied = false;
            return false;
        }
        *reply = (sweep ? sweepReply : runReply) + '\n';
        *replied = true;
        return true;
    }
    bool queryFrequencySweep(Vac::FreqSweepProfile *profile) override
    {
        profile->startFreq = 2e9;
        // The 0 is deliberate: readBack expects it to arrive as 1 in the applied profile.
        profile->average = 0;
        // The profile is filled even when the step fails. The failure row still expects mode None,
        // so values from a failed read must not be applied.
        return failStep != QLatin1String("freq");
    }
    bool queryPowerSweep(Vac::PowerSweepProfile *profile) override
    {
        profile->cwFreq = 5e8;
        return failStep != QLatin1String("power");
    }
    bool querySingleSweep(bool *value) override
    {
        *value = single;
        return failStep != QLatin1String("single");
    }
    bool queryReference(quint32 *inputMode, qint32 *outputMhz) override
    {
        *inputMode = 1;
        *outputMhz = 10;
        return failStep != QLatin1String("reference");
    }
    bool queryCalibrationStatus(ForwardedCalibrationStatus *status) override
    {
        // Raw codes as the device sends them; readBack expects phase 4 to become Active and type 5
        // to become SOLT_12.
        status->phase = 4;
        status->activeType = 5;
        // 0x7f has its seven lowest bits set, one for each of the 7 steps reported in stepCount.
        status->measuredSteps = 0x7f;
        status->stepCount = 7;
        return failStep != QLatin1String("calibration");
    }
    QString lastError() override { return error; }
};

} // namespace

class TestReconcile : public QObject
{
    Q_OBJECT

private slots:
    // Each row breaks one step and states the error text and the mode that applied must still
    // hold. The mode shows how far the readback got: None until a sweep profile has been read, the
    // sweep's own mode after that.
    void failures_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QByteArray>("sweepReply");
        QTest::addColumn<QByteArray>("runReply");
        QTest::addColumn<QString>("failStep");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("mode"); // what was read before the failure

        // Modes are stored as int, which test columns take without a metatype for Vac::Mode.
        const int none = int(Vac::Mode::None);
        const int freq = int(Vac::Mode::FreqSweep);
        const int power = int(Vac::Mode::PowerSweep);

        QTest::newRow("no session") << false << QByteArray("FREQUENCY") << QByteArray("TRUE") << ""
                                    << ""
                                    << "SCPI upstream is not connected" << none;
        QTest::newRow("sweep query fails") << true << QByteArray("FREQUENCY") << QByteArray("TRUE") << "sweep"
                                           << ""
                                           << "SWEEP? failed" << none;
        // Same failure as the row above, but the session has an error text of its own, which
        // replaces the generic "SWEEP? failed".
        QTest::newRow("library text wins") << true << QByteArray("FREQUENCY") << QByteArray("TRUE") << "sweep"
                                           << "VISA read timed out"
                                           << "VISA read timed out" << none;
        // The query itself succeeds here and its content is refused. The reply is echoed in the
        // case it was sent in.
        QTest::newRow("unknown sweep mode") << true << QByteArray("time") << QByteArray("TRUE") << ""
                                            << ""
                                            << "Unknown sweep mode: time" << none;
        QTest::newRow("frequency profile") << true << QByteArray("FREQUENCY") << QByteArray("TRUE") << "freq"
                                           << ""
                                           << "frequency profile readback failed" << none;
        // The lower-case reply must still select the power sweep, otherwise the error would be the
        // one for an unknown mode.
        QTest::newRow("power profile") << true << QByteArray("power") << QByteArray("TRUE") << "power"
                                       << ""
                                       << "power profile readback failed" << none;
        // From this row on the profile has been read, so its mode stays in applied although the
        // result is not ok.
        QTest::newRow("run query fails") << true << QByteArray("FREQUENCY") << QByteArray("TRUE") << "run"
                                         << ""
                                         << "RUN? failed" << freq;
        // Just the words TRUE and FALSE are expected in the run reply; a numeric 1 is an error,
        // not a running sweep.
        QTest::newRow("run reply of 1") << true << QByteArray("FREQUENCY") << QByteArray("1") << ""
                                        << ""
                                        << "Unexpected RUN? response: 1" << freq;
        QTest::newRow("single sweep") << true << QByteArray("POWER") << QByteArray("FALSE") << "single"
                                      << ""
                                      << "single sweep readback failed" << power;
        QTest::newRow("reference") << true << QByteArray("FREQUENCY") << QByteArray("TRUE") << "reference"
                                   << ""
                                   << "reference readback failed" << freq;
        QTest::newRow("calibration") << true << QByteArray("FREQUENCY") << QByteArray("TRUE") << "calibration"
                                     << ""
                                     << "calibration readback failed" << freq;
    }

    void failures()
    {
        QFETCH(bool, connected);
        QFETCH(QByteArray, sweepReply);
        QFETCH(QByteArray, runReply);
        QFETCH(QString, failStep);
        QFETCH(QString, lastError);
        QFETCH(QString, message);
        QFETCH(int, mode);

        FakeReadbackSession session;
        session.connected = connected;
        session.sweepReply = sweepReply;
        session.runReply = runReply;
        session.failStep = failStep;
        session.error = lastError;
        // ignoreMessage has to precede the call, and Qt Test fails the test if the message does
        // not appear. Every connected case must therefore log this line, failed ones included; the
        // 3 is the number passed below.
        if (connected)
            QTest::ignoreMessage(QtInfoMsg, "[SCPI_FORWARD] reconcile= #3.R1");
        const ForwardedReconcileResult result = reconcileAfterForwardedCommands(&session, 3);
        QVERIFY(!result.ok);
        QCOMPARE(result.error, message);
        QCOMPARE(int(result.applied.mode), mode);
        if (!connected)
            QVERIFY(session.sent.isEmpty());
    }

    // A null session must give the same error as a disconnected one instead of being dereferenced.
    void nullSession()
    {
        const ForwardedReconcileResult result =
            reconcileAfterForwardedCommands(static_cast<ForwardedReadbackSession *>(nullptr), 1);
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QStringLiteral("SCPI upstream is not connected"));
    }

    // The phase follows from two replies: TRUE gives Running, FALSE with the single flag gives
    // SingleComplete, and FALSE without it gives StoppedByIntent.
    void readBack_data()
    {
        QTest::addColumn<QByteArray>("sweepReply");
        QTest::addColumn<QByteArray>("runReply");
        QTest::addColumn<bool>("single");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("phase");

        QTest::newRow("running frequency sweep")
            << QByteArray("FREQUENCY") << QByteArray("TRUE") << false << int(Vac::Mode::FreqSweep)
            << int(Vac::AcquisitionPhase::Running);
        QTest::newRow("single power sweep done")
            << QByteArray("POWER") << QByteArray("false") << true << int(Vac::Mode::PowerSweep)
            << int(Vac::AcquisitionPhase::SingleComplete);
        QTest::newRow("stopped") << QByteArray("FREQUENCY") << QByteArray("FALSE") << false
                                 << int(Vac::Mode::FreqSweep) << int(Vac::AcquisitionPhase::StoppedByIntent);
    }

    void readBack()
    {
        QFETCH(QByteArray, sweepReply);
        QFETCH(QByteArray, runReply);
        QFETCH(bool, single);
        QFETCH(int, mode);
        QFETCH(int, phase);

        FakeReadbackSession session;
        session.sweepReply = sweepReply;
        session.runReply = runReply;
        session.single = single;
        QTest::ignoreMessage(QtInfoMsg, "[SCPI_FORWARD] reconcile= #42.R1");
        const ForwardedReconcileResult result = reconcileAfterForwardedCommands(&session, 42);
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(result.error.isEmpty());
        // Compares the whole list, so an extra, missing or reordered raw command fails the test.
        QCOMPARE(session.sent, (QByteArrayList{":VNA:SWEEP?", ":VNA:ACQuisition:RUN?"}));
        QCOMPARE(int(result.applied.mode), mode);
        QCOMPARE(int(result.device.mode), mode);
        QCOMPARE(int(result.device.phase), int(phase));
        QCOMPARE(bool(result.device.running), phase == int(Vac::AcquisitionPhase::Running));
        QCOMPARE(result.singleSweep, single);
        QCOMPARE(result.applied.profileRevision, 0u);
        // The profile is held as a variant. Asking for the wrong type would yield a
        // default-constructed profile, so comparing the frequencies also checks which type was
        // stored.
        if (mode == int(Vac::Mode::FreqSweep)) {
            const auto profile = result.applied.profile.value<Vac::FreqSweepProfile>();
            QCOMPARE(profile.startFreq, 2e9);
            QCOMPARE(profile.average, 1u); // the server's 0 means no averaging
        } else {
            QCOMPARE(result.applied.profile.value<Vac::PowerSweepProfile>().cwFreq, 5e8);
        }
        QVERIFY(result.reference.connected && result.reference.valid);
        QCOMPARE(result.reference.inputMode, 1u);
        QCOMPARE(result.reference.outputFrequency, 10u);
        QVERIFY(result.calibration.connected);
        QCOMPARE(int(result.calibration.phase), int(Vac::CalibrationPhase::Active));
        QCOMPARE(int(result.calibration.type), int(Vac::CalibrationType::SOLT_12));
        QCOMPARE(result.calibration.measuredStepMask, 0x7fu);
        QCOMPARE(result.calibration.stepCount, 7u);
    }
};

namespace {
// Initialising this constant registers the class as a side effect, so it has to stay although its
// value is not read here.
const bool registered = registerScpiForwardTest<TestReconcile>();
}

#include "tst_reconcile.moc"
