#include "rfudeviceprofile.h"
#include "runtime/rfuthermalcontrolcore.h"
#include "thermaltestsupport.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// One control tick: what the core is given and what it must decide.
struct Tick
{
    qint64 now;
    double temperatureC;
    quint64 sequence;
    qint32 actualRpm;
    qint64 feedbackAgeMs = 0;
    bool guardFault = false;
    QString session = QStringLiteral("s1");
    // Expected.
    RfuThermalState state = RfuThermalState::Guard;
    qint32 requestedRpm = -1;
    QString reason;
    bool reconnectBefore = false; // the device or guard connection changed before this tick
    qint64 sampleAgeMs = 0;
};
using Ticks = QVector<Tick>;

RfuDeviceProfile testProfile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("profile.ini"));
    ThermalTest::writeProfile(path, ThermalTest::profileFields(QStringLiteral("RFU-1")));
    RfuDeviceProfile profile;
    QString error;
    if (!loadDeviceProfile(path, &profile, &error))
        qWarning() << "profile rejected:" << error;
    return profile;
}

Tick tick(qint64 now, double t, quint64 seq, qint32 actual, RfuThermalState state, qint32 rpm,
          const char *reason)
{
    Tick k{now, t, seq, actual, 0, false, QStringLiteral("s1"), state, rpm, QString::fromUtf8(reason)};
    return k;
}

using S = RfuThermalState;

// A cold first session's opening: the safe speed until two samples, then the fan-off warm-up.
Ticks coldOpening()
{
    return {tick(1000, 35.0, 1, 0, S::Guard, 5000, "Waiting for two new valid RFU samples"),
            tick(2000, 35.0, 2, 5000, S::WarmupOff, 0, "Cold startup warmup; fan off is time limited")};
}

// A cold first session: held at the safe speed until two samples and the fan are confirmed,
// fan off while cold, spin-up once it warms, then PI regulation. The fan follows each command
// by the next tick. The PI values depend on fractions of MaximumRpm (2000/5000 = 0.4 when the
// integral is seeded), which integer division would turn into 0 and a different RPM.
Ticks coldStartToRegulation()
{
    return coldOpening() +
           Ticks{
               tick(3000, 38.0, 3, 0, S::WarmupOff, 0, "Time-limited cold startup warmup"),
               tick(4000, 44.0, 4, 0, S::SpinUp, 2000,
                    "Lead temperature or warming trend requires fan spin-up"),
               tick(5000, 44.0, 5, 2000, S::SpinUp, 2000,
                    "Waiting for spin-up duration and RPM confirmation"),
               tick(6000, 44.0, 6, 2000, S::Regulate, 2000, "Spin-up confirmed; entering PI regulation"),
               tick(7000, 44.0, 7, 2000, S::Regulate, 1800, "PI regulation"),
               tick(8000, 44.0, 8, 1800, S::Regulate, 1600, "PI regulation"),
           };
}

// The cold start to regulation, then its last sample (sequence 8) again once a second from 9 s to
// 14 s with the fan at actualRpm: the PI output holds at 1600.
Ticks regulationOnACachedSample(qint32 actualRpm)
{
    Ticks t = coldStartToRegulation();
    for (qint64 now = 9000; now <= 14000; now += 1000)
        t << tick(now, 44.0, 8, actualRpm, S::Regulate, 1600, "Cached sample; holding PI output");
    return t;
}

} // namespace

Q_DECLARE_METATYPE(Tick)
Q_DECLARE_METATYPE(Ticks)

class TestThermalLaw : public QObject
{
    Q_OBJECT
private slots:
    void ticks_data();
    void ticks();
    void disabledRequestsNothing();
    void stateNames();
};

