/*
 * Checks how a calibration kit is read from a file, summarised, installed as the default, loaded
 * into an instrument and put back after a change. Kit documents are built in memory and written to
 * temporary folders, while a struct with logging callbacks takes the place of the instrument. A
 * load is followed by queries for the count, types and names of the standards, so the tests
 * compare the log as well as the outcome. The data functions supply rows of input and expected
 * results; in the verification rows an empty error text stands for success.
 */
#include "calibration/calibrationjson.h"
#include "calibration/calibrationkit.h"
#include "calibrationtestdata.h"
#include "device/vnarecords.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using KitInfo = VnaRecords::CalibrationKitInfo;

namespace {

QJsonObject standard(const QString &type, const QString &name)
{
    return QJsonObject{{"type", type}, {"params", QJsonObject{{"name", name}, {"Z0", 50.0}}}};
}

QJsonObject kitObject(const QJsonArray &standards)
{
    return QJsonObject{{"Description", "Test kit"},
                       {"Manufacturer", "ACME"},
                       {"Serialnumber", "SN1"},
                       {"standards", standards}};
}

// A stand-in instrument: answers the kit queries from its list of (type, name) pairs and
// records what it was asked.
struct FakeInstrument
{
    // Position 0 answers for standard 1, because the queries count from 1.
    QList<QPair<QString, QString>> standards;
    QString countReply; // empty: the number of standards
    bool refuseLoad = false;
    // Matched against the whole query, so a row can fail one step of the sequence and leave those
    // before it working.
    QByteArray failQuery;
    // Filled before the refusal is decided, so a refused load is logged too.
    QList<QByteArray> loads;
    QList<QByteArray> queries;

    // The lambdas hold the this pointer, so the struct must stay alive and in place for as long as
    // the returned callbacks are used.
    CalKitDeviceIo io()
    {
        CalKitDeviceIo io;
        io.loadKit = [this](const QByteArray &path, QString *error) {
            loads.append(path);
            if (refuseLoad)
                *error = "failed to load calibration kit: FALSE";
            return !refuseLoad;
        };
        io.query = [this](const QByteArray &query, QString *reply, QString *error) {
            queries.append(query);
            if (query == failQuery) {
                *error = "SCPI command transmission failed at command " + QString::fromUtf8(query);
                return false;
            }
            if (query == ":VNA:CALibration:KIT:STAndard:NUMber?") {
                *reply = countReply.isEmpty() ? QString::number(standards.size()) : countReply;
                return true;
            }
            const QByteArray typePrefix = ":VNA:CALibration:KIT:STAndard:TYPE? ";
            // The number follows the prefix: TYPE? 2 becomes index 1. An index outside the list
            // gives an empty pair through value(), so the reply is blank and nothing is read out
            // of bounds.
            if (query.startsWith(typePrefix)) {
                *reply = standards.value(query.mid(typePrefix.size()).toInt() - 1).first;
                return true;
            }
            // What is left is treated as a name query. :VNA:CALibration:KIT:STAndard:2:NAME?
            // splits into seven parts, the first one empty, and the last but one is 2, which picks
            // index 1.
            const QList<QByteArray> nodes = query.split(':');
            *reply = standards.value(nodes.value(nodes.size() - 2).toInt() - 1).second;
            return true;
        };
        return io;
    }
};

using Standards = QList<QPair<QString, QString>>;

} // namespace

// Lets the list travel as a column of test data. It stands outside the unnamed namespace because
// the macro specialises a template at global scope, and the alias keeps the comma of the pair type
// out of the macro argument.
Q_DECLARE_METATYPE(Standards)

class CalibrationKitTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row;
    // slots without such a partner run once.
    void readKitFile_data();
    void readKitFile();
    void unreadableKitFiles();
    void kitInfo_data();
    void kitInfo();
    void verifyKit_data();
    void verifyKit();
    void defaultKitFile();
    void defaultKitWriteFailureIsReported();
    void restorePreviousKit();
};

void CalibrationKitTest::readKitFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    const QJsonArray standards{standard("Open", "O")};
    QTest::newRow("standards at the root") << CalTest::toBytes(kitObject(standards)) << true;
    QTest::newRow("wrapped in calkit") << CalTest::toBytes({{"calkit", kitObject(standards)}}) << true;
    // The root standards alone would pass, as the first row shows; an empty calkit beside them
    // makes the file invalid all the same.
    QTest::newRow("empty calkit beside root standards")
        << CalTest::toBytes({{"calkit", QJsonObject()}, {"standards", standards}}) << false;
    QTest::newRow("empty standards") << CalTest::toBytes(kitObject({})) << false;
    QTest::newRow("standards not an array") << CalTest::toBytes({{"standards", "Open"}}) << false;
    QTest::newRow("broken json") << QByteArray("{\"standards\": [") << false;
    QTest::newRow("array root") << QByteArray("[{\"standards\": []}]") << false;
}

