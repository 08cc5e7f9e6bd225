/*
 * Checks the export and import helpers against small trace sets built in memory and files in
 * temporary directories. fillPlot gives a TraceManager two traces over the same grid; the cases
 * turn it into file names, CSV or Touchstone files, and feed a Touchstone file back through
 * importDataFile. TDR traces take a separate path, since they need a configuration and a matching
 * result before anything can be written, and their CSV is refused on import. Each case builds its
 * own managers and directory, so no state passes between cases.
 */
#include "device/vnarecords.h"
#include "files/dataexport.h"
#include "filestests.h"
#include "sweepconfigs.h"
#include "traces/tdrcsv.h"
#include "traces/tdrrecords.h"
#include "traces/tracemanager.h"
#include "tracetestsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TraceTest;

namespace {

using Cfg = VnaRecords;

// Fixed so that name stamps can be compared: 4 March 2026, 05:06:07 becomes 260304_050607.
const QDateTime kTime(QDate(2026, 3, 4), QTime(5, 6, 7));

// The same value at each point, because the cases look at names, headers and counts and not at the
// curve.
std::complex<double> half(int, double)
{
    return {0.5, -0.25};
}

// PlotB-like model: S11 as trace 1, S21 as trace 2 (active), data 10 MHz to 6 GHz.
int fillPlot(TraceManager &m)
{
    addLive(m, SParam::S11);
    const int s21 = addLive(m, SParam::S21);
    // Eleven points have ten gaps, so the step is 5.99 GHz / 10 = 599 MHz and the last point lands
    // on 6 GHz. The 10m6g part of the expected file names comes from these two ends.
    const QVector<double> x = grid(10e6, (6e9 - 10e6) / 10, 11);
    feed(m, SParam::S11, x, half);
    feed(m, SParam::S21, x, half);
    m.selectTrace(s21);
    return s21;
}

// A file that cannot be opened reads as empty, so the content checks on it fail instead of
// crashing.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// QTest finds the private slots through the meta-object, so the class needs Q_OBJECT and, being
// defined in a .cpp, the moc include at the end. A slot named with _data supplies the rows for the
// slot of the same name.
class TestDataExport : public QObject
{
    Q_OBJECT

private slots:
    // Modes 0 and 1 are both frequency sweeps and share one trace sweep type; -1, with no source,
    // is treated the same way. Power and time sweeps have no S2P export.
    void modeHelpers_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("s2p");
        QTest::addColumn<int>("traceSweep");
        QTest::newRow("linear") << 0 << "Frequency" << true << 0;
        QTest::newRow("log") << 1 << "Frequency" << true << 0;
        QTest::newRow("power") << 2 << "Power" << false << 1;
        QTest::newRow("cw") << 3 << "Time" << false << 2;
        QTest::newRow("no source") << -1 << "Frequency" << true << 0;
    }
    void modeHelpers()
    {
        QFETCH(int, mode);
        QTEST(exportSweepTypeText(mode), "text");
        QTEST(isTouchstoneS2PAvailableForMode(mode), "s2p");
        QTEST(expectedTraceSweepType(mode), "traceSweep");
    }

