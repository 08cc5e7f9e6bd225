/*
 * Checks how a default calibration is recognised, by its path or by a flag in its metadata, and
 * how a factory calibration file is validated for one device. The validation rows start from the
 * same valid document and apply a mutation that changes one aspect, then expect either an exact
 * error text or, where that text is empty, acceptance. Helper functions build the mutations, which
 * run later, when the row is executed and its document has been made. The mutated document goes
 * through a temporary file, so reading and parsing are covered as well.
 */
#include "calibration/defaultcalibration.h"
#include "calibrationtestdata.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

namespace {

using Mutation = std::function<void(QJsonObject &)>;

const QString uid = "VNA-0042";
const QVector<double> factoryGrid = CalTest::linearGrid(1e6, 1e6, 5);

// Index of the measurement of that type (and port, for one-port standards).
int indexOf(const QJsonArray &measurements, const QString &type, int port = 0)
{
    // The first match wins. Port 0 switches the port test off, which suits Through and Isolation,
    // whose entries are looked up by type alone.
    for (int i = 0; i < measurements.size(); ++i) {
        const QJsonObject m = measurements.at(i).toObject();
        if (m.value("type").toString() == type &&
            (port == 0 || m.value("data").toObject().value("port").toInt() == port))
            return i;
    }
    // Callers use the result as an index without a test, so the type and port they name must be
    // present in the document.
    return -1;
}

// toArray() gives a copy, so the changed array has to be inserted again or the document would stay
// as it was. The change is captured by value because the mutation outlives the data function that
// created it.
Mutation onMeasurements(std::function<void(QJsonArray &)> change)
{
    return [change](QJsonObject &root) {
        QJsonArray measurements = root.value("measurements").toArray();
        change(measurements);
        root.insert("measurements", measurements);
    };
}

Mutation replaceMeasurement(const QString &type, int port, const QJsonObject &replacement)
{
    return onMeasurements([=](QJsonArray &m) { m.replace(indexOf(m, type, port), replacement); });
}

// An existing key is overwritten and an unknown one is added.
Mutation set(const QString &key, const QJsonValue &value)
{
    return [=](QJsonObject &root) { root.insert(key, value); };
}

// Shifts the last frequency alone. With 1e-9 the final 5 MHz point moves by 0.005 Hz. Each nested
// value is a copy, so the change is written back from the point outwards to the measurement.
QJsonObject throughWithFrequencyOffset(double relative)
{
    QJsonObject t = CalTest::through(factoryGrid, 0.9);
    QJsonObject data = t.value("data").toObject();
    QJsonArray points = data.value("points").toArray();
    QJsonObject last = points.last().toObject();
    last.insert("frequency", last.value("frequency").toDouble() * (1.0 + relative));
    points.replace(points.size() - 1, last);
    data.insert("points", points);
    t.insert("data", data);
    return t;
}

} // namespace

// Allows a mutation to be stored in a test data column and fetched again by QFETCH.
Q_DECLARE_METATYPE(Mutation)

class DefaultCalibrationTest : public QObject
{
    Q_OBJECT

private slots:
    void defaultPath_data();
    void defaultPath();
    void defaultFlagFromMetadata();
    void factoryFile_data();
    void factoryFile();
    void factoryFileOutsideTheDocument();
};

void DefaultCalibrationTest::defaultPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isDefault");
    const QString dir = defaultCalibrationDir();
    QTest::newRow("the instrument's file") << defaultCalibrationFilePath("  X1 ") << true;
    // Folder and file name are both in capitals, so the comparison has to ignore case along the
    // full path.
    QTest::newRow("other letter case") << dir.toUpper() + "/DEFAULT_CALBRATE_X.CAL" << true;
    QTest::newRow("uncleaned path") << dir + "/sub/../default_calbrate_x.cal" << true;
    // Prefix and suffix both fit here; the extra .old between them is what rules the name out.
    QTest::newRow("double suffix") << dir + "/default_calbrate_x.old.cal" << false;
    QTest::newRow("other name") << dir + "/user_x.cal" << false;
    QTest::newRow("other folder") << QDir::tempPath() + "/default_calbrate_x.cal" << false;
    // The folder's path is a plain text prefix of this one, so a comparison that ignores the
    // separator would wrongly accept it.
    QTest::newRow("sibling folder") << dir + "Old/default_calbrate_x.cal" << false;
    QTest::newRow("blank") << "   " << false;
}

void DefaultCalibrationTest::defaultPath()
{
    QFETCH(QString, path);
    QFETCH(bool, isDefault);
    QCOMPARE(isDefaultCalibrationPath(path), isDefault);
    // No file is written for these rows, so the path has to decide and both functions must agree.
    QCOMPARE(calibrationFileIsDefault(path), isDefault);
}

