/*
 * Tests run project archives through real files in temporary folders: a writer gathers a state
 * object and named entries and commits them to a path, and a reader opened on that path must give
 * the same bytes back. The free functions for entry names, the calibration entry, kit paths and
 * the saved sweep are checked beside it. Broken input comes from two sources, a zip put together
 * byte by byte in the helpers below and an archive whose declared entry size is altered after
 * writing. Each test has its own folder, so no state passes from one to the next.
 */
#include "device/vnarecords.h"
#include "files/limittablecsv.h"
#include "files/projectarchive.h"
#include "filestests.h"
#include "ziptestsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <zlib.h>

namespace {

// Zip header fields are little-endian whatever the host is, so the value is converted rather than
// copied. For example 20 becomes the bytes 14 00 in hex.
QByteArray le16(quint16 v)
{
    QByteArray b(2, 0);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, 0);
    qToLittleEndian(v, b.data());
    return b;
}

// A stored (uncompressed) zip with names exactly as given, which no well-behaved writer produces.
QByteArray handMadeZip(const QList<QPair<QByteArray, QByteArray>> &entries)
{
    // One loop fills both buffers: out takes each local header with its data, central takes the
    // matching directory record, which has to follow all the data in the finished file.
    QByteArray out;
    QByteArray central;
    for (const auto &entry : entries) {
        const quint32 crc = quint32(
            crc32(0, reinterpret_cast<const Bytef *>(entry.second.constData()), uInt(entry.second.size())));
        // Read before the entry is appended, so it points at the entry's own local header. With
        // "state.json" holding "{}" first, that entry takes 30 + 10 + 2 = 42 bytes and the second
        // one starts at 42.
        const quint32 offset = quint32(out.size());
        // The run of fields from the flags to the extra field length has the same order in both
        // kinds of header, so it is built once. The data is stored as is, hence the same size
        // twice.
        const QByteArray common = le16(0) + le16(0) + le16(0) + le16(0x21) + le32(crc) +
                                  le32(entry.second.size()) + le32(entry.second.size()) +
                                  le16(entry.first.size()) + le16(0);
        out += le32(0x04034b50) + le16(20) + common + entry.first + entry.second;
        // The directory record carries one more version field before the shared run and ends with
        // the offset and the name. The name must match the local header, as both come from
        // entry.first.
        central += le32(0x02014b50) + le16(20) + le16(20) + common + le16(0) + le16(0) + le16(0) + le32(0) +
                   le32(offset) + entry.first;
    }
    // This has to be taken before central is appended, since the end record must give the position
    // where the directory starts.
    const quint32 cdOffset = quint32(out.size());
    out += central;
    out += le32(0x06054b50) + le16(0) + le16(0) + le16(entries.size()) + le16(entries.size()) +
           le32(central.size()) + le32(cdOffset) + le16(0);
    return out;
}

// True only if every byte was accepted. The file is closed when the QFile goes out of scope, so a
// caller can open the path again straight away.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The profile travels inside a QVariant, so a reader gets it back only by asking for
// FreqSweepProfile. readsCalibrationSweep checks the mode and the 3 GHz stop frequency after a
// round trip.
VnaRecords::AppliedConfig freqConfig()
{
    VnaRecords::AppliedConfig config;
    config.mode = VnaRecords::Mode::FreqSweep;
    VnaRecords::FreqSweepProfile profile;
    profile.startFreq = 1e6;
    profile.stopFreq = 3e9;
    profile.points = 201;
    config.profile = QVariant::fromValue(profile);
    return config;
}

} // namespace

