/*
 * Checks the calibration document functions: building file names, reading and writing the origin
 * and sweep records under the "lumetra" key, matching a sweep against a calibration, detecting
 * isolation data and replacing files. Most tests are table driven: QtTest calls the slot ending in
 * _data first, then runs the slot of the same name once per row, which fetches the columns by
 * name. Input documents are built in memory with the CalTest helpers, and tests that need files
 * put them in their own QTemporaryDir. The class joins the test program through a static
 * CalTest::Register object at the end.
 */
#include "calibration/calibrationdocument.h"
#include "calibrationtestdata.h"
#include "device/vnarecords.h"
#include "sweepconfigs.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using Config = VnaRecords::AppliedConfig;
using CalType = VnaRecords::CalibrationType;

// Test table columns store their values by meta-type, so both enums must be declared here, at
// global scope and before the first addColumn or QFETCH that uses them.
Q_DECLARE_METATYPE(CalibrationFileOrigin)
Q_DECLARE_METATYPE(IsolationSource)

namespace {

using SweepConfigs::frequencySweep;
using SweepConfigs::powerSweep;

// Puts a sweep record into a document and keeps its other metadata. A root without "lumetra"
// yields an empty object, so withSweep({}, sweep) builds a minimal document holding nothing but
// the record.
QJsonObject withSweep(QJsonObject root, const QJsonObject &sweep)
{
    QJsonObject metadata = root.value("lumetra").toObject();
    metadata.insert("calibrationSweep", sweep);
    // toObject() returned a copy, so without this insert the root would keep its old metadata.
    root.insert("lumetra", metadata);
    return root;
}

// The reference record for two tests. invalidSweepRecord changes one key per row, so the rest must
// stay valid or its rejections would prove nothing. sweepMatch_data compares sweeps against these
// same numbers, so changing a value here means changing those rows too.
QJsonObject validFrequencySweepObject()
{
    return QJsonObject{{"version", 1},           {"mode", "frequency"},     {"startFrequencyHz", 1e8},
                       {"stopFrequencyHz", 1e9}, {"points", 201},           {"sweepType", 1},
                       {"powerDbm", -10.0},      {"ifBandwidthHz", 1000.0}, {"dwellTimeSeconds", 0.001},
                       {"averageCount", 4},      {"sParameters", 5}};
}

} // namespace

// Holds no fields: every test builds its own input, so a single slot can be run alone. A data slot
// must keep the name of its test plus _data, or QtTest will not pair them.
class CalibrationDocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void fileName_data();
    void fileName();
    void readOrigin_data();
    void readOrigin();
    void metadataWritersKeepEachOther();
    void originWriterFailures_data();
    void originWriterFailures();
    void sweepRecordRoundTrip_data();
    void sweepRecordRoundTrip();
    void unsupportedSweepLeavesFileUntouched();
    void invalidSweepRecord_data();
    void invalidSweepRecord();
    void sweepMatch_data();
    void sweepMatch();
    void isolationPresence_data();
    void isolationPresence();
    void replaceKeepsOldFileOnFailure();
    void activeCalibrationFile();
};

