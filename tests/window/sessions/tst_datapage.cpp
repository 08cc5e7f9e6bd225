/*
 * Tests how trace data is exported and imported, and the side page that requests it. Rig joins a
 * session with a DataExportManager and collects its notices. File dialogs are answered from
 * scripted paths, which must be set before the call that opens the dialog. The page is tested
 * alone, by emitting its menu signals and watching the requests that come out.
 */
#include "files/dataexportmanager.h"
#include "sessionfixture.h"
#include "sidepages/systempanel.h"
#include "tracetestsupport.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <complex>
#include <controls/savefiledlg.h>
#include <presentation/widgets/choicebuttons.h>

namespace {

void feedPlot(TraceManager &manager)
{
    using namespace TraceTest;
    // Ten steps of 290 MHz give 11 points from 100 MHz to 3 GHz. All four S-parameters are fed
    // because a two-port Touchstone file holds each of them.
    const QVector<double> x = grid(100e6, (3e9 - 100e6) / 10, 11);
    const Sample sample = [](int i, double) { return std::complex<double>(0.3 + 0.01 * i, -0.2); };
    for (SParam p : {SParam::S11, SParam::S21, SParam::S12, SParam::S22})
        feed(manager, p, x, sample);
    const QVector<int> live = manager.liveTraceIds();
    if (!live.isEmpty())
        manager.selectTrace(live.first());
}

} // namespace

class DataPageTest : public QObject
{
    Q_OBJECT

    struct Rig
    {
        // Member order matters here: exports holds pointers into session and must be destroyed
        // before it, and the temporary folder is removed after both.
        QTemporaryDir dir;
        SessionFixture session;
        DataExportManager exports{&session.plots, nullptr, &session.layout, &session.configurator};
        QStringList notes;
        Rig()
        {
            exports.setDataFolder(dir.filePath(QStringLiteral("data")));
            // The callback keeps a pointer to this Rig, so a Rig has to stay where it was built.
            exports.notify = [this](const QString &text) { notes.append(text); };
            session.layout.setSelectedAreaIndex(0);
            feedPlot(*session.plots.context(0)->traceManager);
        }
    };

private slots:
    void exportsAreReported()
    {
        Rig rig;
        const QString good = rig.dir.filePath(QStringLiteral("trace.csv"));
        // The folders in this path are never created, so writing fails and the failure notice can
        // be checked.
        const QString bad = rig.dir.filePath(QStringLiteral("missing/folder/trace.csv"));
        Controls::SaveFileDlg::setScriptedPaths({good});
        rig.exports.exportActiveTraceCSV();
        // Notices accumulate over the whole slot, so the expected size rises to 2 and 3 with the
        // later exports.
        QTRY_COMPARE(rig.notes.size(), 1);
        // The notice names the folder, so the file can be found.
        QCOMPARE(rig.notes.last(), QStringLiteral("Saved trace.csv in %1")
                                       .arg(QDir::toNativeSeparators(QFileInfo(good).absolutePath())));
        QVERIFY(QFileInfo(good).size() > 0);

        Controls::SaveFileDlg::setScriptedPaths({bad});
        rig.exports.exportAllSParamsCSV();
        QTRY_COMPARE(rig.notes.size(), 2);
        QVERIFY2(rig.notes.last().startsWith(QStringLiteral("Unable to save trace.csv")),
                 qPrintable(rig.notes.last()));

        const QString s2p = rig.dir.filePath(QStringLiteral("all.s2p"));
        Controls::SaveFileDlg::setScriptedPaths({s2p});
        rig.exports.exportTouchstoneS2P();
        QTRY_COMPARE(rig.notes.size(), 3);
        QCOMPARE(rig.notes.last(), QStringLiteral("Saved all.s2p in %1")
                                       .arg(QDir::toNativeSeparators(QFileInfo(s2p).absolutePath())));

        // A cancelled dialog writes and says nothing.
        Controls::SaveFileDlg::setScriptedPaths({QString()});
        rig.exports.exportActiveTraceCSV();
        // No scripted path left proves that the dialog was really asked. The short wait after it
        // gives an unwanted notice time to arrive before the count is compared.
        QTRY_COMPARE(Controls::SaveFileDlg::scriptedPathsLeft(), 0);
        QTest::qWait(50);
        QCOMPARE(rig.notes.size(), 3);
    }