    void defaultFileNames()
    {
        TraceManager m;
        const int s21 = fillPlot(m);
        QCOMPARE(s21, 2);
        QCOMPARE(exportNameTraceId(&m), 2);
        const QString stamp = QStringLiteral("260304_050607");
        // With an applied configuration the tag puts power and the 10khz part between range and
        // stamp.
        const QString tag = exportFileTag(&m, s21, SweepConfigs::exportSweep(), kTime);
        QCOMPARE(defaultTraceCsvFileName(s21, tag, m.traceSParamName(s21)),
                 QStringLiteral("trace_T2_10m6g_0dbm_10khz_") + stamp + QStringLiteral("_S21"));
        // The memory plot uses no applied configuration: range and time only.
        QCOMPARE(exportFileTag(&m, s21, Cfg::AppliedConfig(), kTime), QStringLiteral("10m6g_") + stamp);
        // No trace gives no range either, so the tag shrinks to the stamp, with no leading
        // underscore.
        QCOMPARE(exportFileTag(&m, -1, Cfg::AppliedConfig(), kTime), stamp);
        QCOMPARE(defaultSParamsCsvFileName(QStringLiteral("t")), QStringLiteral("sparams_2p_t"));
        QCOMPARE(defaultTouchstoneFileName(QStringLiteral("t")), QStringLiteral("s2p_t"));
        TdrResult tdr;
        tdr.source = QStringLiteral("S11");
        tdr.mode = QStringLiteral("LOWPASS");
        tdr.resultSequence = 42;
        // T3 comes from the id argument and 42 from resultSequence, so a new result of the same
        // trace gets a new name.
        QCOMPARE(defaultTdrCsvFileName(3, tdr), QStringLiteral("tdr_T3_S11_LOWPASS_42"));

        // An active trace without data hands the name to the first trace that has some.
        TraceManager sparse;
        const int a = addLive(sparse, SParam::S11);
        const int b = addLive(sparse, SParam::S21);
        feed(sparse, SParam::S11, grid(1e9, 1e6, 3), half);
        // The selected trace has no points, so the name falls back to the first trace, which has
        // three.
        sparse.selectTrace(b);
        QCOMPARE(exportNameTraceId(&sparse), a);
        QCOMPARE(exportNameTraceId(nullptr), -1);
    }

    void exportsWriteFiles()
    {
        QTemporaryDir dir;
        TraceManager m;
        fillPlot(m);
        QString error;
        const QString trace = dir.filePath(QStringLiteral("t.csv"));
        QVERIFY2(exportActiveTraceCsvFile(m, trace, exportSweepTypeText(0), &error), qPrintable(error));
        // fillPlot leaves S21 selected, so the columns carry its name and not that of S11, the
        // first trace.
        QVERIFY(readAll(trace).startsWith("Frequency, S21_Real, S21_Imag"));
        const QString all = dir.filePath(QStringLiteral("all.csv"));
        QVERIFY2(exportAllSParamsCsvFile(m, all, QStringLiteral("Frequency"), &error), qPrintable(error));
        QVERIFY(readAll(all).contains("S11"));
        QVERIFY(readAll(all).contains("S21"));
        TouchstoneExportMetadata meta;
        meta.manufacturer = QStringLiteral("Lumetra");
        const QString s2p = dir.filePath(QStringLiteral("x.s2p"));
        QVERIFY2(exportTouchstoneFile(m, s2p, meta, &error), qPrintable(error));
        QVERIFY(readAll(s2p).contains("Lumetra"));

        TraceManager empty;
        QVERIFY(
            !exportActiveTraceCsvFile(empty, dir.filePath(QStringLiteral("none.csv")), "Frequency", &error));
        QVERIFY(!error.isEmpty());
        // A refused export must not leave an empty file behind.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("none.csv"))));

        QVERIFY(writeTdrCsvFile(dir.filePath(QStringLiteral("tdr.csv")), "Lumetra.TDR.CSV\n", &error));
        QCOMPARE(readAll(dir.filePath(QStringLiteral("tdr.csv"))), QByteArray("Lumetra.TDR.CSV\n"));
        // The writer does not create parent directories; a missing one is an error for the caller
        // to show.
        QVERIFY(!writeTdrCsvFile(dir.filePath(QStringLiteral("no/dir/tdr.csv")), "x", &error));
        QVERIFY(!error.isEmpty());
    }