// Expected names are made of origin prefix, port count, type, sweep range, power, IF bandwidth and
// time stamp, joined by underscores.
void CalibrationDocumentTest::fileName_data()
{
    QTest::addColumn<CalType>("type");
    QTest::addColumn<CalibrationFileOrigin>("origin");
    QTest::addColumn<Config>("config");
    QTest::addColumn<QString>("expected");

    // The power and bandwidth are left to the helper's defaults, which show up in the names as
    // 0dbm and 10khz. Changing those defaults breaks these rows.
    const Config standard = frequencySweep(10e6, 6e9);
    QTest::newRow("manual two-port SOLT") << CalType::SOLT_12 << CalibrationFileOrigin::ManualCalibration
                                          << standard << "mc_2p_solt_10m6g_0dbm_10khz_261217_054900";
    QTest::newRow("electronic one-port OSL") << CalType::OSL_2 << CalibrationFileOrigin::ElectronicCalibration
                                             << standard << "ec_1p_osl_10m6g_0dbm_10khz_261217_054900";
    QTest::newRow("through") << CalType::Through_12 << CalibrationFileOrigin::Calibration << standard
                             << "cal_2p_through_10m6g_0dbm_10khz_261217_054900";
    // Covers the fallbacks: CalType::Last gives "unknown" and one port, and the origin cast from 7
    // gets the same "cal" prefix as a plain Calibration.
    QTest::newRow("no type is unknown and one-port") << CalType::Last << CalibrationFileOrigin(7) << standard
                                                     << "cal_1p_unknown_10m6g_0dbm_10khz_261217_054900";
    // A power sweep names its fixed frequency first, 100e6 as "power-100m", then its range. In
    // "-30-0dbm" the first hyphen is the minus sign and the second separates start from stop.
    QTest::newRow("power sweep") << CalType::TRL_12 << CalibrationFileOrigin::Calibration
                                 << powerSweep(-30.0, 0.0, 100e6)
                                 << "cal_2p_trl_power-100m_-30-0dbm_10khz_261217_054900";
}

void CalibrationDocumentTest::fileName()
{
    QFETCH(CalType, type);
    QFETCH(CalibrationFileOrigin, origin);
    QFETCH(Config, config);
    QFETCH(QString, expected);
    // This moment is the "261217_054900" that ends every expected name, so the two must change
    // together.
    const QDateTime when(QDate(2026, 12, 17), QTime(5, 49, 0));
    QCOMPARE(buildCalibrationFileName(type, origin, config, when), expected);

    // An invalid timestamp stands for now.
    const QString now = buildCalibrationFileName(type, origin, config, QDateTime());
    // The stamp yyMMdd_HHmmss is 6 + 1 + 6 = 13 characters long. Everything before it must equal
    // the expected name, while the stamp itself depends on the clock and only has to parse as a
    // date.
    QVERIFY(now.startsWith(expected.left(expected.size() - 13)));
    QVERIFY(QDateTime::fromString(now.right(13), "yyMMdd_HHmmss").isValid());
}

// The rows fix an order of precedence. A stored bool flag wins over the hint. A stored source wins
// too, and anything but a known word counts as None. Only when the source key is absent does the
// content decide: with isolation data the hint picks Factory or User, without it the source is
// None.
void CalibrationDocumentTest::readOrigin_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("hint");
    QTest::addColumn<bool>("expectedDefault");
    QTest::addColumn<IsolationSource>("expectedSource");

    const QVector<double> grid = CalTest::linearGrid(1e6, 1e6, 3);
    const QJsonObject withIsolation = CalTest::factoryDocument("D", grid);
    const QJsonObject withoutIsolation = CalTest::soltDocument("D", grid);
    // Replaces the whole "lumetra" object, so a row's metadata is exactly what it lists. The root
    // is taken by value, which leaves the shared documents unchanged for later rows.
    auto tagged = [](QJsonObject root, const QJsonObject &metadata) {
        root.insert("lumetra", metadata);
        return CalTest::toBytes(root);
    };

    QTest::newRow("factory with blanks and capitals")
        << tagged(withoutIsolation, {{"isolationSource", "  FACTORY "}, {"defaultCalibration", true}})
        << false << true << IsolationSource::Factory;
    QTest::newRow("user") << tagged(withoutIsolation, {{"isolationSource", "user"}}) << true << true
                          << IsolationSource::User;
    // The document has isolation data and the hint is true, so a guess would give Factory. None
    // shows that an unknown stored word is not replaced by a guess.
    QTest::newRow("unknown word is none")
        << tagged(withIsolation, {{"isolationSource", "measured"}, {"defaultCalibration", false}}) << true
        << false << IsolationSource::None;
    QTest::newRow("non-text source is none")
        << tagged(withIsolation, {{"isolationSource", 1}}) << false << false << IsolationSource::None;
    QTest::newRow("non-bool flag counts as hint")
        << tagged(withoutIsolation, {{"defaultCalibration", "yes"}}) << true << true << IsolationSource::None;
    QTest::newRow("no metadata, isolation, hint default")
        << CalTest::toBytes(withIsolation) << true << true << IsolationSource::Factory;
    QTest::newRow("no metadata, isolation, hint user")
        << CalTest::toBytes(withIsolation) << false << false << IsolationSource::User;
    // The stored flag and the hint differ on purpose: the flag is returned as stored (true), yet
    // the source follows the hint (false) and becomes User.
    QTest::newRow("hint decides the source, not the stored flag")
        << tagged(withIsolation, {{"defaultCalibration", true}}) << false << true << IsolationSource::User;
    QTest::newRow("no metadata, no isolation")
        << CalTest::toBytes(withoutIsolation) << true << true << IsolationSource::None;
    // Unreadable documents are no error here: the hint comes back as the flag, with no isolation
    // source.
    QTest::newRow("not json") << QByteArray("{\"lumetra\":") << true << true << IsolationSource::None;
    QTest::newRow("array root") << QByteArray("[1]") << false << false << IsolationSource::None;
}

