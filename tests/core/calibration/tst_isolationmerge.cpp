/*
 * Checks how a factory Isolation measurement is merged into a user's calibration, and how the
 * frequency grids for a sweep are built. The merge takes the candidate document, the factory file
 * as bytes and the device's UID, and interpolates the factory points onto the measured or given
 * grid. Results are compared with the functions in the shared test data that give Isolation values
 * for a frequency. Failure rows expect an exact error and an empty document, and grids that pass
 * are handed to the reader that later has to accept them.
 */
#include "calibration/isolationmerge.h"
#include "calibrationtestdata.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <functional>

namespace {

const QString uid = "VNA-7";
// Factory grid 1..11 MHz in 1 MHz steps.
const QVector<double> factoryGrid = CalTest::linearGrid(1e6, 1e6, 11);

// The merge takes the factory side as file content, so its parsing and checks run in these tests
// too.
QByteArray factoryBytes()
{
    return CalTest::toBytes(CalTest::factoryDocument(uid, factoryGrid));
}

// Takes the first Isolation found and gives an empty array if there is none, which then fails the
// size or value checks of the callers.
QJsonArray isolationPointsOf(const QJsonObject &document)
{
    for (const QJsonValue &m : document.value("measurements").toArray()) {
        if (m.toObject().value("type").toString() == "Isolation")
            return m.toObject().value("data").toObject().value("points").toArray();
    }
    return {};
}

using Grid = QVector<double>;

} // namespace

// Makes the grid type usable as a test data column.
Q_DECLARE_METATYPE(Grid)

class IsolationMergeTest : public QObject
{
    Q_OBJECT

private slots:
    void mergeOntoMeasuredGrid();
    void equalGridCopiesFactoryPoints();
    void candidateWithOwnIsolationWins();
    void mergeFailures_data();
    void mergeFailures();
    void targetGridChecks_data();
    void targetGridChecks();
    void frequencyGrid_data();
    void frequencyGrid();
    void largeGrids();
};

void IsolationMergeTest::mergeOntoMeasuredGrid()
{
    // The user measured 1.5..10.5 MHz: every point lies halfway between two factory points.
    const Grid measured = CalTest::linearGrid(1.5e6, 1e6, 10);
    QJsonObject candidate = CalTest::soltDocument(uid, measured);
    // This metadata has no part in the merge and must come out unchanged.
    candidate.insert("lumetra", QJsonObject{{"calibrationSweep", QJsonObject{{"version", 1}}}});
    // A broken Isolation of the user's is dropped in favour of the factory's.
    QJsonArray measurements = candidate.value("measurements").toArray();
    // Put first and without points, so a merge that kept it would show up in the count, the
    // position or the values below.
    measurements.prepend(CalTest::isolation({}));
    candidate.insert("measurements", measurements);

    // The blank before the UID must be trimmed for the device to match.
    const IsolationMergeResult result = buildIsolationMergeDocument(candidate, factoryBytes(), " " + uid);
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(result.merged);
    QCOMPARE(result.isolationSource, IsolationSource::Factory);
    QVERIFY(result.error.isEmpty());

    const QJsonObject &doc = result.document;
    QCOMPARE(doc.value("format").toInt(), 3);
    QCOMPARE(doc.value("serverKey").toString(), QString("kept"));
    QCOMPARE(doc.value("lumetra"), candidate.value("lumetra"));
    const QJsonArray merged = doc.value("measurements").toArray();
    // Seven SOLT measurements and one Isolation; nine would mean that the user's broken one was
    // kept.
    QCOMPARE(merged.size(), 8);
    QCOMPARE(merged.last().toObject().value("type").toString(), QString("Isolation"));
    // The factory's other data members come along, not just its points.
    QCOMPARE(merged.last().toObject().value("data").toObject().value("note").toString(), QString("factory"));
    const QJsonArray points = isolationPointsOf(doc);
    QCOMPARE(points.size(), measured.size());
    // Expected values come from evaluating the test functions at the measured frequency itself.
    // The first point, 1.5 MHz, lies between factory points at 1 and 2 MHz, so a copied neighbour
    // would miss the tolerance that a linear blend has to meet.
    for (int i = 0; i < points.size(); ++i) {
        const QJsonObject point = points.at(i).toObject();
        QCOMPARE(point.value("frequency").toDouble(), measured.at(i));
        const QJsonArray rows = point.value("S").toArray();
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 2; ++c) {
                const QJsonObject entry = rows.at(r).toArray().at(c).toObject();
                QVERIFY(qAbs(entry.value("real").toDouble() - CalTest::isolationReal(measured.at(i), r, c)) <
                        1e-12);
                QVERIFY(qAbs(entry.value("imag").toDouble() - CalTest::isolationImag(measured.at(i), r, c)) <
                        1e-12);
            }
        }
    }

    // The merged document is a valid two-port SOLT with Isolation on its own grid, and its
    // file reads back as factory isolation once the origin is recorded.
    QString error;
    QVERIFY2(validateIsolationDocument(CalTest::toBytes(doc), &error), qPrintable(error));
    QTemporaryDir dir;
    const QString path = dir.filePath("merged.cal");
    QVERIFY(writeCalibrationDocument(path, doc, &error));
    // The origin is recorded in a file that must already exist, hence after the document is
    // written.
    QVERIFY(writeCalibrationOrigin(path, {false, result.isolationSource}, &error));
    QVERIFY(calibrationFileHasIsolation(path));
    QCOMPARE(readCalibrationOrigin(CalTest::readFile(path), true).isolationSource, IsolationSource::Factory);
}

