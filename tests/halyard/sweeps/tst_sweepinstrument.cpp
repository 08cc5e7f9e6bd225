// The sweep, acquisition and trace exports against the simulated instrument: a real sweep that
// arrives as growing partial frames and then one complete frame, its text traces, a compressing
// power sweep, and the instrument's reference and health readings.
#include "acquisition.h"
#include "halyard/halyard.h"
#include "tessoradfixture.h"

#include <QDeadlineTimer>
#include <QtTest>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// An upper bound for the polling loops, not an expected duration: a sweep that ends sooner ends
// the wait sooner.
constexpr int GenerousMs = 60000;
constexpr double Start = 1.8e9;
constexpr double Stop = 3.0e9;
constexpr uint32_t Points = 401;

QByteArray lastError(vna_device *device)
{
    // The text is copied into the byte array, so a later call on the device cannot change it while
    // a check still uses it.
    return QByteArray(vna_get_last_error(device));
}

double db(float re, float im)
{
    // The floor keeps a zero sample away from log10(0): it comes out as -600 dB, while an
    // amplitude of 0.1 gives -20 dB.
    return 20.0 * std::log10(std::max(1e-30, double(std::abs(std::complex<float>(re, im)))));
}

// A frame record that gives its arrays back however the test ends.
struct FrameHolder
{
    // Zeroed from the start, so the destructor finds null pointers when no query has filled the
    // record.
    vna_trace_frame frame{};
    ~FrameHolder() { vna_release_trace_frame(&frame); }
};

} // namespace

// Qt Test runs init() before each test function or data row and cleanup() after it, so the tests
// share no instrument state. A test configures and starts a sweep through the exports, waits with
// waitUntilStopped() and then reads the result. What the exports cannot provoke, such as a lost
// reference or a spoiled frame, is set up through control().
class SweepInstrumentTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void deliversSweepAsPartialThenCompleteFrames();
    void compressesInPowerSweep();
    void readsReferenceAndHealth();
    void followsReferenceLoss();
    // A slot with the _data suffix is no test of its own: Qt Test calls it to build the rows with
    // which the slot of the same name is then run.
    void refusesSpoiledFrames_data();
    void refusesSpoiledFrames();

private:
    // These helpers return bool because QVERIFY and QCOMPARE leave by a plain return, which a
    // function with a result cannot use. The caller wraps them in QVERIFY.
    bool waitUntilStopped();
    bool control(const QByteArray &line);
    bool runShortSweep();

    std::unique_ptr<TessoradFixture> m_server;
    vna_device *m_device = nullptr;
    // Filled by vna_open() and read by the power sweep, which fits its range to the instrument's
    // limits.
    vna_device_limits m_limits{};
};

// A failed check here ends the set-up, and Qt Test then does not run the test function, so the
// tests can rely on a started server and a non-null device.
void SweepInstrumentTest::init()
{
    m_server = std::make_unique<TessoradFixture>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    vna_device_info info{};
    // Held in a variable because constData() points into it and must stay valid during the open
    // call.
    const QByteArray host = m_server->host().toUtf8();
    QCOMPARE(vna_open(&m_device, &m_limits, &info, host.constData(), m_server->port()), VNA_OK);
    QVERIFY(m_device);
}

void SweepInstrumentTest::cleanup()
{
    // The interval is shared by the whole process and followsReferenceLoss() shortens it. It is
    // restored first, because a failing close check below would leave this function early.
    halyard::referenceVerifyIntervalMs() = halyard::DefaultReferenceVerifyIntervalMs;
    if (m_device)
        QCOMPARE(vna_close(m_device), VNA_OK);
    m_device = nullptr;
    // The server goes after the device is closed, so the close still has its peer.
    m_server.reset();
}