void TestThermalLaw::ticks_data()
{
    QTest::addColumn<Ticks>("ticks");

    QTest::newRow("cold start through warm-up and spin-up to regulation") << coldStartToRegulation();

    {
        // Warm at the start: the confirmed safe speed is already above the minimum.
        Ticks t{tick(1000, 40.0, 1, 0, S::Guard, 5000, "Waiting for two new valid RFU samples"),
                tick(2000, 40.0, 2, 5000, S::Regulate, 5000, "Fan already running; entering regulation"),
                tick(3000, 40.0, 3, 5000, S::Regulate, 4800, "PI regulation")};
        QTest::newRow("warm start regulates from the safe speed") << t;
    }
    {
        Ticks t = coldStartToRegulation();
        Tick stale =
            tick(9000, 44.0, 9, 1600, S::Failsafe, 5000, "Fan ownership or RPM feedback is invalid: ");
        stale.feedbackAgeMs = 3001;
        t << stale;
        QTest::newRow("stale fan feedback fails safe at the maximum speed") << t;
    }
    {
        Ticks t = coldStartToRegulation();
        t << tick(9000, 80.0, 9, 1600, S::Failsafe, 5000,
                  "Raw RFU temperature reached the absolute safety limit");
        // Still hot: stays there, the fan at its safe speed.
        t << tick(10000, 70.0, 10, 5000, S::Failsafe, 5000, "Waiting below the thermal recovery limit");
        QTest::newRow("over-temperature fails safe and waits for recovery") << t;
    }
    {
        Ticks t = coldStartToRegulation();
        Tick fault = tick(9000, 44.0, 9, 1600, S::Failsafe, -1, "Fan ownership or RPM feedback is invalid: ");
        fault.guardFault = true;
        t << fault;
        QTest::newRow("guard fault releases the fan") << t;
    }
    {
        Ticks t = coldStartToRegulation();
        t << tick(11001, 44.0, 9, 1600, S::Failsafe, 5000,
                  "Control clock reversed or update gap exceeded safety limit");
        QTest::newRow("ticks further apart than the gap limit fail safe") << t;
    }
    {
        Ticks t = coldStartToRegulation();
        t << tick(9000, 44.5, 8, 1600, S::Failsafe, 5000, "RFU cached sample changed without a new sequence");
        QTest::newRow("a cached sample that changes fails safe") << t;
    }
    {
        // The same sample again holds the output until its own age passes the limit (6 s).
        Ticks t = regulationOnACachedSample(1600);
        t << tick(15000, 44.0, 8, 1600, S::Failsafe, 5000,
                  "Repeated RFU sample exceeded its original deadline");
        QTest::newRow("a repeated sample holds, then expires") << t;
    }
    {
        Ticks t = coldStartToRegulation();
        t << tick(9000, 44.0, 7, 1600, S::Failsafe, 5000, "RFU sample sequence reversed within one session");
        QTest::newRow("a sample sequence that goes back fails safe") << t;
    }
    {
        Ticks t = regulationOnACachedSample(1600);
        t << tick(15000, 44.0, 9, 1600, S::Failsafe, 5000, "RFU sample gap requires new safety checks");
        QTest::newRow("samples further apart than their age limit fail safe at the safe speed") << t;
    }
    {
        // Recovery starts at the recovery temperature itself.
        Ticks t = coldStartToRegulation();
        t << tick(9000, 80.0, 9, 1600, S::Failsafe, 5000,
                  "Raw RFU temperature reached the absolute safety limit");
        t << tick(10000, 60.0, 10, 5000, S::Guard, 5000, "Waiting for two new valid RFU samples");
        QTest::newRow("at the recovery temperature the safety checks start again") << t;
    }
    {
        Tick k = tick(1000, 35.0, 1, 0, S::Guard, -1, "RFU identity or session is unavailable or mismatched");
        k.session.clear();
        QTest::newRow("a sample without a session releases the fan") << Ticks{k};
    }
    {
        // 50 RPM off the command is within the tolerance: the command counts as confirmed, so
        // the settling deadline never ends the regulation.
        Ticks t = regulationOnACachedSample(1650);
        QTest::newRow("feedback at the edge of the tolerance confirms the command") << t;
    }
    {
        // The fan keeps turning after the fan-off command: the warm-up ends at the settling time.
        Ticks t = coldOpening();
        for (qint64 now = 3000; now <= 6000; now += 1000)
            t << tick(now, 35.0, quint64(now / 1000), 5000, S::WarmupOff, 0,
                      "Time-limited cold startup warmup");
        t << tick(7000, 35.0, 7, 5000, S::Failsafe, 5000, "Warmup fan-off command was not confirmed");
        QTest::newRow("an unconfirmed fan-off fails safe at the settling time") << t;
    }
    QTest::newRow("a clock at zero is valid")
        << Ticks{tick(0, 35.0, 1, 0, S::Guard, 5000, "Waiting for two new valid RFU samples")};
    {
        // A second session of the same RF unit never gets the fan-off warm-up.
        Ticks t = coldOpening();
        Tick changed = tick(3000, 35.0, 1, 0, S::Guard, 5000,
                            "RFU session changed; restarting safety checks without warmup off");
        changed.session = QStringLiteral("s2");
        Tick first = tick(4000, 35.0, 2, 5000, S::Guard, 5000, "Waiting for two new valid RFU samples");
        first.session = QStringLiteral("s2");
        Tick second =
            tick(5000, 35.0, 3, 5000, S::Regulate, 5000, "Fan already running; entering regulation");
        second.session = QStringLiteral("s2");
        t << changed << first << second;
        QTest::newRow("a new session skips the warm-up") << t;
    }
    {
        // Exactly MaximumOffMs after the fan-off was confirmed the warm-up ends.
        Ticks t = coldOpening();
        for (int i = 1; i < 20; ++i)
            t << tick(2000 + 1000 * i, 35.0, 2 + quint64(i), 0, S::WarmupOff, 0,
                      "Time-limited cold startup warmup");
        t << tick(22000, 35.0, 22, 0, S::Failsafe, 5000,
                  "Maximum warmup off duration reached; target may be unreachable");
        QTest::newRow("warm-up off is time limited") << t;
    }
    {
        // A session that failed safe once has had its warm-up: back below the recovery limit it
        // regulates at once, the samples seen while failing safe counting towards the two.
        Ticks t = coldOpening();
        Tick fault = tick(3000, 35.0, 3, 0, S::Failsafe, -1, "Fan ownership or RPM feedback is invalid: ");
        fault.guardFault = true;
        t << fault << tick(4000, 35.0, 4, 0, S::Guard, 5000, "Waiting for two new valid RFU samples")
          << tick(5000, 35.0, 5, 5000, S::Regulate, 5000, "Fan already running; entering regulation");
        QTest::newRow("after failing safe a cold session skips the warm-up") << t;
    }
    {
        // The same session after a reconnect of the device is no cold start either.
        Ticks t = coldOpening();
        Tick again = tick(3000, 35.0, 3, 0, S::Guard, 5000, "Waiting for two new valid RFU samples");
        again.reconnectBefore = true;
        t << again
          << tick(4000, 35.0, 4, 5000, S::Regulate, 5000, "Fan already running; entering regulation");
        QTest::newRow("a reconnected session skips the warm-up") << t;
    }
    {
        // A new sequence whose reading is older than the last one's is no new sample.
        Tick older = tick(2000, 35.0, 2, 5000, S::Failsafe, 5000, "RFU sample time did not advance");
        older.sampleAgeMs = 1500;
        QTest::newRow("a sample taken before the last one fails safe")
            << Ticks{tick(1000, 35.0, 1, 0, S::Guard, 5000, "Waiting for two new valid RFU samples"), older};
    }
}