void IsolationMergeTest::equalGridCopiesFactoryPoints()
{
    const QJsonObject candidate = CalTest::soltDocument(uid, factoryGrid);
    const IsolationMergeResult result = buildIsolationMergeDocument(candidate, factoryBytes(), uid);
    QVERIFY2(result.ok, qPrintable(result.error));
    // Compared without tolerance: where the grids agree the points are taken over as they are,
    // with no rounding from interpolation.
    QCOMPARE(isolationPointsOf(result.document),
             isolationPointsOf(CalTest::factoryDocument(uid, factoryGrid)));
}

void IsolationMergeTest::candidateWithOwnIsolationWins()
{
    // The device differs from the UID and the factory bytes are not even JSON. Either would spoil
    // a merge, so success shows that a complete Isolation in the candidate settles the matter
    // first.
    const QJsonObject candidate = CalTest::factoryDocument("user-device", CalTest::linearGrid(2e6, 1e6, 3));
    const IsolationMergeResult result = buildIsolationMergeDocument(candidate, "not a calibration", uid);
    QVERIFY(result.ok);
    // Nothing was merged although the call succeeded, so a caller has to look at both fields.
    QVERIFY(!result.merged);
    QCOMPARE(result.isolationSource, IsolationSource::User);
    QCOMPARE(result.document, candidate);
}

void IsolationMergeTest::mergeFailures_data()
{
    using Change = std::function<void(QJsonObject & candidate, QJsonObject & factory)>;
    QTest::addColumn<QByteArray>("candidate");
    QTest::addColumn<QByteArray>("factory");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("error"); // empty: merges

    // Builds a fresh pair of documents for each row, so a change cannot leak into the next one.
    // The grid belongs to the candidate; the factory keeps 1 to 11 MHz. A null change makes an
    // empty function and is skipped.
    auto row = [](const char *name, Grid grid, const Change &change, const QString &device,
                  const QString &error) {
        QJsonObject candidate = CalTest::soltDocument(uid, grid);
        QJsonObject factory = CalTest::factoryDocument(uid, factoryGrid);
        if (change)
            change(candidate, factory);
        QTest::newRow(name) << CalTest::toBytes(candidate) << CalTest::toBytes(factory) << device << error;
    };
    const Grid inside = CalTest::linearGrid(2e6, 1e6, 5);
    // Runs from 6 to 11 MHz, so the upper end of the factory range is included.
    row("ends on the last factory frequency", CalTest::linearGrid(6e6, 1e6, 6), nullptr, uid, QString());
    // The first point is 999999 Hz. Values are not extrapolated, not even by 1 Hz.
    row("starts 1 Hz below the factory range", CalTest::linearGrid(1e6 - 1, 1e6, 3), nullptr, uid,
        "Target frequency grid exceeds the factory Isolation range.");
    // The points are 9, 10, 11 and 12 MHz, and the last one alone is enough for a refusal.
    row("ends beyond the factory range", CalTest::linearGrid(9e6, 1e6, 4), nullptr, uid,
        "Target frequency grid exceeds the factory Isolation range.");
    row(
        "type none passes", inside, [](QJsonObject &c, QJsonObject &) { c.insert("type", "none"); }, uid,
        QString());
    row(
        "type TRL", inside, [](QJsonObject &c, QJsonObject &) { c.insert("type", "TRL"); }, uid,
        "Candidate calibration type is invalid.");
    row(
        "format 2", inside, [](QJsonObject &c, QJsonObject &) { c.insert("format", 2); }, uid,
        "Candidate calibration format is invalid.");
    row(
        "one standard on another grid", inside,
        [](QJsonObject &c, QJsonObject &) {
            QJsonArray m = c.value("measurements").toArray();
            // Covers the same 2 to 6 MHz in half steps, nine points instead of five, so comparing
            // the ends would not reveal the difference.
            m.replace(3, CalTest::onePort("Open", 2, CalTest::linearGrid(2e6, 0.5e6, 9), 0.98));
            c.insert("measurements", m);
        },
        uid, "Candidate SOLT frequency grids do not match.");
    row(
        "nothing measured", inside,
        [](QJsonObject &c, QJsonObject &) { c.insert("measurements", QJsonArray()); }, uid,
        "Candidate SOLT does not contain a measured frequency grid.");
    row("other instrument", inside, nullptr, "VNA-8",
        "Factory Isolation does not match the current VNA device.");
    // A blank UID must not pass as a wildcard; it gets the same error as a wrong one.
    row("no instrument", inside, nullptr, " ", "Factory Isolation does not match the current VNA device.");
    row(
        "factory with two isolations", inside,
        [](QJsonObject &, QJsonObject &f) {
            QJsonArray m = f.value("measurements").toArray();
            m.append(CalTest::isolation(factoryGrid));
            f.insert("measurements", m);
        },
        uid, "Calibration file must contain exactly one ISO measurement.");
    row(
        "factory one-port", inside, [](QJsonObject &, QJsonObject &f) { f.insert("ports", QJsonArray{1}); },
        uid, "Baseline ISO only supports VNA ports 1 and 2.");
    // A device of blanks counts as missing and is reported before any comparison with the UID.
    row(
        "factory without device", inside, [](QJsonObject &, QJsonObject &f) { f.insert("device", "  "); },
        uid, "Calibration file does not contain a device identifier.");
}