// Polls the run state until the reply is exactly FALSE. A failed command and an expired deadline
// both return false, so callers cannot tell them apart by the result alone.
bool SweepInstrumentTest::waitUntilStopped()
{
    QDeadlineTimer deadline(GenerousMs);
    while (!deadline.hasExpired()) {
        const char *reply = nullptr;
        if (vna_send_scpi_command(m_device, ":VNA:ACQuisition:RUN?", &reply) != VNA_OK)
            return false;
        if (QByteArray(reply) == "FALSE")
            return true;
        QTest::qWait(10);
    }
    return false;
}

// Sends one line to the simulator's control side, beside the device session. The refused line and
// its reply are logged, since the caller's QVERIFY would show no more than a false.
bool SweepInstrumentTest::control(const QByteArray &line)
{
    const QByteArray reply = m_server->control(line);
    if (!reply.startsWith("OK"))
        qWarning() << "control" << line << "->" << reply;
    return reply.startsWith("OK");
}

// One quick single sweep, so the server holds a complete frame.
bool SweepInstrumentTest::runShortSweep()
{
    // The order matters: the sweep is stopped before it is configured, single mode is set before
    // the start, and && gives up at the first failure. The 51 points and trace mask 5 given here
    // are what refusesSpoiledFrames() expects of the intact frame.
    return vna_stop(m_device) == VNA_OK &&
           vna_configure_freqscan(m_device, Start, Stop, 51, 0, -10.0, 10000, 0, 1, 5) == VNA_OK &&
           vna_set_singlesweep(m_device, true) == VNA_OK && vna_start(m_device) == VNA_OK &&
           waitUntilStopped();
}

