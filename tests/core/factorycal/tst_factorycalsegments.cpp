/*
 * Checks the factory calibration segment code with synthetic data, from single traces up to a
 * finished calibration file. Small builders make traces and JSON segments on the nominal frequency
 * plan; three segments merge into one standard's measurement, and eight such measurements are
 * assembled into a document. Table rows then alter one detail of a good input and name the result
 * or the exact error text expected. The builders feed one another, so a change in the shape of a
 * segment reaches the merge, assembly and sweep record tests as well. Segments have to be appended
 * in the order 0, 1, 2, because the accumulator refuses other orders.
 */
#include "factorycal/factorycalibrationsegments.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <functional>

using Trace = FactoryCalibrationMeasurementTrace;
using Traces = QVector<Trace>;
using Kind = FactoryCalibrationStandardKind;
using Mode = FactoryCalibrationCheckMode;

// Qt Test keeps table columns as QVariant, so these types must be registered before addColumn and
// QFETCH can use them.
Q_DECLARE_METATYPE(Traces)
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Mode)

namespace {

// A trace at the given frequencies whose level in dB is the matching entry of levels (the last
// entry repeats), phase 30 degrees.
Trace trace(quint32 parameter, const QVector<double> &frequencies, const QVector<double> &levels)
{
    Trace t;
    t.parameter = parameter;
    for (int i = 0; i < frequencies.size(); ++i) {
        // The level is an amplitude ratio, hence the division by 20: -6 dB gives about 0.501. A
        // level of minus infinity gives magnitude 0, and a NaN level gives NaN in both parts.
        const double magnitude = std::pow(10.0, levels.value(i, levels.last()) / 20.0);
        t.frequencyHz << frequencies.at(i);
        // At 30 degrees both parts carry signal, so a check that looked at the real part alone
        // would read about 1.25 dB too low and the -5.9 dB open row would fail.
        t.real << magnitude * std::cos(M_PI / 6);
        t.imag << magnitude * std::sin(M_PI / 6);
    }
    return t;
}

// Rows rely on these positions: entry 1 lies below 100 MHz and entry 2 above it, so a level list
// such as {-30, -3.5, -30} puts its odd value at 50 MHz.
const QVector<double> Span{1e6, 50e6, 200e6, 3e9};

// One cell of the 2 by 2 matrix that an isolation point holds under "S".
QJsonObject complex(double re, double im)
{
    return QJsonObject{{QStringLiteral("real"), re}, {QStringLiteral("imag"), im}};
}

// One segment of a standard's measurement on the nominal frequencies of the plan.
QJsonObject segment(const QString &type, int port, int index, qint64 timestamp = 1)
{
    QJsonArray points;
    // The point count comes from the plan: 100, 100 and 801 for segments 0, 1 and 2. The index is
    // used as a subscript without a check, so callers must stay within 0 to 2.
    const int count = int(factoryCalibrationSegmentPlan()[size_t(index)].points);
    for (int i = 0; i < count; ++i) {
        QJsonObject point{{QStringLiteral("frequency"), factoryCalibrationNominalFrequency(index, i)}};
        if (type == QLatin1String("Through")) {
            // m11 and m22 differ so that a mix-up of the two reflections shows. m12 and m21 are
            // equal here, which is why tracesOfMeasurements needs a second input to tell them
            // apart.
            point.insert(QStringLiteral("Sparam"), QJsonObject{{"m11_real", 0.01},
                                                               {"m11_imag", 0.0},
                                                               {"m12_real", 0.9},
                                                               {"m12_imag", 0.1},
                                                               {"m21_real", 0.9},
                                                               {"m21_imag", 0.1},
                                                               {"m22_real", 0.02},
                                                               {"m22_imag", 0.0}});
        } else if (type == QLatin1String("Isolation")) {
            point.insert(QStringLiteral("S"), QJsonArray{QJsonArray{complex(1, 0), complex(1e-4, 0)},
                                                         QJsonArray{complex(1e-4, 0), complex(1, 0)}});
        } else {
            // With 0.05 as imaginary part, a load comes to about -25.8 dB and an open or short to
            // about -0.4 dB, levels that suit their kinds in the level check.
            point.insert(QStringLiteral("real"), type == QLatin1String("Load") ? 0.01 : 0.95);
            point.insert(QStringLiteral("imag"), 0.05);
        }
        points.append(point);
    }
    QJsonObject data{{QStringLiteral("points"), points}, {QStringLiteral("timestamp"), timestamp}};
    // The port argument counts only for the one-port standards. A through names its two ports
    // itself and an isolation names none, so callers pass 0 for both.
    if (type == QLatin1String("Through")) {
        data.insert(QStringLiteral("port1"), 1);
        data.insert(QStringLiteral("port2"), 2);
    } else if (type != QLatin1String("Isolation")) {
        data.insert(QStringLiteral("port"), port);
    }
    return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}};
}