void CalibrationDocumentTest::readOrigin()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, hint);
    QFETCH(bool, expectedDefault);
    QFETCH(IsolationSource, expectedSource);
    const CalibrationOrigin origin = readCalibrationOrigin(document, hint);
    QCOMPARE(origin.defaultCalibration, expectedDefault);
    QCOMPARE(origin.isolationSource, expectedSource);
}

// Both writers edit the same "lumetra" object of one file, so each must change its own keys and
// carry over all others, including keys it does not know.
void CalibrationDocumentTest::metadataWritersKeepEachOther()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("user.cal");
    QJsonObject original = CalTest::soltDocument("D1", CalTest::linearGrid(1e6, 1e6, 3));
    original.insert("lumetra", QJsonObject{{"ownKey", "stays"}});
    QVERIFY(CalTest::writeFile(path, CalTest::toBytes(original)));

    QString error;
    const Config config = frequencySweep(10e6, 6e9, 401, -5.0, 1e3);
    QVERIFY2(writeCalibrationSweep(path, config, &error), qPrintable(error));
    QVERIFY2(writeCalibrationOrigin(path, {true, IsolationSource::Factory}, &error), qPrintable(error));

    QByteArray bytes = CalTest::readFile(path);
    QJsonObject root = QJsonDocument::fromJson(bytes).object();
    // This test never inserts "serverKey"; it comes with soltDocument, as do the seven
    // measurements, and stands for content outside the metadata that must survive both writes.
    QCOMPARE(root.value("serverKey").toString(), QString("kept"));
    QCOMPARE(root.value("measurements").toArray().size(), 7);
    QCOMPARE(root.value("lumetra").toObject().value("ownKey").toString(), QString("stays"));
    QCOMPARE(root.value("lumetra").toObject().value("isolationSource").toString(), QString("factory"));
    QVERIFY(parseCalibrationSweep(bytes).valid);

    // The sweep writer in turn keeps the origin.
    QVERIFY(writeCalibrationSweep(path, powerSweep(-20.0, 5.0, 1e9), &error));
    bytes = CalTest::readFile(path);
    // The hint is false, so a true flag can only have come from the file.
    const CalibrationOrigin origin = readCalibrationOrigin(bytes, false);
    QCOMPARE(origin.defaultCalibration, true);
    QCOMPARE(origin.isolationSource, IsolationSource::Factory);
    const CalibrationSweep sweep = readCalibrationSweep(path);
    QVERIFY(sweep.valid);
    // The first sweep written was a frequency sweep, so mode and fixed frequency together show
    // that the second record replaced it instead of mixing with it.
    QCOMPARE(sweep.config.mode, VnaRecords::Mode::PowerSweep);
    QCOMPARE(sweep.config.profile.value<VnaRecords::PowerSweepProfile>().cwFreq, 1e9);
}