void CalibrationKitTest::readKitFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    const QString path = dir.filePath("k.calkit");
    QVERIFY(CalTest::writeFile(path, content));
    QJsonObject kit;
    QString error;
    QCOMPARE(readCalKitFile(path, &kit, &error), ok);
    if (ok) {
        // Holds for the wrapped row as well, so the reader must hand back the inner kit with
        // calkit taken off.
        QCOMPARE(kit.value("standards").toArray().size(), 1);
        QVERIFY(error.isEmpty());
    } else {
        QCOMPARE(error, QString("Invalid calibration kit: %1").arg(path));
    }
}

void CalibrationKitTest::unreadableKitFiles()
{
    QTemporaryDir dir;
    QString error;
    const QString missing = dir.filePath("missing.calkit");
    QVERIFY(!readCalKitFile(missing, nullptr, &error));
    QCOMPARE(error, QString("Unable to read calibration kit: %1").arg(missing));

    // Refused by its size before anything is read (the file is sparse).
    const QString huge = dir.filePath("huge.calkit");
    QFile file(huge);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(CalTest::toBytes(kitObject({standard("Open", "O")}))) > 0);
    // One byte past the limit is the smallest size that must be refused.
    QVERIFY(file.resize(CalibrationJson::maxDocumentBytes + 1));
    file.close();
    QVERIFY(!readCalKitFile(huge, nullptr, &error));
    QCOMPARE(error, QString("Invalid calibration kit: %1").arg(huge));
    // The kit reader folds this case into its general message. The status of the lower reader
    // proves that the size, and not the zero padding behind the kit, was the reason.
    QCOMPARE(CalibrationJson::readFile(huge, nullptr), CalibrationJson::ReadStatus::TooLarge);
}

void CalibrationKitTest::kitInfo_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("label");
    // The label is picked in steps: a file name ending in calkit, in either letter case, wins over
    // the manufacturer; otherwise the trimmed manufacturer counts, then the description, then a
    // fixed text. A manufacturer of one blank counts as missing, so D moves up in the third row.
    QTest::newRow("kit file name") << "kit.CALKIT"
                                   << "ACME"
                                   << "D"
                                   << "kit.CALKIT";
    QTest::newRow("calibration document") << "run.cal"
                                          << "  M  "
                                          << "D"
                                          << "M";
    QTest::newRow("description fallback") << "run.cal"
                                          << " "
                                          << "D"
                                          << "D";
    QTest::newRow("generic label") << "run.cal"
                                   << ""
                                   << ""
                                   << "Calibration Kit";
}

void CalibrationKitTest::kitInfo()
{
    QFETCH(QString, fileName);
    QFETCH(QString, manufacturer);
    QFETCH(QString, description);
    QFETCH(QString, label);
    QJsonObject kit = kitObject({standard("Open", "O")});
    kit.insert("Manufacturer", manufacturer);
    kit.insert("Description", description);
    const KitInfo info = readCalKitInfo(kit, "/some/folder/" + fileName);
    QCOMPARE(info.name, label);
    QCOMPARE(info.description, description);
    QCOMPARE(info.serialNumber, QString("SN1"));
    // The document is kept whole and unchanged; restorePreviousKit depends on this field to write
    // the kit out again.
    QCOMPARE(info.kit, kit);

    // Without standards there is no usable kit, so these fields stay blank although the file name
    // and serial number are known.
    const KitInfo empty = readCalKitInfo(kitObject({}), "/x/kit.calkit");
    QVERIFY(empty.name.isEmpty() && empty.serialNumber.isEmpty() && empty.kit.isEmpty());
}