// Configures a sweep, reads the settings back, then polls frames while it runs until the complete
// one arrives. That frame is the reference against which the grid, the filter curve and the text
// traces are compared.
void SweepInstrumentTest::deliversSweepAsPartialThenCompleteFrames()
{
    bool frames = false;
    QCOMPARE(vna_supports_trace_frame(m_device, &frames), VNA_OK);
    QVERIFY(frames);
    QCOMPARE(vna_stop(m_device), VNA_OK);
    // More points, a narrower bandwidth and a longer dwell than in runShortSweep(), because the
    // loop below must catch the sweep while it is still running: without a partial frame the test
    // fails.
    QCOMPARE(vna_configure_freqscan(m_device, Start, Stop, Points, 0, -10.0, 1000, 0.0005, 1, 15), VNA_OK);

    double start = 0, stop = 0, level = 0, ifbw = 0, dwell = 0;
    // The type starts at 9, which differs from the expected 0, so a query that leaves it unwritten
    // is noticed.
    uint32_t points = 0, type = 9, averages = 0;
    uint8_t mask = 0;
    QCOMPARE(
        vna_query_freqscan(m_device, &start, &stop, &points, &type, &level, &ifbw, &dwell, &averages, &mask),
        VNA_OK);
    QCOMPARE(start, Start);
    QCOMPARE(stop, Stop);
    QCOMPARE(points, Points);
    QCOMPARE(type, 0u);
    QCOMPARE(level, -10.0);
    QCOMPARE(ifbw, 1000.0);
    QCOMPARE(averages, 1u);
    QCOMPARE(int(mask), 15);
    QCOMPARE(vna_get_sweepmode(m_device), VNA_SWEEPMODE_FREQUENCY);
    double sweepTime = -1;
    QCOMPARE(vna_query_sweep_time(m_device, &sweepTime), VNA_OK);
    QVERIFY2(sweepTime > 0.0, qPrintable(QString::number(sweepTime)));

    QCOMPARE(vna_set_singlesweep(m_device, true), VNA_OK);
    bool single = false;
    QCOMPARE(vna_get_singlesweep(m_device, &single), VNA_OK);
    QVERIFY(single);
    QCOMPARE(vna_start(m_device), VNA_OK);

    // Frames of this configuration only: the server may still hold the last one of another.
    int partials = 0;
    uint32_t lastPartialPoints = 0;
    // The sequence number must not fall from one accepted frame to the next. Equal numbers pass,
    // because polling can fetch the same frame twice.
    uint64_t lastSequence = 0;
    uint64_t sweep = 0;
    FrameHolder complete;
    QDeadlineTimer deadline(GenerousMs);
    while (!deadline.hasExpired()) {
        // Declared inside the loop so that the arrays of each polled frame are released on every
        // way out of the pass, including the continue statements.
        FrameHolder held;
        if (vna_query_trace_frame(m_device, &held.frame) != VNA_OK) {
            // Having no frame yet is the one failure that is polled through. Another error text
            // fails the test at once instead of being hidden until the deadline.
            QVERIFY2(lastError(m_device).contains("no complete VTF1"), lastError(m_device).constData());
            continue;
        }
        const vna_trace_frame &f = held.frame;
        if (f.start != Start || f.stop != Stop)
            continue;
        QVERIFY(f.flags & VNA_FRAME_ATOMIC);
        QCOMPARE(f.trace_mask, 15u);
        QCOMPARE(f.sweep_type, uint8_t(0));
        QCOMPARE(f.if_bandwidth, 1000.0);
        QVERIFY2(f.sequence >= lastSequence, "sequence went back");
        lastSequence = f.sequence;
        if (!(f.flags & VNA_FRAME_COMPLETE)) {
            // A partial frame has 2 to 400 points here: one with all 401 would have to carry the
            // complete flag.
            QVERIFY2(f.point_count >= 2 && f.point_count < Points,
                     qPrintable(QString::number(f.point_count)));
            // Within one physical sweep the prefix may stay or grow. Going from 120 points to 80
            // fails in the same sweep but passes when the sweep number has changed.
            QVERIFY(f.point_count >= lastPartialPoints || f.physical_sweep != sweep);
            lastPartialPoints = f.point_count;
            sweep = f.physical_sweep;
            ++partials;
            continue;
        }
        if (partials == 0)
            continue; // a complete frame of an earlier sweep of the same grid
        // The complete frame has to finish the very sweep whose partial frames were seen last.
        QCOMPARE(f.physical_sweep, sweep);
        complete.frame = held.frame;
        // The arrays now belong to the outer holder. Without emptying this record, both
        // destructors would release the same arrays.
        held.frame = vna_trace_frame{};
        break;
    }
    // Checked before the complete flag, so a run that saw no partial frame is reported as that and
    // not as a missing end.
    QVERIFY2(partials > 0, "no partial frame while the sweep ran");
    const vna_trace_frame &f = complete.frame;
    QVERIFY2(f.flags & VNA_FRAME_COMPLETE, "no complete frame");
    QCOMPARE(f.point_count, Points);
    for (uint32_t i = 0; i < Points; ++i) {
        // Both ends are part of the grid, hence the division by Points - 1: index 0 gives 1.8 GHz
        // and index 400 gives 3.0 GHz.
        const double expected = Start + (Stop - Start) * double(i) / double(Points - 1);
        QVERIFY2(std::fabs(f.x[i] - expected) <= 1e-3, qPrintable(QString::number(i)));
    }

    // S21 (slot 1): a band-pass filter, its pass band inside the sweep, well above both ends.
    std::vector<double> s21(Points);
    for (uint32_t i = 0; i < Points; ++i)
        s21[i] = db(f.real[1][i], f.imag[1][i]);
    const auto peak = std::max_element(s21.begin(), s21.end());
    const double peakHz = f.x[std::size_t(peak - s21.begin())];
    QVERIFY2(peakHz > 2.2e9 && peakHz < 2.6e9, qPrintable(QString::number(peakHz)));
    QVERIFY2(*peak > -6.0, qPrintable(QString::number(*peak)));
    // The margin is relative to the peak: with a peak of -1 dB both ends must lie below -21 dB.
    QVERIFY2(s21.front() < *peak - 20.0 && s21.back() < *peak - 20.0,
             qPrintable(QString("%1 %2 %3").arg(s21.front()).arg(*peak).arg(s21.back())));

    // The single sweep ends by itself.
    QVERIFY(waitUntilStopped());

    // The same sweep as text: the same grid and values within f32 precision.
    const uint32_t bits[4] = {VNA_SPARAM_S11, VNA_SPARAM_S21, VNA_SPARAM_S12, VNA_SPARAM_S22};
    for (int slot = 0; slot < 4; ++slot) {
        const double *x = nullptr;
        const float *re = nullptr, *im = nullptr;
        uint32_t count = 0;
        // NAN fails both range comparisons below, so a position the call never wrote cannot pass.
        double position = NAN;
        QVERIFY2(vna_get_freq_data(m_device, bits[slot], &x, &re, &im, &count, &position) == VNA_OK,
                 lastError(m_device).constData());
        QCOMPARE(count, Points);
        QVERIFY2(position >= Start && position <= Stop, qPrintable(QString::number(position)));
        for (uint32_t i = 0; i < Points; ++i) {
            // The tolerance is relative: at 2.4 GHz it allows 240 Hz.
            QVERIFY2(std::fabs(x[i] - f.x[i]) <= 1e-7 * f.x[i], qPrintable(QString::number(i)));
            const float fre = f.real[slot][i], fim = f.imag[slot][i];
            // The tolerance is 1e-6 for values up to 1 in size and grows with larger ones, so a
            // tiny sample is not held to a relative error the text could not keep.
            QVERIFY2(std::fabs(re[i] - fre) <= 1e-6f * std::max(1.0f, std::fabs(fre)) &&
                         std::fabs(im[i] - fim) <= 1e-6f * std::max(1.0f, std::fabs(fim)),
                     qPrintable(QString("slot %1 point %2: %3%4i vs %5%6i")
                                    .arg(slot)
                                    .arg(i)
                                    .arg(re[i])
                                    .arg(im[i], 0, 'g', -1, QLatin1Char('+'))
                                    .arg(fre)
                                    .arg(fim)));
        }
    }
}