void CalibrationDocumentTest::originWriterFailures_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("expected");   // %1 is the path
    QTest::newRow("missing file") << QByteArray() << "Unable to open calibration file: %1";
    QTest::newRow("broken json") << QByteArray("{\"format\": 3,")
                                 << "Calibration file is not a valid JSON object.";
    QTest::newRow("array root") << QByteArray("[]") << "Calibration file is not a valid JSON object.";
}

// Both writers must refuse a file they cannot read or parse and leave the disk as it was, so that
// a damaged calibration is not overwritten with bare metadata.
void CalibrationDocumentTest::originWriterFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.cal");
    if (!content.isEmpty())
        QVERIFY(CalTest::writeFile(path, content));
    QString error;
    QVERIFY(!writeCalibrationOrigin(path, {true, IsolationSource::User}, &error));
    // QString::arg() prints a warning when the text has no place marker, so the path is filled in
    // only where the row asks for it.
    QCOMPARE(error, expected.contains("%1") ? expected.arg(path) : expected);
    // In the missing file row the content is empty, so this expects that the failed write left
    // nothing readable at the path.
    QCOMPARE(CalTest::readFile(path), content);
    QVERIFY(!writeCalibrationSweep(path, frequencySweep(1e6, 2e6), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(CalTest::readFile(path), content);
}

// The values sit on limits or are hard to keep: a fractional frequency, the largest 32-bit point
// count, and 0 and 255 as the ends of the sParams range.
void CalibrationDocumentTest::sweepRecordRoundTrip_data()
{
    QTest::addColumn<Config>("config");
    VnaRecords::FreqSweepProfile freq;
    freq.startFreq = 123456.5;
    freq.stopFreq = 4.5e9;
    freq.points = 4294967295u;
    freq.sweepType = VnaRecords::SweepType::Logarithmic;
    freq.powerLevel = -12.25;
    freq.ifbw = 300.0;
    freq.dwellTime = 0.002;
    freq.average = 16;
    freq.sParams = 0;
    Config f;
    f.mode = VnaRecords::Mode::FreqSweep;
    f.profile = QVariant::fromValue(freq);
    // Revisions and origin are set to non-zero values so that the test can tell they are not
    // stored.
    f.profileRevision = 9;
    f.origin = 3;
    QTest::newRow("frequency") << f;
    VnaRecords::PowerSweepProfile power;
    power.startPower = -40.0;
    power.stopPower = 7.5;
    power.points = 11;
    power.cwFreq = 2.4e9;
    power.ifbw = 100e3;
    power.average = 2;
    power.sParams = 255;
    Config p;
    p.mode = VnaRecords::Mode::PowerSweep;
    p.profile = QVariant::fromValue(power);
    p.controlRevision = 4;
    QTest::newRow("power") << p;
}

// Builds the record, turns it into JSON text and parses it back. The sweep settings must survive,
// while revisions and origin come back as 0 because they are not part of the record.
void CalibrationDocumentTest::sweepRecordRoundTrip()
{
    QFETCH(Config, config);
    const QJsonObject root{
        {"lumetra", QJsonObject{{"calibrationSweep", buildCalibrationSweepObject(config)}}}};
    // Through text, as it is stored.
    const CalibrationSweep sweep = parseCalibrationSweep(CalTest::toBytes(root));
    QVERIFY(sweep.valid);
    QCOMPARE(sweep.config.mode, config.mode);
    QCOMPARE(sweep.config.profileRevision, quint64(0));
    QCOMPARE(sweep.config.controlRevision, quint64(0));
    QCOMPARE(sweep.config.origin, quint32(0));
    // The mode tells which profile type the QVariant holds. Asking for the other type would give a
    // default-constructed profile on both sides, and the comparisons would pass without checking
    // anything.
    if (config.mode == VnaRecords::Mode::FreqSweep) {
        const auto a = config.profile.value<VnaRecords::FreqSweepProfile>();
        const auto b = sweep.config.profile.value<VnaRecords::FreqSweepProfile>();
        QCOMPARE(b.startFreq, a.startFreq);
        QCOMPARE(b.stopFreq, a.stopFreq);
        QCOMPARE(b.points, a.points);
        QCOMPARE(b.sweepType, a.sweepType);
        QCOMPARE(b.powerLevel, a.powerLevel);
        QCOMPARE(b.ifbw, a.ifbw);
        QCOMPARE(b.dwellTime, a.dwellTime);
        QCOMPARE(b.average, a.average);
        QCOMPARE(b.sParams, a.sParams);
    } else {
        const auto a = config.profile.value<VnaRecords::PowerSweepProfile>();
        const auto b = sweep.config.profile.value<VnaRecords::PowerSweepProfile>();
        QCOMPARE(b.startPower, a.startPower);
        QCOMPARE(b.stopPower, a.stopPower);
        QCOMPARE(b.points, a.points);
        QCOMPARE(b.cwFreq, a.cwFreq);
        QCOMPARE(b.ifbw, a.ifbw);
        QCOMPARE(b.dwellTime, a.dwellTime);
        QCOMPARE(b.average, a.average);
        QCOMPARE(b.sParams, a.sParams);
    }
    // The original still has its non-zero revisions or origin and the parsed one has zeros, so
    // this also shows that those fields do not count as a difference.
    QVERIFY(sameSweepConfiguration(sweep, config));
}

void CalibrationDocumentTest::unsupportedSweepLeavesFileUntouched()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.cal");
    const QByteArray content = CalTest::toBytes(CalTest::soltDocument("D", CalTest::linearGrid(1e6, 1e6, 2)));
    QVERIFY(CalTest::writeFile(path, content));
    // The mode now says power sweep while the profile is still a frequency sweep, a contradiction
    // the writer must reject. The second case, a default-constructed Config, has no sweep set at
    // all.
    Config mismatched = frequencySweep(1e6, 2e6);
    mismatched.mode = VnaRecords::Mode::PowerSweep;
    Config none;
    for (const Config &config : {mismatched, none}) {
        // Declared inside the loop so that the message of the first case cannot satisfy the check
        // of the second.
        QString error;
        QVERIFY(!writeCalibrationSweep(path, config, &error));
        QCOMPARE(error, QString("Unsupported sweep configuration"));
        QCOMPARE(CalTest::readFile(path), content);
    }
}