void CalibrationKitTest::verifyKit_data()
{
    QTest::addColumn<Standards>("reported");
    QTest::addColumn<QString>("countReply");
    QTest::addColumn<bool>("refuseLoad");
    QTest::addColumn<QByteArray>("failQuery");
    QTest::addColumn<QString>("error"); // empty: verified; %1 the kit path

    const QString mismatch = "The VNA calibration standards do not match the selected kit: %1";
    const Standards exact{{"Open", "A"}, {"Short", "B"}, {"Load", "C"}};
    QTest::newRow("same standards") << exact << QString() << false << QByteArray() << QString();
    // Order is ignored, types compare without case or outer blanks, and names without outer
    // blanks: " OPEN " with "A " still matches Open with A.
    QTest::newRow("other order, other type case")
        << Standards{{"LOAD", "C"}, {" OPEN ", "A "}, {"short", "B"}} << QString() << false << QByteArray()
        << QString();
    // Letter case is forgiven in types but not in names, so a against A is a mismatch.
    QTest::newRow("name case differs") << Standards{{"open", "a"}, {"Short", "B"}, {"Load", "C"}} << QString()
                                       << false << QByteArray() << mismatch;
    QTest::newRow("one standard more")
        << (exact + Standards{{"Through", "T"}}) << QString() << false << QByteArray() << mismatch;
    QTest::newRow("count with blank") << exact << "3 " << false << QByteArray() << QString();
    // A count that is not a number is reported as a mismatch and has no message of its own.
    QTest::newRow("count in letters") << exact << "three" << false << QByteArray() << mismatch;
    QTest::newRow("load refused") << exact << QString() << true << QByteArray()
                                  << "failed to load calibration kit: FALSE";
    // The failure comes at standard 2, so a comparison that got halfway must not count as success,
    // and the query's own error text is passed on.
    QTest::newRow("name query fails")
        << exact << QString() << false << QByteArray(":VNA:CALibration:KIT:STAndard:2:NAME?")
        << "SCPI command transmission failed at command :VNA:CALibration:KIT:STAndard:2:NAME?";
}

void CalibrationKitTest::verifyKit()
{
    QFETCH(Standards, reported);
    QFETCH(QString, countReply);
    QFETCH(bool, refuseLoad);
    QFETCH(QByteArray, failQuery);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    const QString path = dir.filePath("sub/../kit.calkit");
    // The file has stray blanks and a lower-case type too, so tidying the instrument's side alone
    // would not be enough to match.
    const QJsonArray standards{standard(" open ", "A"), standard("Short", " B"), standard("Load", "C")};
    QVERIFY(CalTest::writeFile(dir.filePath("kit.calkit"), CalTest::toBytes(kitObject(standards))));

    FakeInstrument instrument;
    instrument.standards = reported;
    instrument.countReply = countReply;
    instrument.refuseLoad = refuseLoad;
    instrument.failQuery = failQuery;
    KitInfo info;
    QString message;
    const bool ok = loadAndVerifyCalKit(instrument.io(), path, &info, &message);
    QCOMPARE(ok, error.isEmpty());
    // The message shows the path as the caller gave it, with sub/.. in it, whereas the load
    // checked next must have received the cleaned one.
    QCOMPARE(message, error.contains("%1") ? error.arg(path) : error);
    QCOMPARE(instrument.loads, QList<QByteArray>{dir.filePath("kit.calkit").toUtf8()});
    // Queries after a refusal would compare a kit that was never loaded.
    if (refuseLoad)
        QVERIFY(instrument.queries.isEmpty());
    if (ok) {
        QCOMPARE(info.name, QString("kit.calkit"));
        // The count has to be known before the first standard is asked for, and numbering starts
        // at 1.
        QCOMPARE(instrument.queries.mid(0, 3), (QList<QByteArray>{":VNA:CALibration:KIT:STAndard:NUMber?",
                                                                  ":VNA:CALibration:KIT:STAndard:TYPE? 1",
                                                                  ":VNA:CALibration:KIT:STAndard:1:NAME?"}));
    } else {
        QVERIFY(info.name.isEmpty());
    }
}

void CalibrationKitTest::defaultKitFile()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("profile/calibration");
    // The copy is expected under app/Cal, so bin/.. has to be resolved although the test itself
    // never creates app/bin.
    const QString legacy = dir.filePath("app/bin/../Cal");
    QString error;
    const QString path = ensureDefaultCalKitFileIn(folder, legacy, &error);
    QCOMPARE(path, folder + "/default_calkit_PKX-9W.calkit");

    QFile resource(defaultCalKitResource);
    QVERIFY(resource.open(QIODevice::ReadOnly));
    const QByteArray shipped = resource.readAll();
    QCOMPARE(CalTest::readFile(path), shipped);
    QCOMPARE(CalTest::readFile(dir.filePath("app/Cal/default_calkit_PKX-9W.calkit")), shipped);
    // The standard ids do not fit a double; the file keeps their digits.
    QVERIFY(shipped.contains("15262350177463864069"));

    QJsonObject kit;
    QVERIFY(readCalKitFile(path, &kit, &error));
    const KitInfo info = readCalKitInfo(kit, path);
    QCOMPARE(info.description, QString("Default PKX-9W 3.5mm male calibration kit"));
    QCOMPARE(info.name, QString("default_calkit_PKX-9W.calkit"));
    const QJsonArray standards = kit.value("standards").toArray();
    QCOMPARE(standards.size(), 4);
    QCOMPARE(standards.at(2).toObject().value("params").toObject().value("name").toString(),
             QString("3.5mm Male Broadband Load"));

    // An edited default kit is put back.
    QVERIFY(CalTest::writeFile(path, "{}"));
    // The same folder serves as main and legacy place here, which must neither fail nor spoil the
    // file.
    QCOMPARE(ensureDefaultCalKitFileIn(folder, folder, &error), path);
    QCOMPARE(CalTest::readFile(path), shipped);
}