void DefaultCalibrationTest::defaultFlagFromMetadata()
{
    QCOMPARE(defaultCalibrationFilePath(" X1 "), defaultCalibrationDir() + "/default_calbrate_X1.cal");
    QVERIFY(defaultCalibrationDir().endsWith("/configuration/defaultCalibrate"));

    QTemporaryDir dir;
    QJsonObject document = CalTest::soltDocument(uid, factoryGrid);
    QVERIFY(CalTest::writeFile(dir.filePath("plain.cal"), CalTest::toBytes(document)));
    // The plain copy is already on disk, so the two files differ in this flag alone, and neither
    // lies in the default folder.
    document.insert("lumetra", QJsonObject{{"defaultCalibration", true}});
    QVERIFY(CalTest::writeFile(dir.filePath("flagged.cal"), CalTest::toBytes(document)));
    QVERIFY(calibrationFileIsDefault(dir.filePath("flagged.cal")));
    QVERIFY(!calibrationFileIsDefault(dir.filePath("plain.cal")));
    // A file that cannot be read counts as not default; the function has no error to report.
    QVERIFY(!calibrationFileIsDefault(dir.filePath("missing.cal")));
    QVERIFY(!calibrationFileIsDefault(QString()));
}

void DefaultCalibrationTest::factoryFile_data()
{
    QTest::addColumn<Mutation>("mutate");
    QTest::addColumn<QString>("error"); // empty: valid

    const QString perPort = "Factory calibration must contain one Open, Short and Load measurement per port.";
    // An empty mutation leaves the document as built, which proves that the starting point of the
    // other rows is valid.
    QTest::newRow("valid") << Mutation() << QString();
    QTest::newRow("type in lower case") << set("type", "solt") << QString();
    QTest::newRow("device with trailing blanks") << set("device", uid + "  ") << QString();
    // The file claims to be neither default nor factory, yet the origin returned by the check must
    // say both.
    QTest::newRow("own metadata is overruled")
        << set("lumetra", QJsonObject{{"defaultCalibration", false}, {"isolationSource", "user"}})
        << QString();
    QTest::newRow("format 2") << set("format", 2) << "Factory calibration must be format 3 SOLT.";
    QTest::newRow("TRL") << set("type", "TRL") << "Factory calibration must be format 3 SOLT.";
    // The order counts, not just the set of ports.
    QTest::newRow("ports swapped") << set("ports", QJsonArray{2, 1})
                                   << "Factory calibration ports must be [1, 2].";
    // The default QJsonValue is null and is stored under the key, so it reads as something other
    // than an array.
    QTest::newRow("ports missing") << set("ports", QJsonValue())
                                   << "Factory calibration ports must be [1, 2].";
    // Outer blanks in the UID are forgiven, as the row above shows, but letter case is not.
    QTest::newRow("other device") << set("device", "vna-0042")
                                  << "Factory calibration device UID does not match.";
    QTest::newRow("two isolations") << onMeasurements([](QJsonArray &m) {
        m.append(CalTest::isolation(factoryGrid));
    }) << "Calibration file must contain exactly one ISO measurement.";
    // A step of 1000001 Hz starts on the same 1 MHz and drifts to 4 Hz at the fifth point, so the
    // match has to be exact.
    QTest::newRow("isolation grid differs")
        << replaceMeasurement("Isolation", 0, CalTest::isolation(CalTest::linearGrid(1e6, 1e6 + 1, 5)))
        << "ISO and SOLT frequency grids do not match exactly.";
    QTest::newRow("isolation with three rows") << onMeasurements([](QJsonArray &m) {
        const int i = indexOf(m, "Isolation");
        QJsonObject iso = m.at(i).toObject();
        QJsonObject data = iso.value("data").toObject();
        QJsonArray points = data.value("points").toArray();
        QJsonObject point = points.at(1).toObject();
        QJsonArray rows = point.value("S").toArray();
        // One surplus row at the second point is enough; the other points stay complete.
        rows.append(rows.at(0));
        point.insert("S", rows);
        points.replace(1, point);
        data.insert("points", points);
        iso.insert("data", data);
        m.replace(i, iso);
    }) << "ISO data does not contain a complete two-port matrix.";
    // Seven is Open, Short and Load on two ports plus one Through; Isolation is counted apart.
    QTest::newRow("load of port 2 missing")
        << onMeasurements([](QJsonArray &m) { m.removeAt(indexOf(m, "Load", 2)); })
        << "Factory calibration must contain 7 required SOLT measurements.";
    // With this extra Open there are eight, yet the complaint is about the port and not the
    // number.
    QTest::newRow("second open on port 1")
        << onMeasurements([](QJsonArray &m) { m.append(CalTest::onePort("Open", 1, factoryGrid, 0.5)); })
        << perPort;
    // The count stays at seven, so the port numbers have to be checked as well.
    QTest::newRow("open on port 3") << replaceMeasurement("Open", 2,
                                                          CalTest::onePort("Open", 3, factoryGrid, 0.98))
                                    << perPort;
    QTest::newRow("one-port point not a number") << onMeasurements([](QJsonArray &m) {
        QJsonObject load = CalTest::onePort("Load", 2, factoryGrid, 0.01);
        QJsonObject data = load.value("data").toObject();
        QJsonArray points = data.value("points").toArray();
        QJsonObject point = points.at(2).toObject();
        // A number written as text is not converted.
        point.insert("real", "0.01");
        points.replace(2, point);
        data.insert("points", points);
        load.insert("data", data);
        m.replace(indexOf(m, "Load", 2), load);
    }) << "Factory calibration contains invalid one-port measurement data.";
    // Start and number of points agree with the others, but 2.1 MHz stands where 2 MHz is
    // expected.
    QTest::newRow("short on its own grid")
        << replaceMeasurement("Short", 2,
                              CalTest::onePort("Short", 2, CalTest::linearGrid(1e6, 1.1e6, 5), -0.97))
        << "Factory calibration one-port measurements do not share one frequency grid.";
    QTest::newRow("open and short 4 % apart")
        << replaceMeasurement("Short", 1, CalTest::onePort("Short", 1, factoryGrid, 0.94, 0.05))
        << "Factory calibration Open, Short and Load measurements are not sufficiently separated.";
    // The limit lies between this row and the one before: a real part of 0.94 is refused and 0.929
    // passes, with the other arguments equal.
    QTest::newRow("open and short 5 % apart")
        << replaceMeasurement("Short", 1, CalTest::onePort("Short", 1, factoryGrid, 0.929, 0.05))
        << QString();
    QTest::newRow("two throughs") << onMeasurements([](QJsonArray &m) {
        m.append(CalTest::through(factoryGrid, 0.9));
    }) << "Factory calibration must contain one Through measurement.";
    QTest::newRow("through ports 1 and 3") << onMeasurements([](QJsonArray &m) {
        QJsonObject t = CalTest::through(factoryGrid, 0.9);
        QJsonObject data = t.value("data").toObject();
        data.insert("port2", 3);
        t.insert("data", data);
        m.replace(indexOf(m, "Through"), t);
    }) << "Factory calibration Through ports must be 1 and 2.";
    // The pair 2 and 1 names the same connection as 1 and 2, so it is accepted.
    QTest::newRow("through ports reversed") << onMeasurements([](QJsonArray &m) {
        QJsonObject t = CalTest::through(factoryGrid, 0.9);
        QJsonObject data = t.value("data").toObject();
        data.insert("port1", 2);
        data.insert("port2", 1);
        t.insert("data", data);
        m.replace(indexOf(m, "Through"), t);
    }) << QString();
    QTest::newRow("through too weak")
        << replaceMeasurement("Through", 0, CalTest::through(factoryGrid, 0.04))
        << "Factory calibration Through transmission is missing, invalid or too small.";
    // A shift of 0.005 Hz at 5 MHz already breaks the match with the other grids, and it is
    // reported like a weak transmission.
    QTest::newRow("through frequency off")
        << replaceMeasurement("Through", 0, throughWithFrequencyOffset(1e-9))
        << "Factory calibration Through transmission is missing, invalid or too small.";
}