// Sweeps the level at a fixed frequency and compares the gain at both ends of the sweep, then
// checks that the frequency export refuses this kind of trace.
void SweepInstrumentTest::compressesInPowerSweep()
{
    QCOMPARE(vna_stop(m_device), VNA_OK);
    // The wanted range of -30 to 10 dBm is narrowed to what the instrument allows. With limits of
    // -40 and 10 dBm it stays as it is, and 41 points make steps of 1 dB.
    const double low = std::max(-30.0, m_limits.min_power_dbm);
    const double high = std::min(10.0, m_limits.max_power_dbm);
    QVERIFY2(high - low >= 10.0, "the instrument's power range is too narrow for this test");
    QCOMPARE(vna_configure_powerscan(m_device, 2.4e9, low, high, 41, 1000, 0, 1, VNA_SPARAM_S21), VNA_OK);
    double cw = 0, start = 0, stop = 0;
    uint32_t points = 0;
    uint8_t mask = 0;
    // The three values not needed here are passed as null, and the query must still succeed.
    QCOMPARE(vna_query_powerscan(m_device, &cw, &start, &stop, &points, nullptr, nullptr, nullptr, &mask),
             VNA_OK);
    QCOMPARE(cw, 2.4e9);
    QCOMPARE(start, low);
    QCOMPARE(stop, high);
    QCOMPARE(points, 41u);
    QCOMPARE(int(mask), int(VNA_SPARAM_S21));
    QCOMPARE(vna_get_sweepmode(m_device), VNA_SWEEPMODE_POWER);
    QCOMPARE(vna_set_singlesweep(m_device, true), VNA_OK);
    QCOMPARE(vna_start(m_device), VNA_OK);
    QVERIFY(waitUntilStopped());

    const float *power = nullptr;
    const float *re = nullptr, *im = nullptr;
    uint32_t count = 0;
    double position = NAN;
    QVERIFY2(vna_get_pow_data(m_device, VNA_SPARAM_S21, &power, &re, &im, &count, &position) == VNA_OK,
             lastError(m_device).constData());
    QCOMPARE(count, 41u);
    QCOMPARE(double(power[0]), low);
    QVERIFY(std::isfinite(position));
    // A compressing transmission: the gain at the top of the sweep is clearly below the bottom's.
    const double gainLow = db(re[0], im[0]);
    // Index 40 is the last of the 41 points, the one at the highest level.
    const double gainHigh = db(re[40], im[40]);
    QVERIFY2(gainHigh < gainLow - 1.0,
             qPrintable(
                 QString("%1 dB at %2 dBm, %3 dB at %4 dBm").arg(gainLow).arg(low).arg(gainHigh).arg(high)));
    // Text traces of a power sweep are refused by the frequency export.
    const double *x = nullptr;
    QCOMPARE(vna_get_freq_data(m_device, VNA_SPARAM_S21, &x, &re, &im, &count, nullptr), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("not working on frequency sweep mode."));
}