void CalibrationKitTest::defaultKitWriteFailureIsReported()
{
    QTemporaryDir dir;
    // A directory under the kit's name makes it impossible to create the file there.
    QVERIFY(QDir(dir.path()).mkpath("cal/default_calkit_PKX-9W.calkit"));
    QString error;
    QCOMPARE(ensureDefaultCalKitFileIn(dir.filePath("cal"), QString(), &error), QString());
    QVERIFY(error.contains("default_calkit_PKX-9W.calkit"));

    // A folder that cannot be made is reported as well.
    QVERIFY(CalTest::writeFile(dir.filePath("plain"), "x"));
    // Otherwise the text left by the first failure would satisfy the check below.
    error.clear();
    QCOMPARE(ensureDefaultCalKitFileIn(dir.filePath("plain/cal"), QString(), &error), QString());
    QVERIFY(!error.isEmpty());

    // The legacy copy is a courtesy: failing there still gives the kit.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^\\[Calibration\\] Unable to write legacy calibration kit:"));
    // The warning is announced before the call that prints it, and Qt Test fails the slot if it
    // never appears. The directory made here blocks the legacy file.
    QVERIFY(QDir(dir.path()).mkpath("legacy/default_calkit_PKX-9W.calkit"));
    QCOMPARE(ensureDefaultCalKitFileIn(dir.filePath("ok"), dir.filePath("legacy"), &error),
             dir.filePath("ok/default_calkit_PKX-9W.calkit"));
}

void CalibrationKitTest::restorePreviousKit()
{
    QTemporaryDir dir;
    const QString rollback = dir.filePath("calibration_kit_rollback.calkit");
    FakeInstrument instrument;
    QString error;
    // An empty record holds no kit to go back to, so the call must end before the instrument is
    // touched.
    QVERIFY(!restorePreviousCalKitWith(instrument.io(), dir.path(), KitInfo(), &error));
    QCOMPARE(error, QString("Unable to restore the previous calibration kit."));
    QVERIFY(instrument.loads.isEmpty() && instrument.queries.isEmpty());

    KitInfo previous;
    previous.name = "old.calkit";
    previous.kit = kitObject({standard("Open", "A"), standard("Short", "B")});
    QVERIFY(!restorePreviousCalKitWith(instrument.io(), QString(), previous, &error));
    QVERIFY(instrument.loads.isEmpty());

    // The instrument still holds another kit: verification fails, the rollback file goes.
    instrument.standards = {{"Open", "X"}, {"Short", "B"}};
    QVERIFY(!restorePreviousCalKitWith(instrument.io(), dir.path(), previous, &error));
    QCOMPARE(error, QString("The VNA calibration standards do not match the selected kit: %1").arg(rollback));
    QCOMPARE(instrument.loads, QList<QByteArray>{rollback.toUtf8()});
    // The file merely carries the kit to the instrument, so it has to go after a failed
    // verification just as after a successful one.
    QVERIFY(!QFile::exists(rollback));

    // The reversed order must not matter, as in the comparison after a normal load.
    instrument.standards = {{"Short", "B"}, {"Open", "A"}};
    QVERIFY2(restorePreviousCalKitWith(instrument.io(), dir.path(), previous, &error), qPrintable(error));
    QVERIFY(!QFile::exists(rollback));
}

// The test object is made inside the lambda, so it does not exist until the runner is called, and
// the qExec result becomes the lambda's return value.
static CalTest::Register registerKits([](int argc, char **argv) {
    CalibrationKitTest test;
    return QTest::qExec(&test, argc, argv);
});

#include "tst_calibrationkits.moc"