void DefaultCalibrationTest::factoryFile()
{
    QFETCH(Mutation, mutate);
    QFETCH(QString, error);
    QJsonObject document = CalTest::factoryDocument(uid, factoryGrid);
    // Calling an empty std::function throws, so the valid row has to skip this step.
    if (mutate)
        mutate(document);
    QTemporaryDir dir;
    const QString path = dir.filePath("default_calbrate_VNA-0042.cal");
    const QByteArray bytes = CalTest::toBytes(document);
    QVERIFY(CalTest::writeFile(path, bytes));

    // The blanks around the UID show that the caller's side is trimmed too.
    const FactoryCalibrationFileCheck check = validateFactoryCalibrationFile(path, " " + uid + " ");
    QCOMPARE(check.error, error);
    QCOMPARE(check.ok, error.isEmpty());
    // The caller gets the file's exact bytes on success and none on failure, so a rejected file
    // cannot be used by accident.
    QCOMPARE(check.data, check.ok ? bytes : QByteArray());
    QCOMPARE(check.origin.defaultCalibration, check.ok);
    QCOMPARE(check.origin.isolationSource, check.ok ? IsolationSource::Factory : IsolationSource::None);
    // Model X is not the device in the document, so the UID has to settle the match and the
    // outcome stays that of the shorter call.
    QCOMPARE(validateFactoryCalibrationFile(path, "Model X", uid).error, error);
}

void DefaultCalibrationTest::factoryFileOutsideTheDocument()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.cal");
    // The UID is checked before the file is touched.
    QCOMPARE(validateFactoryCalibrationFile(missing, "   ").error, QString("Device UID is empty."));
    // The same missing file gives a different error once the UID is usable.
    QCOMPARE(validateFactoryCalibrationFile(missing, uid).error,
             QString("Unable to open factory calibration file: %1").arg(missing));
    QVERIFY(CalTest::writeFile(dir.filePath("broken.cal"), "{\"format\": 3"));
    QCOMPARE(validateFactoryCalibrationFile(dir.filePath("broken.cal"), uid).error,
             QString("Factory calibration file is not valid JSON."));
}

static CalTest::Register registerDefaults([](int argc, char **argv) {
    DefaultCalibrationTest test;
    return QTest::qExec(&test, argc, argv);
});

#include "tst_defaultcalibration.moc"