void SweepInstrumentTest::readsReferenceAndHealth()
{
    QCOMPARE(vna_set_pll_settling_delay_us(m_device, 10), VNA_OK);
    uint32_t us = 0;
    QCOMPARE(vna_get_pll_settling_delay_us(m_device, &us), VNA_OK);
    QCOMPARE(us, 10u);

    const vna_reference_config automatic{2, 10};
    QVERIFY2(vna_set_reference_config(m_device, &automatic) == VNA_OK, lastError(m_device).constData());
    // Both start values are ones the checks below refuse, so a read-back that writes nothing is
    // noticed.
    vna_reference_config seen{9, -1};
    QCOMPARE(vna_get_reference_config(m_device, &seen), VNA_OK);
    // Automatic, requested as 2, reads back as the input actually in use, 0 or 1, and never as 2.
    QVERIFY(seen.input_mode <= 1);
    QCOMPARE(seen.output_mhz, 10);
    const vna_reference_config internal{0, 0};
    QVERIFY2(vna_set_reference_config(m_device, &internal) == VNA_OK, lastError(m_device).constData());
    QCOMPARE(vna_get_reference_config(m_device, &seen), VNA_OK);
    QCOMPARE(seen.input_mode, 0u);
    QCOMPARE(seen.output_mhz, 0);

    vna_device_status status{};
    QVERIFY2(vna_query_device_status(m_device, &status) == VNA_OK, lastError(m_device).constData());
    // The valid flags come first, because the readings below count only when their group is marked
    // valid.
    QCOMPARE(int(status.temperatures_valid), 1);
    QCOMPARE(int(status.supply_valid), 1);
    QVERIFY(status.temperature[2] > 0 && status.temperature[2] < 100);
    QVERIFY(status.supply[0] > 0.0 && status.supply[1] > 0.0);

    vna_trace_display_subscription subscription{};
    QVERIFY2(vna_create_trace_display_subscription(m_device, &subscription) == VNA_OK,
             lastError(m_device).constData());
    QVERIFY(subscription.subscription_id != 0);
    QVERIFY(subscription.port != 0);
    QVERIFY(subscription.token[0] != '\0');
}

void SweepInstrumentTest::followsReferenceLoss()
{
    // Shortens the pause between read-backs, so the verification that must time out below does so
    // quickly. cleanup() puts the default back.
    halyard::referenceVerifyIntervalMs() = 5;
    // Hardware that takes a few read-backs to switch is waited for.
    QVERIFY(control("SET reference.settlereads 3"));
    const vna_reference_config external{1, 100};
    QVERIFY2(vna_set_reference_config(m_device, &external) == VNA_OK, lastError(m_device).constData());
    vna_reference_config seen{9, -1};
    QCOMPARE(vna_get_reference_config(m_device, &seen), VNA_OK);
    QCOMPARE(seen.input_mode, 1u);
    QCOMPARE(seen.output_mhz, 100);

    // Without an external reference, automatic falls back to internal and still counts as set;
    // asking for external explicitly times out after its read-backs.
    QVERIFY(control("SET reference.settlereads 0"));
    QVERIFY(control("SET reference.lost TRUE"));
    QCOMPARE(vna_get_reference_config(m_device, &seen), VNA_OK);
    QCOMPARE(seen.input_mode, 0u);
    const vna_reference_config automatic{2, 100};
    QVERIFY2(vna_set_reference_config(m_device, &automatic) == VNA_OK, lastError(m_device).constData());
    QCOMPARE(vna_set_reference_config(m_device, &external), VNA_ERROR);
    QCOMPARE(lastError(m_device), QByteArray("reference configuration verification timed out"));
    // A setting that cannot be verified is an error of that call alone, and the connection stays
    // usable.
    QVERIFY(vna_is_session_open(m_device));
}