QJsonObject withSegmentPoints(QJsonObject measurement, const std::function<void(QJsonArray &)> &edit)
{
    // Qt's JSON accessors return copies, so the edited array has to be put back into data and data
    // into the measurement, or the edit would be lost. The measurement comes in by value, which
    // leaves the caller's object as it was.
    QJsonObject data = measurement.value(QStringLiteral("data")).toObject();
    QJsonArray points = data.value(QStringLiteral("points")).toArray();
    edit(points);
    data.insert(QStringLiteral("points"), points);
    measurement.insert(QStringLiteral("data"), data);
    return measurement;
}

QJsonObject editPoint(const QJsonObject &measurement, int index, const QString &key, const QJsonValue &value)
{
    return withSegmentPoints(measurement, [&](QJsonArray &points) {
        QJsonObject point = points.at(index).toObject();
        // Insert replaces the whole value under the key. Giving "Sparam" a smaller object
        // therefore also removes the members it leaves out, which the rows with missing values
        // use.
        point.insert(key, value);
        points.replace(index, point);
    });
}

QJsonObject merged(const QString &type, int port)
{
    // Timestamps run 1, 2, 3 over the segments, so a test can tell which segment's value the
    // merged measurement kept.
    FactoryCalibrationSegmentAccumulator accumulator;
    for (int s = 0; s < 3; ++s) {
        QString error;
        if (!appendFactoryCalibrationSegment(accumulator, segment(type, port, s, s + 1), s, &error))
            qFatal("merge failed: %s", qPrintable(error));
    }
    return accumulator.measurement;
}

QVector<QJsonObject> eightStandards()
{
    // Tests address these by position: 3 is the open on port 2, 5 the load on port 2, 6 the
    // through and 7 the isolation. Keep the order when changing the list.
    return {merged("Open", 1),  merged("Short", 1), merged("Load", 1),    merged("Open", 2),
            merged("Short", 2), merged("Load", 2),  merged("Through", 0), merged("Isolation", 0)};
}

QJsonObject probeTemplate()
{
    // Metadata that assembly accepts. The three members about grid support and the measurement
    // operation must be gone from the result, while serverOwn stands for a member that has to be
    // carried over unchanged.
    return QJsonObject{{QStringLiteral("format"), 3},
                       {QStringLiteral("supportsExplicitFrequencyGrid"), true},
                       {QStringLiteral("measurementOperationId"), QStringLiteral("12")},
                       {QStringLiteral("measurementCompleted"), true},
                       {QStringLiteral("calkit"), QJsonObject{{QStringLiteral("standards"), QJsonArray()}}},
                       {QStringLiteral("serverOwn"), 7},
                       {QStringLiteral("measurements"), QJsonArray()}};
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot whose name ends in _data fills
// the table for the test of the same name. That test then runs once per row.
class FactoryCalSegmentsTest : public QObject
{
    Q_OBJECT

private slots:
    void planCoversTheGrid();
    void levelCheck_data();
    void levelCheck();
    void tracesOfMeasurements();
    void standardKeys_data();
    void standardKeys();
    void appendSegment_data();
    void appendSegment();
    void mergeKeepsOrderAndLatestFields();
    void assembleDocument_data();
    void assembleDocument();
    void segmentedSweepRecord();
    void progress_data();
    void progress();
};

void FactoryCalSegmentsTest::planCoversTheGrid()
{
    // The index runs on across segments, so a gap or a repeated point at a seam shows at once.
    // Segment 1, point 0 must be grid point 100: 100000 + 5999900 * 100 = 600090000 Hz.
    int index = 0;
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < int(factoryCalibrationSegmentPlan()[size_t(s)].points); ++i, ++index) {
            const double grid = 100000.0 + 5999900.0 * index;
            QVERIFY2(std::fabs(factoryCalibrationNominalFrequency(s, i) - grid) < 1e-3,
                     qPrintable(QStringLiteral("segment %1 point %2").arg(s).arg(i)));
        }
    }
    QCOMPARE(index, 1001);
    // Segment 0 ends at point 99 and the last segment is 2. A point or segment past the end yields
    // NaN rather than a frequency that looks usable.
    QVERIFY(std::isnan(factoryCalibrationNominalFrequency(0, 100)));
    QVERIFY(std::isnan(factoryCalibrationNominalFrequency(3, 0)));
}