    void importShowsTheData()
    {
        Rig rig;
        const QString s2p = rig.dir.filePath(QStringLiteral("in.s2p"));
        QVERIFY(writeSampleTouchstone(s2p));
        QSignalSpy available(&rig.exports, &DataExportManager::importedDataAvailable);
        QSignalSpy shown(&rig.exports, &DataExportManager::dataShowChanged);
        rig.exports.setDataShowEnabled(true);
        // With nothing imported, asking to show the data sends no change; the single
        // dataShowChanged comes with the import.
        QCOMPARE(shown.count(), 0);
        Controls::OpenFileDlg::setScriptedPaths({s2p});
        rig.exports.importData(QStringLiteral("s2p"));
        QTRY_COMPARE(available.count(), 1);
        QVERIFY(available.first().at(0).toBool());
        QCOMPARE(shown.count(), 1);
        QVERIFY(rig.exports.isDataShowEnabled());
        QCOMPARE(rig.notes.last(), QStringLiteral("Imported in.s2p"));
        // Dropping the memory traces takes away what there was to show, so availability turns
        // false and showing is switched off with it.
        rig.session.plots.memoryContext()->traceManager->clearMemoryTraces();
        QTRY_COMPARE(available.count(), 2);
        QVERIFY(!available.last().at(0).toBool());
        QVERIFY(!rig.exports.isDataShowEnabled());
    }

    void dataPageRequests()
    {
        SystemPanel page;
        auto *exportCsv = page.findChild<MenuButton *>(QStringLiteral("exportCSV"));
        auto *importData = page.findChild<MenuButton *>(QStringLiteral("importData"));
        auto *dataShow = page.findChild<QPushButton *>(QStringLiteral("dataShow"));
        QVERIFY(exportCsv && importData && dataShow);
        QSignalSpy trace(&page, &SystemPanel::exportCSVTraceRequested);
        QSignalSpy all(&page, &SystemPanel::exportCSVSParamsRequested);
        QSignalSpy import(&page, &SystemPanel::importDataRequested);
        QSignalSpy toggled(&page, &SystemPanel::dataShowToggled);
        // Entry 1 is triggered before entry 0, and the other spy must stay at 0, so a swapped
        // mapping would be noticed.
        emit exportCsv->menuItemClicked(1);
        QCOMPARE(all.count(), 1);
        QCOMPARE(trace.count(), 0);
        emit exportCsv->menuItemClicked(0);
        QCOMPARE(trace.count(), 1);
        emit importData->menuItemClicked(1);
        emit importData->menuItemClicked(0);
        QCOMPARE(import.at(0).at(0).toString(), QStringLiteral("s2p"));
        QCOMPARE(import.at(1).at(0).toString(), QStringLiteral("csv"));
        // The page has to be shown first: isVisible() is false for every child of a hidden window,
        // and the two checks would then pass without meaning anything.
        page.show();
        QVERIFY(!importData->isVisible());
        QVERIFY(!dataShow->isVisible());
        page.setDataShowAvailable(true);
        page.setDataShowEnabled(true);
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(dataShow->text(), QStringLiteral("Data show\nON"));
        // Setting the same value again must not emit, or a receiver that writes the state back
        // could start a loop.
        page.setDataShowEnabled(true);
        QCOMPARE(toggled.count(), 1);
        page.setDataShowAvailable(false);
        // Withdrawing availability while the switch is on also turns it off, which is the second
        // toggle, carrying false.
        QCOMPARE(toggled.count(), 2);
        QVERIFY(!toggled.last().at(0).toBool());
        QCOMPARE(dataShow->text(), QStringLiteral("Data show\nOFF"));
        QVERIFY(!dataShow->isVisible());
    }
};

QObject *makeDataPageTest()
{
    // Created without a parent, so the caller owns the test object.
    return new DataPageTest;
}

#include "tst_datapage.moc"