void SweepInstrumentTest::refusesSpoiledFrames_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QByteArray>("error");
    // Tells whether the reply was still framed correctly. If so, a bad frame is rejected and the
    // next query works; if not, the session ends.
    QTest::addColumn<bool>("sessionSurvives");
    const QByteArray invalid("invalid VTF1 trace frame: ");
    QTest::newRow("wrong CRC") << QByteArray("CRC") << invalid + "TraceFrame CRC mismatch" << true;
    QTest::newRow("terminal without complete")
        << QByteArray("FLAGS") << invalid + "invalid TraceFrame point count or trace mask" << true;
    QTest::newRow("non-finite sample") << QByteArray("NAN") << invalid + "invalid TraceFrame" << true;
    QTest::newRow("truncated frame") << QByteArray("TRUNCATE")
                                     << invalid + "TraceFrame payload length mismatch" << true;
    QTest::newRow("no data") << QByteArray("NODATA")
                             << QByteArray("no complete VTF1 trace frame is available") << true;
    QTest::newRow("too large") << QByteArray("TOOLARGE")
                               << QByteArray(
                                      "VTF1 snapshot exceeds the SCPI payload limit; use the data channel")
                               << true;
    // The announced bytes never come, so the end of this reply cannot be found and the session is
    // given up.
    QTest::newRow("block shorter than announced")
        << QByteArray("SHORTBLOCK") << QByteArray("SCPI response timed out; VISA session invalidated")
        << false;
}

// Spoils a single frame reply, checks the error and the emptied record, then asks again to show
// that the session recovers where it should.
void SweepInstrumentTest::refusesSpoiledFrames()
{
    QFETCH(QByteArray, fault);
    QFETCH(QByteArray, error);
    QFETCH(bool, sessionSurvives);
    QVERIFY(runShortSweep());
    QVERIFY(control("SET frame.fault " + fault));
    QVERIFY(control("SET frame.fault.count 1"));
    FrameHolder spoiled;
    // Fills the record with junk, so the null pointers and zero count checked below prove that a
    // failing query resets it. The holder's release depends on that too.
    std::memset(&spoiled.frame, 0x5A, sizeof spoiled.frame);
    QCOMPARE(vna_query_trace_frame(m_device, &spoiled.frame), VNA_ERROR);
    QVERIFY2(lastError(m_device).startsWith(error), lastError(m_device).constData());
    QVERIFY(!spoiled.frame.x && !spoiled.frame.real[0] && spoiled.frame.point_count == 0);
    QCOMPARE(vna_is_session_open(m_device), sessionSurvives);
    if (!sessionSurvives)
        return;
    // Only that reply was spoiled: the next one is the intact frame.
    FrameHolder intact;
    QVERIFY2(vna_query_trace_frame(m_device, &intact.frame) == VNA_OK, lastError(m_device).constData());
    QCOMPARE(intact.frame.point_count, 51u);
    QCOMPARE(intact.frame.trace_mask, 5u);
}

// Runs on a QCoreApplication, which gives qWait() its event loop without needing a display.
QTEST_GUILESS_MAIN(SweepInstrumentTest)
#include "tst_sweepinstrument.moc"