void FactoryCalSegmentsTest::levelCheck_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("port");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<Traces>("traces");
    QTest::addColumn<bool>("passes");

    // Low transmission traces for the live load rows, where leakage between the ports is judged as
    // well.
    const Trace s21Low = trace(1, Span, {-60});
    const Trace s12Low = trace(2, Span, {-60});
    // The first three rows show that a load's limit depends on frequency: -5 dB passes at 50 MHz
    // but not at 200 MHz, and at 100 MHz itself even -9 dB is refused.
    QTest::newRow("load -5 dB at 50 MHz")
        << Kind::Load << 1 << Mode::Segment << Traces{trace(0, {50e6}, {-5})} << true;
    QTest::newRow("load -5 dB at 200 MHz")
        << Kind::Load << 1 << Mode::Segment << Traces{trace(0, {200e6}, {-5})} << false;
    QTest::newRow("load -9 dB at 100 MHz")
        << Kind::Load << 2 << Mode::Segment << Traces{trace(3, {100e6}, {-9})} << false;
    // The high level sits at one point of four, 200 MHz, and is enough to refuse the whole trace.
    // Together with the next row it places the upper limit between 6.9 and 7 dB.
    QTest::newRow("short +7 dB") << Kind::Short << 1 << Mode::Segment << Traces{trace(0, Span, {0, 0, 7, 0})}
                                 << false;
    QTest::newRow("short +6.9 dB") << Kind::Short << 1 << Mode::Segment
                                   << Traces{trace(0, Span, {0, 0, 6.9, 0})} << true;
    // These two rows place the lower limit of an open between -6 and -5.9 dB.
    QTest::newRow("open -6 dB") << Kind::Open << 2 << Mode::Segment << Traces{trace(3, Span, {-6})} << false;
    QTest::newRow("open -5.9 dB") << Kind::Open << 2 << Mode::Segment << Traces{trace(3, Span, {-5.9})}
                                  << true;
    // The reflection of port 2 is parameter 3, so a good S11 trace does not count as a measurement
    // of port 2.
    QTest::newRow("open on port 2 given S11")
        << Kind::Open << 2 << Mode::Segment << Traces{trace(0, Span, {0})} << false;
    QTest::newRow("open on port 3") << Kind::Open << 3 << Mode::Segment << Traces{trace(0, Span, {0})}
                                    << false;
    // The factory grid's own ends are inside it.
    QTest::newRow("open from 100 kHz to 6 GHz")
        << Kind::Open << 2 << Mode::Segment << Traces{trace(3, {100e3, 3e9, 6e9}, {0})} << true;
    QTest::newRow("open past 6 GHz") << Kind::Open << 2 << Mode::Segment
                                     << Traces{trace(3, {100e3, 6e9 + 1}, {0})} << false;
    // A reading that is no number, no signal at all, or a frequency met twice is no measurement.
    QTest::newRow("open with a level that is no number")
        << Kind::Open << 2 << Mode::Segment << Traces{trace(3, Span, {0, std::nan("")})} << false;
    // A level of minus infinity becomes magnitude 0 in trace(), which has no finite value in dB.
    QTest::newRow("open with no signal at one point")
        << Kind::Open << 2 << Mode::Segment << Traces{trace(3, Span, {0, -HUGE_VAL, 0})} << false;
    QTest::newRow("open with a frequency twice")
        << Kind::Open << 2 << Mode::Segment << Traces{trace(3, {1e6, 50e6, 50e6, 3e9}, {0})} << false;

    const Trace thruS11 = trace(0, Span, {-30});
    const Trace thruS22 = trace(3, Span, {-30});
    // A through needs all four parameters. Its port is given as 0 because it belongs to both
    // ports.
    QTest::newRow("through") << Kind::Through << 0 << Mode::Segment
                             << Traces{thruS11, trace(1, Span, {-0.5}), trace(2, Span, {-0.5}), thruS22}
                             << true;
    // Just beyond -4 dB at 50 MHz alone. S21 and S12 each have a failing row, this one for too low
    // a level and the next for too high a one.
    QTest::newRow("through S21 at -4.0001 dB")
        << Kind::Through << 0 << Mode::Segment
        << Traces{thruS11, trace(1, Span, {-1, -4.0001, -1}), trace(2, Span, {-0.5}), thruS22} << false;
    QTest::newRow("through S12 +4 dB")
        << Kind::Through << 0 << Mode::Segment
        << Traces{thruS11, trace(1, Span, {0}), trace(2, Span, {4}), thruS22} << false;
    // Reflection of a through is judged by frequency too: -3.5 dB is accepted at 50 MHz and, in
    // the next row, refused at 200 MHz.
    QTest::newRow("through S11 -3.5 dB at 50 MHz")
        << Kind::Through << 0 << Mode::Segment
        << Traces{trace(0, Span, {-30, -3.5, -30}), trace(1, Span, {0}), trace(2, Span, {0}), thruS22}
        << true;
    QTest::newRow("through S22 -3.5 dB at 200 MHz")
        << Kind::Through << 0 << Mode::Segment
        << Traces{thruS11, trace(1, Span, {0}), trace(2, Span, {0}), trace(3, Span, {-30, -30, -3.5, -30})}
        << false;
    QTest::newRow("through without S12")
        << Kind::Through << 0 << Mode::Segment << Traces{thruS11, trace(1, Span, {0}), thruS22} << false;
    // Both grids have four points and differ by 1 Hz at the last, so comparing lengths would not
    // be enough; the frequencies themselves must agree.
    QTest::newRow("through S21 on another grid")
        << Kind::Through << 0 << Mode::Segment
        << Traces{thruS11, trace(1, {1e6, 50e6, 200e6, 3e9 + 1}, {0}), trace(2, Span, {0}), thruS22} << false;

    const Trace loadS11 = trace(0, Span, {-30});
    // Live mode also wants S21 and S12 present and low for a load. At -60 dB they pass; at -49 dB
    // the load is refused live but accepted in segment mode, as the next two rows show.
    QTest::newRow("live load") << Kind::Load << 1 << Mode::Live << Traces{loadS11, s21Low, s12Low} << true;
    QTest::newRow("live load S21 -49 dB")
        << Kind::Load << 1 << Mode::Live << Traces{loadS11, trace(1, Span, {-49}), s12Low} << false;
    QTest::newRow("segment load S21 -49 dB")
        << Kind::Load << 1 << Mode::Segment << Traces{loadS11, trace(1, Span, {-49}), s12Low} << true;
    QTest::newRow("live load without S12")
        << Kind::Load << 1 << Mode::Live << Traces{loadS11, s21Low} << false;
    // S12 lacks the 3 GHz point, so it does not cover the grid of the reflection it is judged
    // with.
    QTest::newRow("live load S12 on fewer points")
        << Kind::Load << 1 << Mode::Live << Traces{loadS11, s21Low, trace(2, {1e6, 50e6, 200e6}, {-60})}
        << false;

    QTest::newRow("first frequency 99999 Hz")
        << Kind::Open << 1 << Mode::Segment << Traces{trace(0, {99999, 1e6}, {0})} << false;
    QTest::newRow("first frequency 100000 Hz")
        << Kind::Open << 1 << Mode::Segment << Traces{trace(0, {100000, 1e6}, {0})} << true;
    QTest::newRow("last frequency above 6 GHz")
        << Kind::Open << 1 << Mode::Segment << Traces{trace(0, {1e6, 6e9 + 1}, {0})} << false;
    QTest::newRow("frequencies repeat")
        << Kind::Open << 1 << Mode::Segment << Traces{trace(0, {1e6, 1e6, 2e6}, {0})} << false;
    // The same parameter twice is refused even though both traces would pass alone, since it would
    // be unclear which one is the measurement.
    QTest::newRow("two S11 traces") << Kind::Open << 1 << Mode::Segment
                                    << Traces{trace(0, Span, {0}), trace(0, Span, {0})} << false;
    QTest::newRow("no points") << Kind::Open << 1 << Mode::Segment << Traces{trace(0, {}, {0})} << false;

    // Written into the arrays directly, so one point is zero in both parts while its neighbours
    // stay at 0 dB.
    Trace zero = trace(0, Span, {0});
    zero.real[1] = 0.0;
    zero.imag[1] = 0.0;
    QTest::newRow("zero magnitude") << Kind::Open << 1 << Mode::Segment << Traces{zero} << false;
    Trace nan = trace(0, Span, {0});
    // Only the imaginary part is NaN here. The NaN level row above spoils both parts, so this one
    // shows that a single bad part is enough.
    nan.imag[2] = std::nan("");
    QTest::newRow("NaN value") << Kind::Open << 1 << Mode::Segment << Traces{nan} << false;
    Trace shortImag = trace(0, Span, {0});
    // Four frequencies and real parts but three imaginary parts. The lengths have to be compared
    // before the arrays are read by a shared index.
    shortImag.imag.removeLast();
    QTest::newRow("short imaginary array") << Kind::Open << 1 << Mode::Segment << Traces{shortImag} << false;
}

