/*
 * Checks how TraceManager takes in TDR results and what buildTdrCsv writes for them. Tests that
 * need a manager make their own, enable TDR on a live trace, let confirm() put a valid
 * configuration in place and then offer results from matching(), which copies that configuration's
 * identity. The order matters: a result offered before confirm() is refused. result() supplies the
 * sample columns for both the manager tests and the plain CSV and distance tests.
 */
#include "traces/tdrcsv.h"
#include "tracetestsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>

using namespace TraceTest;
using TM = TraceManager;

namespace {

// Makes impulse, step and impedance differ by row, so a shifted row or swapped column shows: row 2
// holds 0.3, 0.02 and 52. With 0 rows the columns stay empty, which is enough where only the
// spacing and the source count.
TdrResult result(const QString &source, int rows)
{
    TdrResult r;
    r.valid = true;
    r.hasSamples = true;
    r.status = QStringLiteral("READY");
    r.source = source;
    r.mode = QStringLiteral("LOWPASS");
    r.configuration.source = source;
    r.configuration.velocityFactor = 1.0;
    r.dtS = 1e-9;
    r.fftPointCount = rows;
    for (int i = 0; i < rows; ++i) {
        r.impulseReal.append(0.1 * (i + 1));
        r.impulseImag.append(0.0);
        r.step.append(0.01 * i);
        r.impedance.append(50.0 + i);
        r.quality.append(0);
    }
    return r;
}

// A configuration the server confirmed for the trace's source, so results can be accepted.
void confirm(TM &m, int id, quint64 revision = 3)
{
    // Starts from a copy of the trace's present configuration, so its source and velocity factor
    // survive. The trace must exist, as the result of findTrace is dereferenced unchecked.
    TdrConfiguration c = m.findTrace(id)->tdr;
    c.enabled = true;
    c.valid = true;
    c.configRevision = revision;
    c.deviceSessionId = 7;
    m.applyTdrConfiguration(id, c);
}

// Reads revision, session and connection generation from the trace at the moment of the call, so
// the result fits whatever configuration is current then. The caller picks the sequence number,
// which lets a test offer repeats.
TdrResult matching(const TM &m, int id, quint64 sequence, int rows = 4)
{
    const TdrConfiguration &c = m.findTrace(id)->tdr;
    TdrResult r = result(c.source, rows);
    r.configuration = c;
    r.configRevision = c.configRevision;
    r.deviceSessionId = c.deviceSessionId;
    r.connectionGeneration = c.connectionGeneration;
    r.resultSequence = sequence;
    return r;
}

} // namespace