void IsolationMergeTest::mergeFailures()
{
    QFETCH(QByteArray, candidate);
    QFETCH(QByteArray, factory);
    QFETCH(QString, device);
    QFETCH(QString, error);
    const IsolationMergeResult result =
        buildIsolationMergeDocument(QJsonDocument::fromJson(candidate).object(), factory, device);
    QCOMPARE(result.error, error);
    QCOMPARE(result.ok, error.isEmpty());
    QCOMPARE(result.merged, error.isEmpty());
    QCOMPARE(result.isolationSource, error.isEmpty() ? IsolationSource::Factory : IsolationSource::None);
    // A failed merge hands out no half-built document.
    if (!result.ok)
        QVERIFY(result.document.isEmpty());
}

void IsolationMergeTest::targetGridChecks_data()
{
    QTest::addColumn<QJsonArray>("grid");
    QTest::addColumn<QString>("error");
    QTest::newRow("one point") << QJsonArray{2e6} << "Target frequency grid contains fewer than two points.";
    QTest::newRow("text value") << QJsonArray{2e6, "3e6"}
                                << "Target frequency grid contains an invalid value.";
    // Equal neighbours are refused as well as falling ones.
    QTest::newRow("repeated value") << QJsonArray{2e6, 2e6}
                                    << "Target frequency grid is not strictly increasing.";
    // The spacing may be uneven, as long as the values rise and stay inside the factory range.
    QTest::newRow("inside") << QJsonArray{2e6, 2.25e6, 9.75e6} << QString();
}

void IsolationMergeTest::targetGridChecks()
{
    QFETCH(QJsonArray, grid);
    QFETCH(QString, error);
    const QJsonObject candidate = CalTest::soltDocument(uid, factoryGrid);
    // The target grid is passed in and differs from the candidate's own, so the merged points have
    // to follow the argument.
    const IsolationMergeResult result = mergeFactoryIsolation(candidate, factoryBytes(), uid, grid);
    QCOMPARE(result.error, error);
    if (result.ok) {
        // Point 1 is 2.25 MHz, a quarter of the way from 2 to 3 MHz, which tells a weighted blend
        // from a plain average. Row 1, column 0 is S21.
        const QJsonObject point = isolationPointsOf(result.document).at(1).toObject();
        const QJsonObject s21 = point.value("S").toArray().at(1).toArray().at(0).toObject();
        QVERIFY(qAbs(s21.value("real").toDouble() - CalTest::isolationReal(2.25e6, 1, 0)) < 1e-12);
    }
}