    void exportsTdrTraceAsTdrDocument()
    {
        QTemporaryDir dir;
        TraceManager m;
        const int id = addLive(m, SParam::S11);
        QVERIFY(m.setTraceTdrEnabled(id, true, false));
        QString error;
        // TDR on but no result yet: nothing to write.
        QVERIFY(!exportActiveTraceCsvFile(m, dir.filePath(QStringLiteral("none.csv")), "Frequency", &error));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("none.csv"))));

        // The configuration is edited as a copy, applied, then read back, so that the result below
        // is built from what the manager really holds.
        TdrConfiguration c = m.findTrace(id)->tdr;
        c.enabled = true;
        c.valid = true;
        c.configRevision = 3;
        c.deviceSessionId = 7;
        m.applyTdrConfiguration(id, c);
        c = m.findTrace(id)->tdr;
        TdrResult r;
        r.valid = true;
        r.hasSamples = true;
        r.status = QStringLiteral("READY");
        r.source = c.source;
        r.mode = QStringLiteral("LOWPASS");
        // The result repeats the revision, session and connection generation of the stored
        // configuration, which ties it to the trace. Taking them from c keeps the two in step when
        // the values above change.
        r.configuration = c;
        r.configRevision = c.configRevision;
        r.deviceSessionId = c.deviceSessionId;
        r.connectionGeneration = c.connectionGeneration;
        r.resultSequence = 5;
        r.dtS = 1e-9;
        r.fftPointCount = 4;
        // Four samples in each of the five arrays, matching fftPointCount.
        for (int i = 0; i < 4; ++i) {
            r.impulseReal.append(0.1 * (i + 1));
            r.impulseImag.append(0.0);
            r.step.append(0.01 * i);
            r.impedance.append(50.0 + i);
            r.quality.append(0);
        }
        QVERIFY(m.applyTdrResult(id, r));
        m.selectTrace(id);
        const QString path = dir.filePath(QStringLiteral("tdr.csv"));
        QVERIFY2(exportActiveTraceCsvFile(m, path, "Frequency", &error), qPrintable(error));
        // The generic trace export switches to the TDR document for this trace: the bytes equal
        // buildTdrCsv of the stored result, even though "Frequency" was passed as the sweep text.
        QCOMPARE(readAll(path), buildTdrCsv(*m.tdrResult(id)));
        QVERIFY(isTdrCsvFile(path));
    }

    void importsIntoMemoryPlot()
    {
        QTemporaryDir dir;
        TraceManager source;
        fillPlot(source);
        const QString s2p = dir.filePath(QStringLiteral("in.s2p"));
        QVERIFY(exportTouchstoneFile(source, s2p, TouchstoneExportMetadata()));

        TraceManager memory;
        const DataImportResult kept =
            importDataFile(memory, s2p, QStringLiteral("s2p"), TraceManager::Frequency);
        QVERIFY2(!kept.traceIds.isEmpty(), qPrintable(kept.error));
        QCOMPARE(memory.memoryTraceIds().size(), kept.traceIds.size());

        // The same file is offered to a set that expects a power sweep. The mismatch is reported
        // by its own flag and adds no traces, so a caller can tell it from a broken file.
        TraceManager powerSet;
        const DataImportResult discarded =
            importDataFile(powerSet, s2p, QStringLiteral("s2p"), TraceManager::Power);
        QVERIFY(discarded.discardedSweepMismatch);
        QVERIFY(discarded.traceIds.isEmpty());
        QVERIFY(powerSet.memoryTraceIds().isEmpty());

        const QString tdr = dir.filePath(QStringLiteral("tdr.csv"));
        // A header and one row are enough for the file to be recognised as TDR data, which
        // importDataFile refuses before adding any trace.
        QVERIFY(writeTdrCsvFile(tdr, "time_s,distance_m,value\n0,0,1\n"));
        TraceManager refused;
        const DataImportResult r = importDataFile(refused, tdr, QStringLiteral("CSV"));
        QVERIFY(r.refusedTdrCsv);
        QCOMPARE(r.error, QStringLiteral("TDR CSV import is not supported"));
        QVERIFY(refused.memoryTraceIds().isEmpty());
    }
};

// The object has no parent, so the caller must delete it.
QObject *makeDataExportTest()
{
    return new TestDataExport;
}

#include "tst_dataexport.moc"