void FactoryCalSegmentsTest::levelCheck()
{
    // QFETCH looks a column up by the variable's name and type, so both must match the addColumn
    // calls.
    QFETCH(Kind, kind);
    QFETCH(int, port);
    QFETCH(Mode, mode);
    QFETCH(Traces, traces);
    QFETCH(bool, passes);
    QCOMPARE(checkStandardTraces(kind, port, mode, traces), passes);
}

void FactoryCalSegmentsTest::tracesOfMeasurements()
{
    const Traces through = measurementTraces(segment("Through", 0, 0));
    QCOMPARE(through.size(), 4);
    const QVector<quint32> order{0, 1, 2, 3};
    const QVector<double> reals{0.01, 0.9, 0.9, 0.02};
    // The result has a fixed order, parameters 0 to 3, and each trace must have the 100 points of
    // segment 0.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(through.at(i).parameter, order.at(i));
        QCOMPARE(through.at(i).frequencyHz.size(), 100);
        QCOMPARE(through.at(i).real.first(), reals.at(i));
    }
    // m21 becomes S21 (parameter 1), m12 S12 (parameter 2).
    QJsonObject swapped = editPoint(segment("Through", 0, 0), 0, QStringLiteral("Sparam"),
                                    QJsonObject{{"m11_real", 0.0},
                                                {"m11_imag", 0.0},
                                                {"m12_real", 0.3},
                                                {"m12_imag", 0.0},
                                                {"m21_real", 0.7},
                                                {"m21_imag", 0.0},
                                                {"m22_real", 0.0},
                                                {"m22_imag", 0.0}});
    // Different values for m21 and m12 tell the two directions apart: 0.7 must land in S21 and 0.3
    // in S12.
    QCOMPARE(measurementTraces(swapped).at(1).real.first(), 0.7);
    QCOMPARE(measurementTraces(swapped).at(2).real.first(), 0.3);

    // A one-port measurement gives one trace, with parameter 3 for port 2. Its frequencies come
    // from the points, so segment 1 begins at 600090000 Hz.
    const Traces port2 = measurementTraces(segment("Short", 2, 1));
    QCOMPARE(port2.size(), 1);
    QCOMPARE(port2.first().parameter, 3u);
    QCOMPARE(port2.first().frequencyHz.first(), 600090000.0);

    // An isolation, or a port other than 1 and 2, gives an empty list rather than traces under a
    // wrong parameter.
    QVERIFY(measurementTraces(segment("Isolation", 0, 0)).isEmpty());
    QVERIFY(measurementTraces(segment("Open", 3, 0)).isEmpty());
    // A text where a number belongs reads as NaN, which the level check refuses.
    const Traces text = measurementTraces(editPoint(segment("Open", 1, 0), 5, QStringLiteral("imag"), "0.1"));
    // The bad value keeps its place as point 5, so the arrays stay aligned with the frequencies.
    // The last check passes the same segment unedited, which shows that the text alone causes the
    // refusal.
    QVERIFY(std::isnan(text.first().imag.at(5)));
    QVERIFY(!checkStandardTraces(Kind::Open, 1, Mode::Segment, text));
    QVERIFY(checkStandardTraces(Kind::Open, 1, Mode::Segment, measurementTraces(segment("Open", 1, 0))));
}