void IsolationMergeTest::frequencyGrid_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("stop");
    QTest::addColumn<quint32>("points");
    QTest::addColumn<bool>("logarithmic");
    QTest::addColumn<Grid>("expected"); // empty: refused

    // Three steps across 9 Hz give 3 Hz each.
    QTest::newRow("linear 1..10 Hz") << 1.0 << 10.0 << 4u << false << Grid{1, 4, 7, 10};
    // The exact values are 0, 3.33, 6.67 and 10. Each point is cut down on its own; a step cut to
    // 3 beforehand would end on 9.
    QTest::newRow("linear truncates") << 0.0 << 10.0 << 4u << false << Grid{0, 3, 6, 10};
    QTest::newRow("logarithmic ends on the stop") << 1e3 << 1e6 << 4u << true << Grid{1e3, 1e4, 1e5, 1e6};
    // The middle point is 100 times the square root of 10, about 316.23, and is rounded to whole
    // hertz.
    QTest::newRow("logarithmic rounds") << 100.0 << 1000.0 << 3u << true << Grid{100, 316, 1000};
    QTest::newRow("one point") << 1e6 << 2e6 << 1u << false << Grid();
    QTest::newRow("start not below stop") << 2e6 << 2e6 << 3u << false << Grid();
    QTest::newRow("negative start") << -1.0 << 2e6 << 3u << false << Grid();
    QTest::newRow("logarithmic from 0") << 0.0 << 2e6 << 3u << true << Grid();
    QTest::newRow("not finite") << 1e6 << qInf() << 3u << false << Grid();
    // 2e19 is above the largest unsigned 64-bit value, about 1.84e19.
    QTest::newRow("beyond 64 bits") << 1e6 << 2e19 << 3u << false << Grid();
    // The stop fits into 64 bits, but twice the span, needed for the last of three points, is
    // 3.6e19 and does not.
    QTest::newRow("step product overflows") << 0.0 << 1.8e19 << 3u << false << Grid();
    QTest::newRow("one hertz steps") << 1e9 << 1e9 + 2 << 3u << false << Grid{1e9, 1e9 + 1, 1e9 + 2};
    // 50 Hz spread over 100 steps is half a hertz each, so whole-hertz points would repeat.
    QTest::newRow("span narrower than the points") << 1e9 << 1e9 + 50 << 101u << false << Grid();
    // Three points need at least 2 Hz between the ends; the one hertz row above is the narrowest
    // that passes.
    QTest::newRow("span one hertz short") << 10.0 << 11.0 << 3u << false << Grid();
    // The second point would be about 1.1 Hz and round to 1 again, so the grid could not rise
    // strictly.
    QTest::newRow("logarithmic steps below a hertz") << 1.0 << 100.0 << 50u << true << Grid();
}

void IsolationMergeTest::frequencyGrid()
{
    QFETCH(double, start);
    QFETCH(double, stop);
    QFETCH(quint32, points);
    QFETCH(bool, logarithmic);
    QFETCH(Grid, expected);
    const QJsonArray grid = buildFrequencyGrid(start, stop, points, logarithmic);
    Grid values;
    for (const QJsonValue &value : grid)
        values.append(value.toDouble());
    // A refused grid is an empty array, which compares equal to the empty expectation.
    QCOMPARE(values, expected);
    // Whatever the builder hands out, the grid's readers take.
    if (!grid.isEmpty()) {
        QString error;
        QVERIFY2(frequencyValuesOfGrid(grid, nullptr, &error), qPrintable(error));
    }
}

void IsolationMergeTest::largeGrids()
{
    // The default sweep steps by exactly 14975000 Hz.
    const QJsonArray linear = buildFrequencyGrid(10e6, 6e9, 401, false);
    QCOMPARE(linear.size(), 401);
    // Compared point by point, so an error that builds up along the sweep would be seen.
    for (int i = 0; i < linear.size(); ++i)
        QCOMPARE(linear.at(i).toDouble(), 10e6 + i * 14975000.0);

    const QJsonArray log = buildFrequencyGrid(1e6, 6e9, 401, true);
    QCOMPARE(log.size(), 401);
    QCOMPARE(log.first().toDouble(), 1e6);
    // The last point has to be the stop itself, with nothing left over from the repeated power.
    QCOMPARE(log.last().toDouble(), 6e9);
    QString error;
    QVERIFY2(frequencyValuesOfGrid(log, nullptr, &error), qPrintable(error));
    // Four hundred steps lead from 1 MHz to 6 GHz, a factor of 6000. At index 200 the factor is
    // its square root, about 77.46, so the point lies near 77.46 MHz.
    const double ratio = std::pow(6e3, 1.0 / 400);
    QCOMPARE(log.at(200).toDouble(), std::round(1e6 * std::pow(ratio, 200)));
}

// Runs the slots on an object that lives for this one call and returns the qExec result.
static CalTest::Register registerMerge([](int argc, char **argv) {
    IsolationMergeTest test;
    return QTest::qExec(&test, argc, argv);
});

#include "tst_isolationmerge.moc"