void TestThermalLaw::ticks()
{
    QFETCH(Ticks, ticks);
    RfuThermalCoreConfig config;
    config.enabled = true;
    config.targetC = 45.0;
    config.profile = testProfile();
    QVERIFY(validateDeviceProfile(config.profile));
    config.safeOutputEnabled = true;
    config.configValid = true;
    RfuThermalControlCore core(config);

    for (int i = 0; i < ticks.size(); ++i) {
        const Tick &k = ticks.at(i);
        RfuThermalSample sample{true,       QStringLiteral("RFU-1"), k.session,
                                k.sequence, k.temperatureC,          k.sampleAgeMs};
        RfuGuardStatus guard{true,         true,
                             k.actualRpm,  k.feedbackAgeMs,
                             k.guardFault, k.guardFault ? QStringLiteral("Fan feedback expired") : QString()};
        if (k.reconnectBefore)
            core.resetCore();
        const RfuThermalDecision d = core.step(sample, guard, k.now);
        const QString where = QStringLiteral("tick %1 at %2 ms: %3 %4 \"%5\"")
                                  .arg(i)
                                  .arg(k.now)
                                  .arg(rfuThermalStateName(d.state))
                                  .arg(d.requestedRpm)
                                  .arg(d.reason);
        QVERIFY2(d.state == k.state, qPrintable(where));
        QVERIFY2(d.requestedRpm == k.requestedRpm, qPrintable(where));
        QVERIFY2(d.reason.startsWith(k.reason), qPrintable(where));
        QVERIFY2(d.release == (k.requestedRpm < 0), qPrintable(where));
    }
}

void TestThermalLaw::disabledRequestsNothing()
{
    RfuThermalCoreConfig config;
    config.profile = testProfile();
    RfuThermalControlCore core(config);
    const RfuThermalDecision d =
        core.step(RfuThermalSample{true, QStringLiteral("RFU-1"), QStringLiteral("s"), 1, 40.0, 0},
                  RfuGuardStatus{true, true, 5000, 0, false, QString()}, 1000);
    QCOMPARE(d.state, RfuThermalState::Disabled);
    QCOMPARE(d.requestedRpm, -1);
    QVERIFY(!d.release);
    QCOMPARE(d.reason, QStringLiteral("Thermal control is disabled; no fan ownership requested"));
}

void TestThermalLaw::stateNames()
{
    QCOMPARE(rfuThermalStateName(RfuThermalState::WarmupOff), QStringLiteral("WarmupOff"));
    QCOMPARE(rfuThermalStateName(RfuThermalState(17)), QStringLiteral("Unknown"));
}

static const bool registered = registerThermalTest<TestThermalLaw>();
#include "tst_thermallaw.moc"