void FactoryCalSegmentsTest::standardKeys_data()
{
    QTest::addColumn<QJsonObject>("measurement");
    QTest::addColumn<QString>("key");
    // A key is the type followed by its ports. Two measurements of one standard on one port thus
    // share a key, while port 1 and port 2 stay apart.
    QTest::newRow("open 1") << segment("Open", 1, 0) << "Open:1";
    QTest::newRow("load 2") << segment("Load", 2, 0) << "Load:2";
    QTest::newRow("through") << segment("Through", 0, 0) << "Through:1:2";
    QTest::newRow("isolation") << segment("Isolation", 0, 0) << "Isolation";
    // The port is read here from beside data, where the segments built above keep it inside data.
    // Both forms must give the same kind of key.
    QTest::newRow("ports beside data")
        << QJsonObject{{"type", "Short"}, {"port", 2}, {"data", QJsonObject{{"points", QJsonArray()}}}}
        << "Short:2";
    // A type outside the known standards has no key, and the empty string says so.
    QTest::newRow("line") << QJsonObject{{"type", "Line"}, {"data", QJsonObject()}} << "";
}

void FactoryCalSegmentsTest::standardKeys()
{
    QFETCH(QJsonObject, measurement);
    QFETCH(QString, key);
    QCOMPARE(standardKey(measurement), key);
}

void FactoryCalSegmentsTest::appendSegment_data()
{
    // Each row first appends segmentsBefore good segments of the type, then tries next at the
    // given index. An empty error means that the append must succeed.
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("segmentsBefore");
    QTest::addColumn<QJsonObject>("next");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("error");

    // The messages are compared word for word, so a change of wording in the segment code has to
    // be made here too.
    const QString order = QStringLiteral("Invalid factory calibration segment order or standard.");
    const QString changed = QStringLiteral("The calibration standard changed between segments.");
    const QString incomplete = QStringLiteral("Factory calibration segment is incomplete.");
    const QString invalid =
        QStringLiteral("Factory calibration segment contains invalid frequencies or complex data.");

    QTest::newRow("first segment") << "Open" << 0 << segment("Open", 1, 0) << 0 << "";
    QTest::newRow("segment 1 into nothing") << "Open" << 0 << segment("Open", 1, 1) << 1 << order;
    QTest::newRow("segment 0 twice") << "Open" << 1 << segment("Open", 1, 0) << 0 << order;
    // The accumulator is already full with three segments. The JSON passed is segment 2 because
    // the plan has no segment 3 to build from; the index alone makes it wrong.
    QTest::newRow("segment 3") << "Open" << 3 << segment("Open", 1, 2) << 3 << order;
    // The points are those of a good open, so the unknown type is the sole reason for the refusal.
    QTest::newRow("unknown standard")
        << "Open" << 0 << QJsonObject{{"type", "Line"}, {"data", segment("Open", 1, 0)["data"]}} << 0
        << order;
    // One point short: 800 where the plan asks for 801.
    QTest::newRow("segment 2 of 800 points")
        << "Open" << 2 << withSegmentPoints(segment("Open", 1, 2), [](QJsonArray &p) { p.removeLast(); }) << 2
        << incomplete;
    // With the next row this places the tolerance around a nominal frequency between 0.9 and 1.5
    // Hz. The two rows also go to different sides, one above and one below.
    QTest::newRow("1.5 Hz off nominal")
        << "Open" << 0
        << editPoint(segment("Open", 1, 0), 40, "frequency", factoryCalibrationNominalFrequency(0, 40) + 1.5)
        << 0 << invalid;
    QTest::newRow("0.9 Hz off nominal")
        << "Open" << 0
        << editPoint(segment("Open", 1, 0), 40, "frequency", factoryCalibrationNominalFrequency(0, 40) - 0.9)
        << 0 << "";
    QTest::newRow("frequency as text")
        << "Short" << 0 << editPoint(segment("Short", 1, 0), 3, "frequency", "1e6") << 0 << invalid;
    // The member is taken out altogether, unlike the text value above, and must be refused in the
    // same way.
    QTest::newRow("imag missing") << "Load" << 1
                                  << withSegmentPoints(segment("Load", 1, 1),
                                                       [](QJsonArray &p) {
                                                           QJsonObject point = p.at(7).toObject();
                                                           point.remove("imag");
                                                           p.replace(7, point);
                                                       })
                                  << 1 << invalid;
    // Seven of the eight S-parameter members are present, so finding the first few is not proof of
    // a complete point.
    QTest::newRow("through m22_imag missing") << "Through" << 0
                                              << editPoint(segment("Through", 0, 0), 9, "Sparam",
                                                           QJsonObject{{"m11_real", 0.0},
                                                                       {"m11_imag", 0.0},
                                                                       {"m12_real", 0.9},
                                                                       {"m12_imag", 0.0},
                                                                       {"m21_real", 0.9},
                                                                       {"m21_imag", 0.0},
                                                                       {"m22_real", 0.0}})
                                              << 0 << invalid;
    // The first matrix row has one cell instead of two; the second is complete.
    QTest::newRow("isolation row of one")
        << "Isolation" << 0
        << editPoint(segment("Isolation", 0, 0), 0, "S",
                     QJsonArray{QJsonArray{complex(1, 0)}, QJsonArray{complex(0, 0), complex(1, 0)}})
        << 0 << invalid;
    // A later timestamp is expected between segments and is no change of standard. A different
    // port, a different type or an added member is, as the rows below show.
    QTest::newRow("timestamp differs") << "Open" << 1 << segment("Open", 1, 1, 99) << 1 << "";
    QTest::newRow("port differs") << "Open" << 1 << segment("Open", 2, 1) << 1 << changed;
    QTest::newRow("type differs") << "Open" << 2 << segment("Short", 1, 2) << 2 << changed;
    QJsonObject extra = segment("Open", 1, 1);
    // Added at the top level, beside type and data, so the comparison must cover more than the
    // contents of data.
    extra.insert("standard", "OtherOpen");
    QTest::newRow("extra member") << "Open" << 1 << extra << 1 << changed;
}