// Each row changes one key of the valid record. The "reference" row writes the value already there
// and must pass, which shows that the other rows fail because of their change.
void CalibrationDocumentTest::invalidSweepRecord_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value"); // Undefined removes the key
    QTest::addColumn<bool>("valid");
    QTest::newRow("reference") << "version" << QJsonValue(1) << true;
    QTest::newRow("version 2") << "version" << QJsonValue(2) << false;
    // Unlike the isolation source, which is read in any case, the mode must match exactly.
    QTest::newRow("mode in capitals") << "mode" << QJsonValue("Frequency") << false;
    QTest::newRow("points 0") << "points" << QJsonValue(0) << false;
    QTest::newRow("points 401.5") << "points" << QJsonValue(401.5) << false;
    QTest::newRow("points negative") << "points" << QJsonValue(-1) << false;
    QTest::newRow("points as text") << "points" << QJsonValue("401") << false;
    // 4294967296 is 2^32, one more than the largest accepted count, which the round trip test
    // covers. A plain cast to 32 bits could turn it into 0.
    QTest::newRow("points above 32 bits") << "points" << QJsonValue(4294967296.0) << false;
    QTest::newRow("averageCount 0") << "averageCount" << QJsonValue(0) << false;
    QTest::newRow("sweepType 2") << "sweepType" << QJsonValue(2) << false;
    // One above 255, the highest value the round trip test stores. The next row shows that 0 is
    // allowed here, unlike for points and averageCount.
    QTest::newRow("sParameters 256") << "sParameters" << QJsonValue(256) << false;
    QTest::newRow("sParameters 0") << "sParameters" << QJsonValue(0) << true;
    QTest::newRow("missing dwell time") << "dwellTimeSeconds" << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("start as text") << "startFrequencyHz" << QJsonValue("1e8") << false;
}