class TdrTracesTest : public QObject
{
    Q_OBJECT

private slots:
    void sampleDistance_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<double>("velocityFactor");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("metres");
        QTest::newRow("origin") << "S11" << 0.76 << 0 << 0.0;
        QTest::newRow("transmission") << "S21" << 1.0 << 1 << 0.299792458;
        // A reflected signal travels there and back, so the distance is half the one-way path: 1
        // ns gives 0.2998 m for S21 but 0.1499 m for S11.
        QTest::newRow("reflection") << "S11" << 1.0 << 1 << 0.149896229;
        QTest::newRow("reflection, slow cable") << "S22" << 0.5 << 10 << 10e-9 * 299792458 * 0.5 / 2;
        // The source name is matched with its case: "s11" gets the undivided one-way distance, and
        // tdrSources() does not list it.
        QTest::newRow("lower case is no reflection") << "s11" << 1.0 << 1 << 0.299792458;
    }

    void sampleDistance()
    {
        QFETCH(QString, source);
        QFETCH(double, velocityFactor);
        QFETCH(int, index);
        QFETCH(double, metres);
        TdrResult r = result(source, 0);
        r.configuration.velocityFactor = velocityFactor;
        QVERIFY(std::abs(tdrSampleDistance(r, index) - metres) < 1e-12);
        QCOMPARE(tdrSources().contains(source), source != QLatin1String("s11"));
    }

    void csvDocument()
    {
        TdrResult r = result(QStringLiteral("S21"), 3);
        // Step and quality end one entry before the other columns. The third row must still be
        // written; it ends in null,52,4.
        r.step.removeLast();
        r.quality.removeLast();
        // JSON-style null stands for a value that is not finite, while the zero impedance in row 0
        // is an ordinary value and stays 0.
        r.impedance[1] = std::numeric_limits<double>::infinity();
        r.impedance[0] = 0.0;
        // A JSON number read as a double cannot hold 2^64 - 1 exactly, so the identifiers are
        // expected as strings.
        r.physicalSweepId = std::numeric_limits<quint64>::max();
        r.raw.insert(QStringLiteral("samples"), QJsonArray());
        r.raw.insert(QStringLiteral("schema_version"), 2);
        r.configuration.raw.insert(QStringLiteral("samples"), 1);
        r.configuration.raw.insert(QStringLiteral("window"), QStringLiteral("HANN"));
        const QByteArray doc = buildTdrCsv(r);
        QVERIFY(!doc.contains('\r'));
        const QList<QByteArray> lines = doc.split('\n');
        // Three heading lines, three rows and the empty piece that split() yields after the final
        // newline.
        QCOMPARE(lines.size(), 3 + 3 + 1);
        QCOMPARE(lines.at(0), QByteArray("# Lumetra.TDR.CSV.v1"));
        QVERIFY(lines.at(1).startsWith("# {"));
        const QJsonObject meta = QJsonDocument::fromJson(lines.at(1).mid(2)).object();
        QVERIFY(!meta.contains(QStringLiteral("samples")));
        QCOMPARE(meta.value(QStringLiteral("schema_version")).toInt(), 2);
        QCOMPARE(meta.value(QStringLiteral("schema")).toString(), QStringLiteral("Lumetra.TDR.CSV.v1"));
        QCOMPARE(meta.value(QStringLiteral("physical_sweep_id")).toString(),
                 QStringLiteral("18446744073709551615"));
        QCOMPARE(meta.value(QStringLiteral("config_revision")).toString(), QStringLiteral("0"));
        QVERIFY(!meta.value(QStringLiteral("configuration")).toObject().contains(QStringLiteral("samples")));
        QCOMPARE(lines.at(2),
                 QByteArray("time_s,distance_m,impulse_real,impulse_imag,step,impedance_ohm,quality_bits"));
        QCOMPARE(lines.at(3), QByteArray("0,0,0.10000000000000001,0,0,0,0"));
        QCOMPARE(lines.at(4), QByteArray("1.0000000000000001e-09,0.29979245800000004,0.20000000000000001,0,"
                                         "0.01,null,0"));
        QVERIFY(lines.at(5).endsWith(",null,52,4"));
        QVERIFY(buildTdrCsv(TdrResult()).endsWith("quality_bits\n"));
    }

    void switchingRestoresTheOrdinaryDisplay()
    {
        TM m;
        const int id = addLive(m, SParam::S21, TM::FormatPhaseDeg);
        QVERIFY(m.setScale(id, 20.0));
        QVERIFY(m.setRefPosDiv(id, 3.0));
        QSignalSpy intent(&m, &TM::traceTdrIntentChanged);
        QVERIFY(m.setTraceTdrEnabled(id, true, true));
        QCOMPARE(intent.count(), 1);
        QCOMPARE(m.traceFormat(id), TM::FormatTdrStep);
        // Switching on replaces the phase trace's scale of 20 and reference position of 3 with
        // values that suit the step display; switching off must bring the earlier ones back.
        QCOMPARE(m.refLevel(id), 0.0);
        QCOMPARE(m.scale(id), 0.2);
        QCOMPARE(m.refPosDiv(id), 5.0);
        QVERIFY(m.timeDomainView());
        QCOMPARE(m.findTrace(id)->tdr.source, QStringLiteral("S21"));
        QVERIFY(!m.setTraceDisplayFormat(id, TM::FormatTdrImpedance)); // not a reflection
        QVERIFY(!m.setTraceDisplayFormat(id, TM::FormatMagnitudeDb));
        QVERIFY(m.setTraceTdrEnabled(id, false, true));
        QCOMPARE(m.traceFormat(id), TM::FormatPhaseDeg);
        QCOMPARE(m.scale(id), 20.0);
        QCOMPARE(m.refPosDiv(id), 3.0);
        QVERIFY(!m.timeDomainView());
    }

    void resultsAreAcceptedInSequence()
    {
        TM m;
        const int id = addLive(m, SParam::S11);
        QVERIFY(m.setTraceTdrEnabled(id, true, false));
        QVERIFY(!m.applyTdrResult(id, matching(m, id, 1))); // configuration not confirmed yet
        confirm(m, id);
        QVERIFY(m.applyTdrResult(id, matching(m, id, 5)));
        const quint64 revision = m.traceDataRevision(id);
        QVERIFY(!m.applyTdrResult(id, matching(m, id, 5)));
        // Sequence 6 is new, but revision 2 is not the confirmed 3, so it is refused. The refusal
        // must not use the number up: the next call offers 6 again and is taken.
        TdrResult stale = matching(m, id, 6);
        stale.configRevision = 2;
        QVERIFY(!m.applyTdrResult(id, stale));
        QVERIFY(m.applyTdrResult(id, matching(m, id, 6, 8)));
        QVERIFY(m.traceDataRevision(id) > revision);
        const TraceSamples *s = m.traceData(id);
        QCOMPARE(s->x.size(), 8);
        // The spacing follows the trace's velocity factor of 0.76: 2 ns * c * 0.76 / 2 is about
        // 0.228 m.
        QVERIFY(std::abs(s->x.at(2) - 2e-9 * 299792458 * 0.76 / 2) < 1e-12);
        m.setTdrTimeAxis(true);
        QCOMPARE(m.traceData(id)->x.at(2), 2e-9);

        TdrResult hidden = matching(m, id, 7);
        // The flag hides one point of the step display, which then reads NaN; the impulse display
        // of the same result still shows 0.2 there.
        hidden.quality[1] = TdrQuality::StepHidden;
        QVERIFY(m.applyTdrResult(id, hidden));
        QVector<double> values;
        QVERIFY(m.displayValues(id, values));
        QVERIFY(std::isnan(values.at(1)));
        QCOMPARE(values.at(2), 0.02);
        QVERIFY(m.setTraceDisplayFormat(id, TM::FormatTdrImpulseLinear));
        QVERIFY(m.displayValues(id, values));
        QCOMPARE(values.at(1), 0.2);

        // Clearing the live data drops the result: the transform belonged to the old sweep.
        m.clearLiveData();
        QVERIFY(!m.tdrResult(id));
        QVERIFY(!m.displayValues(id, values));
    }

    void tdrTraceExportsTheTdrDocument()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TM m;
        const int id = addLive(m, SParam::S11);
        QVERIFY(m.setTraceTdrEnabled(id, true, false));
        const QString file = dir.filePath("tdr.csv");
        // With TDR on but no result accepted yet, the export fails instead of falling back to the
        // frequency data.
        QVERIFY(!m.exportTraceCsv(id, file, QStringLiteral("Frequency")));
        confirm(m, id);
        const TdrResult r = matching(m, id, 1);
        QVERIFY(m.applyTdrResult(id, r));
        QVERIFY(m.exportTraceCsv(id, file, QStringLiteral("Frequency")));
        QCOMPARE(readFile(file), buildTdrCsv(*m.tdrResult(id)));
        // And the trace CSV reader refuses it.
        QVERIFY(m.importCsv(file, false).isEmpty());
    }

    void intentValuesAreChecked_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("window");
        QTest::addColumn<double>("velocityFactor");
        QTest::addColumn<bool>("taken");
        QTest::newRow("valid") << "BANDPASS"
                               << "HANN" << 0.66 << true;
        QTest::newRow("zero velocity") << "LOWPASS"
                                       << "HANN" << 0.0 << false;
        QTest::newRow("too fast") << "LOWPASS"
                                  << "HANN" << 1.5 << false;
        QTest::newRow("lower-case window") << "LOWPASS"
                                           << "hann" << 0.7 << false;
        QTest::newRow("unknown mode") << "HIGHPASS"
                                      << "HANN" << 0.7 << false;
    }

    void intentValuesAreChecked()
    {
        QFETCH(QString, mode);
        QFETCH(QString, window);
        QFETCH(double, velocityFactor);
        TM m;
        const int id = addLive(m, SParam::S11);
        m.setTraceTdrState(id, true, false, QString(), false);
        m.setTraceTdrIntent(id, mode, window, velocityFactor);
        // QTEST takes the expected outcome from the row's "taken" column. A refused intent leaves
        // the trace's earlier window, which has to differ from "HANN" for the refused rows to be
        // told apart.
        QTEST(m.findTrace(id)->tdr.window == window, "taken");
    }
};

static TraceTest::Register registerTdr([](int argc, char **argv) {
    TdrTracesTest test;
    return QTest::qExec(&test, argc, argv);
});

#include "tst_tdrtraces.moc"