void FactoryCalSegmentsTest::appendSegment()
{
    QFETCH(QString, type);
    QFETCH(int, segmentsBefore);
    QFETCH(QJsonObject, next);
    QFETCH(int, index);
    QFETCH(QString, error);

    const int port = type == QLatin1String("Through") || type == QLatin1String("Isolation") ? 0 : 1;
    FactoryCalibrationSegmentAccumulator accumulator;
    for (int s = 0; s < segmentsBefore; ++s)
        QVERIFY(appendFactoryCalibrationSegment(accumulator, segment(type, port, qMin(s, 2)), s));
    // Kept to show that a refused segment leaves the accumulator as it was, so that the right
    // segment can still be appended afterwards.
    const FactoryCalibrationSegmentAccumulator before = accumulator;
    // A preset text makes sure that a refusal really writes its message. After a success the
    // message is not examined.
    QString message = QStringLiteral("untouched");
    const bool ok = appendFactoryCalibrationSegment(accumulator, next, index, &message);
    QCOMPARE(ok, error.isEmpty());
    if (ok) {
        // Success adds exactly one to the count, which is also the index the next segment must
        // have.
        QCOMPARE(accumulator.count, segmentsBefore + 1);
    } else {
        QCOMPARE(message, error);
        QCOMPARE(accumulator.count, before.count);
        QCOMPARE(accumulator.measurement, before.measurement);
    }
}

void FactoryCalSegmentsTest::mergeKeepsOrderAndLatestFields()
{
    const QJsonObject open = merged("Open", 1);
    const QJsonArray points = open["data"].toObject()["points"].toArray();
    QCOMPARE(points.size(), 1001);
    // Strictly rising frequencies over all 1001 points also prove that the seams at points 100 and
    // 200 hold no repeat.
    for (int i = 1; i < points.size(); ++i)
        QVERIFY(points.at(i)["frequency"].toDouble() > points.at(i - 1)["frequency"].toDouble());
    // merged() stamped the segments 1, 2 and 3, so 3 shows that the last one's timestamp was kept.
    QCOMPARE(open["data"].toObject()["timestamp"].toInt(), 3);
    QCOMPARE(open["data"].toObject()["port"].toInt(), 1);

    // The accumulator's last point at or above the next segment's first is an overlap.
    FactoryCalibrationSegmentAccumulator accumulator;
    QVERIFY(appendFactoryCalibrationSegment(accumulator, segment("Open", 1, 0), 0));
    // Point 99 moves from 594090100 Hz to 600090000 Hz, which is exactly where segment 1 begins.
    // Equal frequencies must already count as an overlap. The count is still 1, so the order check
    // does not step in first.
    accumulator.measurement = editPoint(accumulator.measurement, 99, "frequency", 600090000.0);
    QString error;
    QVERIFY(!appendFactoryCalibrationSegment(accumulator, segment("Open", 1, 1), 1, &error));
    QCOMPARE(error, QStringLiteral("Factory calibration segments overlap."));
}