void CalibrationDocumentTest::invalidSweepRecord()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(bool, valid);
    QJsonObject sweep = validFrequencySweepObject();
    // QVariant-free removal spelled out: an undefined value means the key is to be absent, not
    // present with a null.
    if (value.isUndefined())
        sweep.remove(key);
    else
        sweep.insert(key, value);
    // This variant takes the parsed root object, so no JSON text is involved, unlike in the round
    // trip test.
    QCOMPARE(parseCalibrationSweepObject(withSweep({}, sweep)).valid, valid);
}

// A recorded sweep, where present, decides the match. A zero span sweep is treated more loosely:
// it has to lie inside the recorded range at the same power, but may use other points and another
// IF bandwidth.
void CalibrationDocumentTest::sweepMatch_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<Config>("current");
    QTest::addColumn<bool>("matches");

    const QJsonObject recorded =
        withSweep({}, validFrequencySweepObject()); // 100 MHz..1 GHz, 201 pt, -10 dBm
    const QByteArray doc = CalTest::toBytes(recorded);
    Config same = frequencySweep(1e8, 1e9, 201, -10.0, 1000.0);
    {
        // value() returns a copy of the profile, so the changes take effect only once it is stored
        // back into the Config below.
        auto profile = same.profile.value<VnaRecords::FreqSweepProfile>();
        profile.sweepType = VnaRecords::SweepType::Logarithmic;
        profile.dwellTime = 0.001;
        profile.average = 99; // never compared
        // The record says 5 S-parameters and an average of 4, yet the row expects a match, so
        // neither field takes part in the comparison.
        profile.sParams = 1;
        same.profile = QVariant::fromValue(profile);
    }
    QTest::newRow("same sweep") << doc << same << true;
    QTest::newRow("other points") << doc << frequencySweep(1e8, 1e9, 401, -10.0, 1000.0) << false;
    // 500 MHz lies within 100 MHz to 1 GHz and the power is equal, so 11 points against 201 and 10
    // kHz against 1 kHz do not matter. The next two rows break one condition each: 1.1 GHz is out
    // of range, and 0 dBm is not -10 dBm.
    QTest::newRow("zero span inside") << doc << frequencySweep(5e8, 5e8, 11, -10.0, 10e3) << true;
    QTest::newRow("zero span outside") << doc << frequencySweep(1.1e9, 1.1e9, 11, -10.0, 10e3) << false;
    QTest::newRow("zero span other power") << doc << frequencySweep(5e8, 5e8, 11, 0.0, 10e3) << false;
    QTest::newRow("power sweep against frequency record") << doc << powerSweep(-30, 0, 5e8) << false;

    QJsonObject segmented = recorded;
    // The same sweep matched without this key, so the explicit grid alone causes the refusal, even
    // though its ends equal the recorded start and stop.
    segmented.insert("frequencyGrid", QJsonArray{1e8, 1e9});
    QTest::newRow("explicit grid never fits") << CalTest::toBytes(segmented) << same << false;

    // Without a sweep record the measured points decide.
    const QJsonObject plain = CalTest::soltDocument("D", CalTest::linearGrid(10e6, 14975000.0, 401));
    const QByteArray plainDoc = CalTest::toBytes(plain);
    QTest::newRow("points fit") << plainDoc << frequencySweep(10e6, 6e9, 401) << true;
    QTest::newRow("points count differs") << plainDoc << frequencySweep(10e6, 6e9, 201) << false;
    QTest::newRow("points and power sweep") << plainDoc << powerSweep(-30, 0, 1e9) << false;
    // 3 GHz is about 199.67 steps above the start, so it falls between two measured points. A zero
    // span sweep only needs to lie within the measured range.
    QTest::newRow("points zero span") << plainDoc << frequencySweep(3e9, 3e9, 1) << true;
    QTest::newRow("not json") << QByteArray("nope") << frequencySweep(10e6, 6e9) << false;
}