// Each private slot is one test; a slot of the same name ending in _data runs first and supplies
// its rows, whose column names must match the QFETCH and QTEST strings. The class is declared in a
// .cpp file, so the .moc include at the end has to stay.
class TestProjectArchive : public QObject
{
    Q_OBJECT

private slots:
    void writesAndReadsArchive()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("p.vnaz"));

        QByteArray table;
        QVERIFY(writeLimitTableCsv({{"MAX", "1GHz", "2GHz", "-3dB", "-3dB"}}, &table, nullptr, 100, 0));
        ProjectLayoutState layout;
        layout.layoutType = 2;
        layout.selectedAreaIndex = 1;
        layout.fullScreen = true;
        // The two empty names are part of the check: all four strings must come back, blanks
        // included, although layoutType is 2.
        layout.areaNames = QStringList{"PlotA", "PlotB", "", ""};
        const QJsonObject hardware{{"mode", "FreqSweep"}};
        const QJsonArray plots{QJsonObject{{"name", "PlotA"}, {"limitTestEnabled", true}}};
        const QJsonObject state = buildProjectStateObject(hardware, layout, plots);

        ProjectArchiveWriter writer;
        writer.setState(state);
        writer.addFile(QString::fromLatin1(kCalibrationMetaEntry),
                       QJsonDocument(QJsonObject{{"hasCalibration", false}}).toJson());
        writer.addFile(limitTableEntryName(0, 0, 3), table);
        // The explicit length is needed because the data begins with a zero byte; without it the
        // array would be taken as an empty C string.
        writer.addFile(QStringLiteral("future/unknown.bin"), QByteArray("\0\1\2", 3));
        QString error;
        QVERIFY2(writer.commit(path, &error), qPrintable(error));

        const ProjectArchiveReader reader(path);
        QVERIFY2(reader.isOpen(), qPrintable(reader.errorString()));
        // Entries keep the order in which they were added, but the state comes last although
        // setState was called first.
        QCOMPARE(reader.filePaths(),
                 (QStringList{"calibration_meta.json", "limit_tables/plot_0/frequency/trace_3.csv",
                              "future/unknown.bin", "state.json"}));
        QCOMPARE(reader.fileData(limitTableEntryName(0, 0, 3)), table);
        QCOMPARE(reader.fileData(QStringLiteral("future/unknown.bin")), QByteArray("\0\1\2", 3));
        QVERIFY(reader.fileData(QStringLiteral("missing")).isEmpty());
        // The second argument is a size limit. The entry has 3 bytes and the limit is 2, so the
        // result is empty and not the first two bytes.
        QVERIFY(reader.fileData(QStringLiteral("future/unknown.bin"), 2).isEmpty());

        QJsonObject back;
        QVERIFY(readProjectStateObject(reader, &back));
        QCOMPARE(back.value("version").toString(), QStringLiteral("1.0"));
        QCOMPARE(back.value("hardware").toObject(), hardware);
        const QJsonObject ui = back.value("ui").toObject();
        QCOMPARE(ui.value("plots").toArray(), plots);
        QCOMPARE(ui.value("limitTables").toObject(),
                 (QJsonObject{{"version", 1}, {"storage", "csv"}, {"root", "limit_tables"}}));
        const ProjectLayoutState layoutBack = ProjectLayoutState::fromJson(ui.value("layout").toObject());
        QCOMPARE(layoutBack.layoutType, 2);
        QCOMPARE(layoutBack.selectedAreaIndex, 1);
        QVERIFY(layoutBack.fullScreen);
        QCOMPARE(layoutBack.areaNames, layout.areaNames);
        // The fallback is true, so a lost key or an unreadable meta entry fails the comparison
        // instead of passing as false.
        QCOMPARE(readCalibrationMetaObject(reader).value("hasCalibration").toBool(true), false);

        QStringList tables;
        for (const QString &name : reader.filePaths())
            if (isLimitTableEntry(name))
                tables << name;
        QCOMPARE(tables, QStringList{limitTableEntryName(0, 0, 3)});

        // Missing layout keys fall back to a four-area layout, not full screen.
        const ProjectLayoutState defaults = ProjectLayoutState::fromJson(QJsonObject{{"layoutType", "2"}});
        // layoutType is present here, but as the string "2" and not a number. That counts as
        // missing as well, so the result is 4 and not 2.
        QCOMPARE(defaults.layoutType, 4);
        QVERIFY(!defaults.fullScreen);
        QCOMPARE(defaults.areaNames, (QStringList{"", "", "", ""}));
    }

    void failedWriteKeepsPreviousArchive()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.vnaz"));
        ProjectArchiveWriter good;
        good.setState(QJsonObject{{"version", "1.0"}});
        QVERIFY(good.commit(path));
        ProjectArchiveWriter bad;
        // One unacceptable name spoils the whole commit, and the error must quote that name. The
        // valid state set next to it is not written either.
        bad.addFile(QStringLiteral("../escape.txt"), "x");
        bad.setState(QJsonObject{{"version", "2.0"}});
        QString error;
        QVERIFY(!bad.commit(path, &error));
        QVERIFY(error.contains(QLatin1String("../escape.txt")));
        // Reading the same path again shows version 1.0, so the failed commit neither truncated
        // nor replaced the file that the first writer left.
        const ProjectArchiveReader reader(path);
        QJsonObject state;
        QVERIFY(readProjectStateObject(reader, &state));
        QCOMPARE(state.value("version").toString(), QStringLiteral("1.0"));
        // A commit does not create missing parent folders; it fails.
        QVERIFY(!ProjectArchiveWriter().commit(dir.filePath(QStringLiteral("no/such/folder/p.vnaz"))));
    }

    void refusesUnsafeEntryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "state.json" << true;
        QTest::newRow("nested") << "limit_tables/plot_0/frequency/trace_1.csv" << true;
        // Two dots are refused only where they form a whole path segment; inside a longer name
        // they are ordinary characters.
        QTest::newRow("dots in name") << "a..b.cal" << true;
        QTest::newRow("parent") << "../evil.txt" << false;
        // The path enters a, leaves it again and then climbs one level above the root, so looking
        // at the first segment alone would not catch it.
        QTest::newRow("inner parent") << "a/../../evil.txt" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("drive") << "C:/evil.txt" << false;
        // With backslashes as separators this is the same climb as a/../evil.txt, so they are
        // refused even on systems where they are legal in a file name.
        QTest::newRow("backslash") << "a\\..\\evil.txt" << false;
        QTest::newRow("empty segment") << "a//b" << false;
        QTest::newRow("empty") << "" << false;
    }
    void refusesUnsafeEntryNames()
    {
        QFETCH(QString, name);
        QTEST(isSafeArchiveEntryName(name), "safe");
    }

    void maliciousArchiveExtractsNothingOutside()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("evil.vnaz"));
        // The bad entry stands between two good ones, which shows that the reader drops just that
        // entry and neither stops at it nor rejects the archive.
        QVERIFY(writeFile(
            path, handMadeZip({{"state.json", "{}"}, {"../evil.txt", "pwned"}, {"ok/x.cal", "cal"}})));
        const QString target = dir.filePath(QStringLiteral("out"));
        const ProjectArchiveReader reader(path);
        QVERIFY2(reader.isOpen(), qPrintable(reader.errorString()));
        QVERIFY(reader.filePaths().contains(QStringLiteral("state.json")));
        QVERIFY(!reader.filePaths().contains(QStringLiteral("../evil.txt")));
        QCOMPARE(reader.unsafeEntries(), QStringList{QStringLiteral("../evil.txt")});
        QString error;
        QVERIFY(!reader.extractEntry(QStringLiteral("../evil.txt"), target, nullptr, &error));
        QVERIFY(error.contains(QLatin1String("unsafe")));
        // Refusal covers reading into memory as well as extraction: the entry has 5 bytes of data,
        // yet the result is empty.
        QVERIFY(reader.fileData(QStringLiteral("../evil.txt")).isEmpty());
        QString written;
        // The test has not created the out folder or its ok subfolder, so extraction has to make
        // them. The path it reports is the full one under the target.
        QVERIFY2(reader.extractEntry(QStringLiteral("ok/x.cal"), target, &written, &error),
                 qPrintable(error));
        QCOMPARE(written, QDir(target).filePath(QStringLiteral("ok/x.cal")));
        for (const QString &entry : reader.filePaths())
            reader.extractEntry(entry, target);
        // From the out folder, ../evil.txt would land directly in the temporary folder, so that is
        // where a stray file would show.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("evil.txt"))));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out/../evil.txt"))));
    }

    // The JSON entries are judged by the bytes they inflate to; the header claims 17.
    void jsonEntriesAreBoundedByWhatTheyInflate_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("read");
        // The limit is inclusive: an entry of exactly kMaxProjectEntryBytes is read, and one byte
        // more is refused.
        QTest::newRow("state at the limit")
            << QString::fromLatin1(kProjectStateEntry) << kMaxProjectEntryBytes << true;
        QTest::newRow("state above") << QString::fromLatin1(kProjectStateEntry) << kMaxProjectEntryBytes + 1
                                     << false;
        QTest::newRow("meta above") << QString::fromLatin1(kCalibrationMetaEntry) << kMaxProjectEntryBytes + 1
                                    << false;
    }
    void jsonEntriesAreBoundedByWhatTheyInflate()
    {
        QFETCH(QString, entry);
        QFETCH(qint64, bytes);
        QFETCH(bool, read);
        QByteArray json = "{\"version\":\"1.0\"}";
        // The JSON text is 17 bytes long and the rest is leading spaces, which JSON allows. As the
        // text sits at the very end, a read cut short would lose it and could not pass for a whole
        // one.
        json.prepend(QByteArray(int(bytes) - json.size(), ' '));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.vnaz"));
        QVERIFY(ZipTest::writeZip(path, {{entry, json}}));
        // KArchive drops the tail of some very compressible entries; the entry must be whole first.
        QCOMPARE(ProjectArchiveReader(path).fileData(entry, kMaxArchiveEntryBytes), json);
        QVERIFY(ZipTest::understateEntrySize(path, entry.toLatin1(), 17));
        const ProjectArchiveReader reader(path);
        QVERIFY(reader.isOpen());
        // entrySize repeats what the header claims, here 17 for an entry of megabytes or whatever
        // the limit is, so it cannot serve as the bound.
        QCOMPARE(reader.entrySize(entry), qint64(17));
        // The two entries have different readers. The lambda ignores the return value of the state
        // reader on purpose of the comparison below: a refused read leaves an object without a
        // version.
        const QJsonObject object = entry == QLatin1String(kProjectStateEntry)
                                       ? [&reader] {
                                             QJsonObject state;
                                             readProjectStateObject(reader, &state);
                                             return state;
                                         }()
                                       : readCalibrationMetaObject(reader);
        QCOMPARE(object.value(QStringLiteral("version")).toString() == QLatin1String("1.0"), read);
    }

    void notAnArchive()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("junk.vnaz")), "not a zip at all"));
        const ProjectArchiveReader junk(dir.filePath(QStringLiteral("junk.vnaz")));
        QVERIFY(!junk.isOpen());
        // The result pointer is null, so the read must give up on the unopened archive before it
        // has anything to store.
        QVERIFY(!readProjectStateObject(junk, nullptr));
        QVERIFY(!ProjectArchiveReader(dir.filePath(QStringLiteral("missing.vnaz"))).isOpen());
        QVERIFY(!readArchiveCalibrationSweep(dir.filePath(QStringLiteral("junk.vnaz"))).valid);
    }

    void findsCalibrationEntry_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("metaName");
        QTest::addColumn<QString>("expected");
        // Only the file name of "sub/x.cal" counts, and an entry named by the meta wins over
        // calibration.cal even though that one is listed first.
        QTest::newRow("named in folder") << QStringList{"calibration.cal", "x.cal"} << "sub/x.cal"
                                         << "x.cal";
        // y.cal is not among the entries, so the search falls back to calibration.cal, which wins
        // over a.CAL although it comes later in the list.
        QTest::newRow("conventional wins") << QStringList{"a.CAL", "calibration.cal"} << "sub/y.cal"
                                           << "calibration.cal";
        QTest::newRow("any suffix case") << QStringList{"state.json", "a.CAL"} << ""
                                         << "a.CAL";
        // The result has the spelling of the entry, X.cal, and not that of the meta, because it is
        // used to look the entry up.
        QTest::newRow("case-sensitive name") << QStringList{"X.cal"} << "x.cal"
                                             << "X.cal";
        QTest::newRow("none") << QStringList{"state.json"} << "x.cal"
                              << "";
    }
    void findsCalibrationEntry()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, metaName);
        QJsonObject meta;
        // An empty metaName leaves the key out altogether, so that row tests a meta object without
        // a file name.
        if (!metaName.isEmpty())
            meta.insert("calibrationFileName", metaName);
        QTEST(findCalibrationEntry(entries, meta), "expected");
    }

    void carriesUnknownEntries_data()
    {
        QTest::addColumn<int>("rewrite");
        QTest::addColumn<QStringList>("carried");
        QTest::newRow("session store") << int(ArchiveRewrite::SessionStore) << QStringList{"future/x.bin"};
        // A calibration rewrite also carries the memory trace and the limit tables, which a
        // session store leaves behind. Neither list holds the state, the calibration file or its
        // meta, so those do not come over by this call.
        QTest::newRow("calibration rewrite")
            << int(ArchiveRewrite::CalibrationRewrite)
            << QStringList{"memory_trace.s2p", "limit_tables/plot_0/frequency/trace_1.csv", "future/x.bin"};
    }
    void carriesUnknownEntries()
    {
        QFETCH(int, rewrite);
        QTemporaryDir dir;
        ProjectArchiveWriter source;
        for (const char *name : {"memory_trace.s2p", "a.CAL", "calibration_meta.json",
                                 "limit_tables/plot_0/frequency/trace_1.csv", "future/x.bin"})
            source.addFile(QString::fromLatin1(name), QByteArray(name));
        source.setState(QJsonObject{{"version", "1.0"}});
        QVERIFY(source.commit(dir.filePath(QStringLiteral("s.vnaz"))));
        const ProjectArchiveReader reader(dir.filePath(QStringLiteral("s.vnaz")));
        ProjectArchiveWriter target;
        QVERIFY(carryArchiveEntries(reader, ArchiveRewrite(rewrite), &target));
        QTEST(target.entryNames(), "carried");
    }

    void namesAndKitPaths()
    {
        QCOMPARE(calibrationEntryName(QStringLiteral("  ")), QStringLiteral("cal_unknown.cal"));
        QCOMPARE(calibrationEntryName(QStringLiteral("a.b.cal")), QStringLiteral("a.b.cal"));
        QCOMPARE(calibrationEntryName(QStringLiteral("/x/osl_1.cal")), QStringLiteral("osl_1.cal"));
        QCOMPARE(memoryTraceEntryName(QStringLiteral("/d/run.s2p")), QStringLiteral("memory_trace.s2p"));
        QCOMPARE(memoryTraceEntryName(QStringLiteral("/d/run")), QStringLiteral("memory_trace"));
        // The bare name comes first but is passed over for the one with a suffix; folder and
        // letter case do not matter for the match.
        QCOMPARE(findMemoryTraceEntry({"memory_trace", "x/MEMORY_TRACE.CSV"}),
                 QStringLiteral("x/MEMORY_TRACE.CSV"));
        // The middle argument chooses the folder: 0 gives "frequency" in the archive test above,
        // and 2 gives "time" here.
        QCOMPARE(limitTableEntryName(2, 2, 7), QStringLiteral("limit_tables/plot_2/time/trace_7.csv"));
        QVERIFY(isLimitTableEntry(QStringLiteral("LIMIT_TABLES/plot_0/trace_1.CSV")));
        QVERIFY(!isLimitTableEntry(QStringLiteral("limit_tables/plot_0/trace_1.txt")));

        // An empty manual name still takes precedence: because the key is present, calkitFileName
        // is not used and there is no kit file.
        QCOMPARE(calKitFileFromMeta({{"manualCalKitFileName", ""}, {"calkitFileName", "/k/a.calkit"}}),
                 QString());
        QCOMPARE(calKitFileFromMeta({{"calkitFileName", " /k/a.CALKIT "}}), QStringLiteral("/k/a.CALKIT"));
        QCOMPARE(calKitFileFromMeta({{"manualCalKitFileName", "/k/a.json"}}), QString());
        QCOMPARE(calKitFileFromMeta({}), QString());
    }

    void readsCalibrationSweep()
    {
        QTemporaryDir dir;
        const QString calPath = dir.filePath(QStringLiteral("c.cal"));
        // The calibration file starts as an empty JSON object, and writeCalibrationSweep then puts
        // the sweep into this same file.
        QVERIFY(writeFile(calPath, "{}"));
        QString error;
        QVERIFY2(writeCalibrationSweep(calPath, freqConfig(), &error), qPrintable(error));
        QFile cal(calPath);
        QVERIFY(cal.open(QIODevice::ReadOnly));
        const QByteArray calBytes = cal.readAll();

        ProjectArchiveWriter withState;
        withState.addFile(QStringLiteral("osl.cal"), calBytes);
        withState.addFile(QString::fromLatin1(kCalibrationMetaEntry),
                          QJsonDocument(QJsonObject{{"calibrationFileName", "osl.cal"}}).toJson());
        withState.setState(QJsonObject{{"version", "1.0"}});
        QVERIFY(withState.commit(dir.filePath(QStringLiteral("a.vnaz"))));
        const CalibrationSweep sweep = readArchiveCalibrationSweep(dir.filePath(QStringLiteral("a.vnaz")));
        QVERIFY(sweep.valid);
        QCOMPARE(sweep.config.mode, VnaRecords::Mode::FreqSweep);
        QCOMPARE(sweep.config.profile.value<VnaRecords::FreqSweepProfile>().stopFreq, 3e9);

        // The calibration bytes are the same as in the first archive, but state and meta are
        // absent. The sweep must then come back invalid, although osl.cal itself holds one.
        ProjectArchiveWriter noState;
        noState.addFile(QStringLiteral("osl.cal"), calBytes);
        QVERIFY(noState.commit(dir.filePath(QStringLiteral("b.vnaz"))));
        QVERIFY(!readArchiveCalibrationSweep(dir.filePath(QStringLiteral("b.vnaz"))).valid);
    }
};

// Declared through filestests.h so that the class can stay private to its .cpp file. The object
// has no parent, so nothing in this function ties its lifetime to another object.
QObject *makeProjectArchiveTest()
{
    return new TestProjectArchive;
}

#include "tst_projectarchive.moc"