void FactoryCalSegmentsTest::assembleDocument_data()
{
    QTest::addColumn<QJsonObject>("probe");
    QTest::addColumn<QVector<QJsonObject>>("measurements");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("error");

    // Merged once and then copied. The rows below edit their copies, so the good set stays as it
    // is.
    const QVector<QJsonObject> eight = eightStandards();
    QTest::newRow("eight standards") << probeTemplate() << eight << "SIM0001"
                                     << "";
    // The ninth entry repeats the open on port 1, so its key Open:1 occurs twice.
    QTest::newRow("nine standards") << probeTemplate() << (QVector<QJsonObject>(eight) << merged("Open", 1))
                                    << "SIM0001"
                                    << "Factory calibration has a missing, duplicate or unexpected standard.";
    // Positions 0 to 6 are kept, which leaves out the isolation.
    QTest::newRow("seven standards") << probeTemplate() << eight.mid(0, 7) << "SIM0001"
                                     << "Factory calibration requires all eight complete standards.";
    QJsonObject format2 = probeTemplate();
    format2["format"] = 2;
    QTest::newRow("format 2") << format2 << eight << "SIM0001"
                              << "Factory calibration metadata is unavailable.";
    QJsonObject noKit = probeTemplate();
    noKit.remove("calkit");
    QTest::newRow("no kit") << noKit << eight << "SIM0001"
                            << "Factory calibration metadata is unavailable.";
    QTest::newRow("no UID") << probeTemplate() << eight << ""
                            << "Factory calibration metadata is unavailable.";
    // An empty list is reported as missing metadata, not as fewer than eight standards, so that
    // check has to come first.
    QTest::newRow("nothing measured") << probeTemplate() << QVector<QJsonObject>() << "SIM0001"
                                      << "Factory calibration metadata is unavailable.";

    QVector<QJsonObject> shifted = eight;
    const double f500 = factoryCalibrationNominalFrequency(2, 300);
    // Position 500 of the merged list is point 300 of segment 2, after 100 + 100 earlier points. A
    // shift of 0.5 Hz is smaller than the 0.9 Hz an append accepts, yet the grids of the eight
    // standards must agree more closely than that.
    shifted[3] = editPoint(shifted[3], 500, "frequency", f500 + 0.5);
    QTest::newRow("one grid point off") << probeTemplate() << shifted << "SIM0001"
                                        << "Factory calibration measurement grids do not match.";
    QVector<QJsonObject> shortList = eight;
    shortList[5] = withSegmentPoints(shortList[5], [](QJsonArray &p) { p.removeLast(); });
    QTest::newRow("one measurement short") << probeTemplate() << shortList << "SIM0001"
                                           << "Factory calibration measurement grids do not match.";
    QVector<QJsonObject> shortGrid = eight;
    // The loop variable is a reference so that the edits reach the list. All eight lose their last
    // point, so their grids still agree and the count of 1000 is what gets reported.
    for (QJsonObject &m : shortGrid)
        m = withSegmentPoints(m, [](QJsonArray &p) { p.removeLast(); });
    QTest::newRow("1000 points") << probeTemplate() << shortGrid << "SIM0001"
                                 << "Factory calibration must contain exactly 1001 frequency points.";
    QVector<QJsonObject> badValue = eight;
    // Point 150 lies in segment 1, which covers 100 to 199. Its frequency is left alone, so the
    // grids match and the values themselves must be what fails.
    badValue[6] = editPoint(badValue[6], 150, "Sparam", QJsonObject{{"m11_real", 0.0}});
    QTest::newRow("bad value in segment 1")
        << probeTemplate() << badValue << "SIM0001"
        << "Factory calibration segment contains invalid frequencies or complex data.";
}

void FactoryCalSegmentsTest::assembleDocument()
{
    QFETCH(QJsonObject, probe);
    QFETCH(QVector<QJsonObject>, measurements);
    QFETCH(QString, uid);
    QFETCH(QString, error);

    QString message;
    const QJsonObject document = assembleFactoryCalibrationDocument(probe, measurements, uid, &message);
    // A successful row expects an empty text, so this also checks that success writes no message.
    QCOMPARE(message, error);
    // Failure is told by an empty object, so a half-built document must not be returned along with
    // an error.
    QCOMPARE(document.isEmpty(), !error.isEmpty());
    if (!error.isEmpty())
        return;
    QCOMPARE(document["device"].toString(), uid);
    // Neither type nor ports is in the template, so assembly has to add them.
    QCOMPARE(document["type"].toString(), QStringLiteral("None"));
    QCOMPARE(document["ports"].toArray(), QJsonArray());
    QCOMPARE(document["serverOwn"].toInt(), 7);
    QCOMPARE(document["frequencyGrid"].toArray().size(), 1001);
    // The last grid point is 100000 + 5999900 * 1000 = 6000000000 Hz.
    QCOMPARE(document["frequencyGrid"].toArray().at(1000).toDouble(), 6e9);
    QCOMPARE(document["measurements"].toArray().size(), 8);
    // The through was passed at position 6 and must still be there, so the order of the
    // measurements is kept.
    QCOMPARE(standardKey(document["measurements"].toArray().at(6).toObject()), QStringLiteral("Through:1:2"));
    for (const char *gone :
         {"supportsExplicitFrequencyGrid", "measurementOperationId", "measurementCompleted"})
        QVERIFY2(!document.contains(QLatin1String(gone)), gone);
    // Assembly and validation have to agree: what one builds, the other must accept.
    QVERIFY(validateFactoryCalibrationDocument(document));
}