// Asks the same question twice, once with the bytes and once through a file, since both entry
// points must give the same answer.
void CalibrationDocumentTest::sweepMatch()
{
    QFETCH(QByteArray, document);
    QFETCH(Config, current);
    QFETCH(bool, matches);
    QCOMPARE(calibrationMatchesSweep(document, current), matches);
    QTemporaryDir dir;
    const QString path = dir.filePath("m.cal");
    QVERIFY(CalTest::writeFile(path, document));
    QCOMPARE(calibrationFileMatchesSweep(path, current), matches);
}

void CalibrationDocumentTest::isolationPresence_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("hasIsolation");
    const QVector<double> grid = CalTest::linearGrid(1e6, 1e6, 2);
    // Two points are enough here, as only the presence of isolation points matters, not their
    // values.
    QJsonObject upper = CalTest::isolation(grid);
    upper.insert("type", "ISOLATION");
    // An isolation entry without points carries no data and so must not count as isolation.
    QJsonObject empty = CalTest::isolation({});
    QTest::newRow("any case") << CalTest::toBytes({{"measurements", QJsonArray{upper}}}) << true;
    QTest::newRow("no points") << CalTest::toBytes({{"measurements", QJsonArray{empty}}}) << false;
    QTest::newRow("standards only") << CalTest::toBytes(CalTest::soltDocument("D", grid)) << false;
    QTest::newRow("not json") << QByteArray("{") << false;
}

void CalibrationDocumentTest::isolationPresence()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, hasIsolation);
    QCOMPARE(calibrationDataHasIsolation(document), hasIsolation);
    QTemporaryDir dir;
    QVERIFY(CalTest::writeFile(dir.filePath("i.cal"), document));
    QCOMPARE(calibrationFileHasIsolation(dir.filePath("i.cal")), hasIsolation);
    // A file that cannot be read answers "no isolation" rather than reporting an error, so callers
    // cannot tell the two cases apart from the result.
    QVERIFY(!calibrationFileHasIsolation(dir.filePath("missing.cal")));
}

// A failed replacement must leave the old target readable, so that a calibration in use is not
// lost when its successor cannot be copied.
void CalibrationDocumentTest::replaceKeepsOldFileOnFailure()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("active.cal");
    QVERIFY(CalTest::writeFile(target, "old"));
    QString error;
    // The source does not exist, so this fails before there is anything to put in the target's
    // place.
    QVERIFY(!replaceCalibrationFile(dir.filePath("missing.cal"), target, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(CalTest::readFile(target), QByteArray("old"));

    QVERIFY(CalTest::writeFile(dir.filePath("new.cal"), "new"));
    QVERIFY2(replaceCalibrationFile(dir.filePath("new.cal"), target, &error), qPrintable(error));
    QCOMPARE(CalTest::readFile(target), QByteArray("new"));

    // A directory in the way of the target makes the write fail without touching the source.
    QVERIFY(QDir(dir.path()).mkdir("blocked.cal"));
    QVERIFY(!replaceCalibrationFile(dir.filePath("new.cal"), dir.filePath("blocked.cal"), &error));
    // The document writer meets the same obstacle, and its message has to name the path it could
    // not write.
    QVERIFY(!writeCalibrationDocument(dir.filePath("blocked.cal"), QJsonObject{{"format", 3}}, &error));
    QVERIFY(error.contains("blocked.cal"));
}

// Checks the form of the path only, not whether the file exists. Equality with cleanPath() rules
// out doubled slashes and "." or ".." parts.
void CalibrationDocumentTest::activeCalibrationFile()
{
    const QString path = activeCalibrationFilePath();
    QVERIFY(path.endsWith("/active_calibration.cal"));
    QCOMPARE(path, QDir::cleanPath(path));
}

// A static object is constructed before main() runs, so the runner is known by the time main()
// loops over them. The test object is created inside the runner, after QCoreApplication exists,
// and qExec() returns the failures that main() adds up.
static CalTest::Register registerDocuments([](int argc, char **argv) {
    CalibrationDocumentTest test;
    return QTest::qExec(&test, argc, argv);
});

#include "tst_calibrationdocuments.moc"