void FactoryCalSegmentsTest::segmentedSweepRecord()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QJsonObject document = assembleFactoryCalibrationDocument(probeTemplate(), eightStandards(), "SIM0001");
    // Starts with a plain frequency sweep. The mode is to be replaced, while ifbw and
    // defaultCalibration are there to show that other members survive the rewrite.
    document.insert("lumetra",
                    QJsonObject{{"calibrationSweep", QJsonObject{{"mode", "frequency"}, {"ifbw", 100.0}}},
                                {"defaultCalibration", true}});
    const QString path = dir.filePath("factory.cal");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(document).toJson());
    // Closing flushes the buffered bytes, so the function reads the whole document from disk.
    file.close();

    QString error;
    QVERIFY2(writeSegmentedFrequencySweep(path, &error), qPrintable(error));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QJsonObject sweep = written["lumetra"]["calibrationSweep"].toObject();
    QCOMPARE(sweep["mode"].toString(), QStringLiteral("segmentedFrequency"));
    QCOMPARE(sweep["startFrequencyHz"].toDouble(), 100000.0);
    QCOMPARE(sweep["stopFrequencyHz"].toDouble(), 6e9);
    // The record keeps a summary of the full sweep next to the list of segments, and its 1001
    // points equal 100 + 100 + 801.
    QCOMPARE(sweep["points"].toInt(), 1001);
    QCOMPARE(sweep["ifbw"].toDouble(), 100.0);
    QVERIFY(written["lumetra"]["defaultCalibration"].toBool());
    const QJsonArray segments = sweep["segments"].toArray();
    QCOMPARE(segments.size(), 3);
    QCOMPARE(segments.at(1)["startFrequencyHz"].toDouble(), 600090000.0);
    // Segment 1 ends at grid point 199: 100000 + 5999900 * 199 = 1194080100 Hz.
    QCOMPARE(segments.at(1)["stopFrequencyHz"].toDouble(), 1194080100.0);
    QCOMPARE(segments.at(2)["points"].toInt(), 801);
    // Rewriting the sweep record must not touch the measured data.
    QCOMPARE(written.value("measurements"), document.value("measurements"));

    // A document that is not a complete factory calibration is refused and left as it was.
    QJsonObject seven = written;
    QJsonArray list = seven["measurements"].toArray();
    // Removes the isolation, which leaves seven standards in an otherwise good file.
    list.removeLast();
    seven["measurements"] = list;
    const QByteArray sevenBytes = QJsonDocument(seven).toJson();
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(sevenBytes);
    file.close();
    QVERIFY(!writeSegmentedFrequencySweep(path, &error));
    QCOMPARE(error, QStringLiteral("Factory calibration requires all eight complete standards."));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared byte for byte, so a refused file may not even be written back with the same
    // content.
    QCOMPARE(file.readAll(), sevenBytes);
    file.close();

    // The error of the refused document is still in the string; without clearing it the last check
    // would pass even if the missing file gave no message.
    error.clear();
    QVERIFY(!writeSegmentedFrequencySweep(dir.filePath("missing.cal"), &error));
    QVERIFY(!error.isEmpty());
}

void FactoryCalSegmentsTest::progress_data()
{
    QTest::addColumn<int>("segment");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("overall");
    QTest::newRow("start") << 0 << 0 << 0;
    // The expected values follow the share of points, not one third per segment: segment 0 has 100
    // of 1001 points, just under 10 percent, and shows as 9.
    QTest::newRow("end of segment 0") << 0 << 100 << 9;
    QTest::newRow("end of segment 1") << 1 << 100 << 19;
    QTest::newRow("half of segment 2") << 2 << 50 << 59;
    // Even the end of the last segment gives 99, so this function does not report 100 for finished
    // sweeps.
    QTest::newRow("end of segment 2") << 2 << 100 << 99;
    // A percentage is held within 0 to 100: 250 in segment 1 counts as 100, and -5 in segment 2
    // counts as 0. Both give 19, the value at the seam between the two segments.
    QTest::newRow("percent above 100") << 1 << 250 << 19;
    QTest::newRow("negative percent") << 2 << -5 << 19;
    // Segment numbers outside 0 to 2 give 0, whatever the percentage.
    QTest::newRow("segment 3") << 3 << 50 << 0;
    QTest::newRow("segment -1") << -1 << 50 << 0;
}

void FactoryCalSegmentsTest::progress()
{
    QFETCH(int, segment);
    QFETCH(int, percent);
    QFETCH(int, overall);
    QCOMPARE(segmentProgressPercent(segment, percent), overall);
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc output included after
// it is required because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(FactoryCalSegmentsTest)
#include "tst_factorycalsegments.moc"
