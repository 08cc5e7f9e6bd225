/*
 * Checks the trace and graph settings pages against the plots they edit, from captions and format
 * choices to limit tests, export, popup logging and the late building of pages. Most tests build a
 * set of plots, change either the trace manager or a control on the page, and read the result on
 * the other side. Model changes are brought to a page by calling the profile's refresh() or the
 * page's updateState(), often followed by processEvents(). Language, logging rules, message
 * handler and editor hooks are process-wide, so the tests that change them also set them back.
 */
#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "display/settings/markersettingswidget.h"
#include "display/settings/plotsettingspages.h"
#include "display/settings/rectangulargraphsettingswidget.h"
#include "display/settings/rectangularprofile.h"
#include "display/settings/rectangulartracesettingswidget.h"
#include "lookwalk.h"
#include "settingstestsupport.h"
#include "traces/traceformatinfo.h"
#include "traces/tracelabels.h"
#include "traces/tracemanager.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>
#include <graph/tabletgraphsettingsmanager.h>
#include <limits>
#include <memory>
#include <profile/tabletcombobox.h>
#include <profile/tabletnumedit.h>

using TM = TraceManager;
using SParam = VnaAsyncConfigurator::SParam;

namespace {

// The four plots, their settings pages and a window that holds the displays.
struct Plots
{
    // Gives each display a 600 by 400 cell of the 1200 by 800 window, two to a row. Plot 3, for
    // example, lands at x 600, y 400.
    Plots()
    {
        window.resize(1200, 800);
        manager.createContexts(nullptr, &window, &window);
        // The memory plot's pages too, as the window has them once they were opened.
        manager.settingsPages(PlotContextManager::PlotCount);
        for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
            // The manager builds a plot's pages when they are first asked for.
            pages[i] = manager.settingsPages(i);
            RectangularDisplay *d = manager.context(i)->display;
            d->setGeometry((i % 2) * 600, (i / 2) * 400, 600, 400);
            d->show();
        }
    }
    // The index counts plots from 0, so 0 is Plot A and 1 is Plot B, while the trace ids passed to
    // the returned manager start at 1.
    TraceManager *traces(int i) { return manager.context(i)->traceManager; }

    // Declared before the manager, so the manager is destroyed first, while the window its
    // contexts were created on still exists.
    QWidget window;
    PlotContextManager manager;
    // Covers plots 0 to PlotCount - 1. The memory plot sits at index PlotCount; its pages are
    // built by the constructor but not kept here.
    PlotSettingsPages pages[PlotContextManager::PlotCount];
};

// Keeps the order of the list, so an index found in the result can be passed straight to the combo
// box's activated signal.
QStringList comboTexts(Profile::TabletComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->comboBox()->count(); ++i)
        texts << combo->comboBox()->itemText(i);
    return texts;
}

// Press and release both go to the widget's centre, so the page sees a click with no movement in
// between.
void releaseOn(QWidget *w)
{
    QTest::mousePress(w, Qt::LeftButton);
    QTest::mouseRelease(w, Qt::LeftButton);
}

QVector<double> graphValues(QCPGraph *graph)
{
    QVector<double> values;
    // A missing graph and a graph without data both give an empty list, so a test can wait for a
    // non-empty one without asking first whether the graph exists.
    if (!graph)
        return values;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        values << it->value;
    return values;
}

// Global because a Qt message handler is a plain function pointer and cannot capture a local list.
// Tests clear it before each stretch they watch.
QVector<QPair<QtMsgType, QString>> g_messages;
void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Messages without the popup tag are dropped and not passed on to the earlier handler, so
    // nothing else is printed while this one is installed.
    if (text.contains(QLatin1String("[DEBUG-trace-popup]")))
        g_messages.append({type, text});
}

} // namespace

// Has no members: each test builds the plots it needs, so a trace or page changed in one test or
// data row does not carry over to the next.
class TracePageTest : public QObject
{
    Q_OBJECT

private slots:
    void transmissionRowAndButtonTexts();
    void rowCaptionsInTheInterfaceLanguage_data();
    void rowCaptionsInTheInterfaceLanguage();
    void restoredFormatSurvivesFirstRefresh_data();
    void restoredFormatSurvivesFirstRefresh();
    void formatSelectorFollowsChangesAfterQuietRefreshes_data();
    void formatSelectorFollowsChangesAfterQuietRefreshes();
    void formatChoicesPerTrace_data();
    void formatChoicesPerTrace();
    void scaleEditorUnitPerFormat_data();
    void scaleEditorUnitPerFormat();
    void plotWithFewerTracesBindsOnlyItsTraces();
    void smithFormatTurnsTheLimitTestOff();
    void decibelFormatsBoundScaleAndReference();
    void pageEditsChangeTheLivePlot();
    void popupLinesAreDebugMessages();
    void graphPageBindsExportAndSmoothing();
    void limitTableEditorIsReused();
    void pagesAreMadeWhenFirstAskedFor();
    void latePagesShowWhatChangedBeforeThem_data();
    void latePagesShowWhatChangedBeforeThem();
};

// Walks through the action buttons of Plot B's page in one run. The order matters: the memory made
// by the first click is what the Show and Math steps work on, and the second trace is switched on
// early so that its row can be selected later.
void TracePageTest::transmissionRowAndButtonTexts()
{
    Plots plots;
    TraceManager *tm = plots.traces(1);
    QCOMPARE(tm->traceSParam(1), SParam::S21);
    tm->setTraceEnabled(2, true);
    SettingsTest::feedSweep(plots.manager, 201);
    RectangularTraceSettingsWidget *page = plots.pages[1].tracePage;
    plots.pages[1].profile->refresh();
    QCoreApplication::processEvents();

    auto *format = page->findChild<Profile::TabletComboBox *>(QStringLiteral("traceType1"));
    QVERIFY(format);
    const QStringList expected = {
        QStringLiteral("Mag (dB)"),          QStringLiteral("Mag (Lin)"),
        QString::fromUtf8("Phase (\u00b0)"), QString::fromUtf8("Unwrap Phase(\u00b0)"),
        QStringLiteral("Group Delay (ns)"),  QStringLiteral("Real"),
        QStringLiteral("Imaginary")};
    // The first trace of Plot B measures S21, a transmission, so the list has no Smith or SWR
    // entry. Order counts too, as whole lists are compared.
    QCOMPARE(comboTexts(format), expected);
    QVERIFY(page->actionRowsInstalled());

    // Memory: stores the data, shows both, and reads T1 ON for the first row.
    QCOMPARE(page->currentTraceId(), 1);
    QCOMPARE(page->memoryButton()->text(), QStringLiteral("Memory\nT1 OFF"));
    // There is no memory to copy the data into yet; the button comes on once the click below has
    // paired one with the trace.
    QVERIFY(!page->dataToMemoryButton()->isEnabled());
    page->memoryButton()->click();
    QCOMPARE(page->memoryButton()->text(), QStringLiteral("Memory\nT1 ON"));
    QVERIFY(tm->hasPairedMemory(1));
    QCOMPARE(tm->pairDisplayMode(1), TM::DataAndMemory);
    QVERIFY(page->dataToMemoryButton()->isEnabled());
    QCOMPARE(page->showButton()->text(), QStringLiteral("Show\nD && M"));
    // The memory fills from the next complete sweep.
    SettingsTest::feedSweep(plots.manager, 201);
    QTRY_VERIFY(tm->hasCompatibleMemoryData(1));
    // The memory data arrived with a sweep and not through a click on the page, so the buttons are
    // brought up to date before Math is read.
    page->updateState();

    // Maths: data divided by memory.
    QVERIFY(page->mathButton()->isEnabled());
    QCOMPARE(page->mathButton()->text(), QStringLiteral("Math\nOff"));
    QMenu *math = page->mathButton()->menu();
    QVERIFY(math);
    // Entries are picked by position, in this menu and in the Show menu below: here 0 is D / M and
    // 3 is Off.
    math->actions().at(0)->trigger();
    QCOMPARE(page->mathButton()->text(), QStringLiteral("Math\nD / M"));
    QVERIFY(tm->isDataMemoryMathEnabled(1));
    math->actions().at(3)->trigger();
    QCOMPARE(page->mathButton()->text(), QStringLiteral("Math\nOff"));

    // Show menu: memory only.
    QMenu *show = page->showButton()->menu();
    show->actions().at(1)->trigger();
    QCOMPARE(tm->pairDisplayMode(1), TM::Memory);
    QCOMPARE(page->showButton()->text(), QStringLiteral("Show\nMemory"));
    // The check marks are exclusive: choosing Memory has to clear the entry for data and memory
    // together.
    QVERIFY(!show->actions().at(0)->isChecked() && show->actions().at(1)->isChecked());

    // Limit test on the second row's trace.
    releaseOn(page->findChild<QLabel *>(QStringLiteral("label_2")));
    QCOMPARE(page->selectedTraceId(), 2);
    // The highlight is compared as a complete style sheet, so a new colour or even different
    // spacing in the page has to be repeated here.
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("label_2"))->styleSheet(),
             QStringLiteral("QLabel { background-color: #173f91; color: white; }"));
    QVERIFY(page->limitTestButton()->isEnabled());
    page->limitTestButton()->click();
    QCOMPARE(page->limitTestButton()->text(), QStringLiteral("Limit Test\nT2 ON"));
    QVERIFY(plots.manager.context(1)->display->isLimitTestEnabled(2));
    page->limitTestButton()->click();
    QCOMPARE(page->limitTestButton()->text(), QStringLiteral("Limit Test\nT2 OFF"));

    // A disabled trace's label swallows the click and changes nothing.
    tm->setTraceEnabled(3, false);
    releaseOn(page->findChild<QLabel *>(QStringLiteral("label_3")));
    // The selection stays on the second row, which also keeps the action buttons on T2 and not on
    // a trace that is off.
    QCOMPARE(page->selectedTraceId(), 2);

    // The header names the plot once shown.
    RectangularTraceSettingsWidget *pageA = plots.pages[0].tracePage;
    plots.window.show();
    pageA->show();
    QVERIFY(QTest::qWaitForWindowExposed(pageA));
    QCOMPARE(pageA->findChild<QLabel *>(QStringLiteral("headerLabel"))->text(),
             QStringLiteral("Trace (PlotA)"));
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    QCoreApplication::processEvents();
    SettingsTest::saveGrab(page, QStringLiteral("tracepage-plotb"));
    // Centred over the host, inside the screen.
    const QRect host(plots.window.mapToGlobal(QPoint(0, 0)), plots.window.size());
    // Up to 6 pixels off centre is accepted. A page held at the left edge of the screen cannot be
    // centred, so an x of at most 5 passes as well.
    QTRY_VERIFY(qAbs(page->geometry().center().x() - host.center().x()) <= 6 || page->x() <= 5);
}

void TracePageTest::rowCaptionsInTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("theme");
    for (const Look &look : allLooks())
        QTest::newRow(qPrintable(look.name())) << look.language << int(look.theme);
}

// The window builds its plots' pages before the language can change: each row's captions, shown
// when the page opens, are in the interface language of that moment.
void TracePageTest::rowCaptionsInTheInterfaceLanguage()
{
    QFETCH(QString, language);
    QFETCH(int, theme);
    QVERIFY(loadInstalledLanguages());
    // The other pages' tests here read the captions' keys, as without a chosen language.
    auto keys = qScopeGuard([] { Utils::StyleHelper::setCurrentLanguage(QString()); });
    Plots plots;
    // Comes after the plots, so that the pages already exist when the language is chosen. Swapped
    // round, the captions would be right from the start and the update on opening would go
    // untested.
    const RowLook look(language, theme);
    RectangularTraceSettingsWidget *page = plots.pages[0].tracePage;
    plots.window.show();
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    QCoreApplication::processEvents();
    // Looks the key up in the page's own translation context, so the expected text follows the
    // loaded language and no translation is written out here.
    const auto caption = [](const char *text) {
        return QCoreApplication::translate("RectangularTraceSettingsWidget", text);
    };
    // Were the English caption still in force, page and expectation would agree below and a
    // Chinese row would prove nothing.
    if (look.chinese())
        QVERIFY(caption("RefPos") != QLatin1String("Ref Position"));
    // The controls of a trace row share a base name and end in the row number, from 1 to 4.
    for (int n = 1; n <= 4; ++n) {
        const QString row = QString::number(n);
        QCOMPARE(page->findChild<QAbstractButton *>(QStringLiteral("traceEnable") + row)->text(),
                 caption("Enabled"));
        QCOMPARE(page->findChild<Profile::TabletNumEdit *>(QStringLiteral("traceScaleDiv") + row)->text(),
                 caption("GraphDiv"));
        QCOMPARE(page->findChild<Profile::TabletNumEdit *>(QStringLiteral("traceRefLevel") + row)->text(),
                 caption("Ref"));
        QCOMPARE(page->findChild<Profile::TabletNumEdit *>(QStringLiteral("refPos") + row)->text(),
                 caption("RefPos"));
        QCOMPARE(page->findChild<QAbstractButton *>(QStringLiteral("autoScale") + row)->text(),
                 caption("AutoScale"));
    }
    QCOMPARE(page->findChild<QAbstractButton *>(QStringLiteral("allAutoScaleBtn"))->text(),
             caption("AutoScaleAll"));
    // Format names are translated in the TraceTableModel context, not in that of the page.
    QCOMPARE(
        page->findChild<Profile::TabletComboBox *>(QStringLiteral("traceType1"))->comboBox()->currentText(),
        QCoreApplication::translate("TraceTableModel", "Mag (dB)"));
    QCOMPARE(page->limitTableButton()->text(), caption("Limit Table"));
    // Only the beginning is compared, because the header goes on with the plot's name, as in
    // "Trace (PlotA)".
    QVERIFY(page->findChild<QLabel *>(QStringLiteral("headerLabel"))->text().startsWith(caption("Trace")));
    SettingsTest::saveGrab(page, QStringLiteral("tracepage-captions-") + look.suffix());
}

// The selector does not offer these three formats for an ordinary trace, so a refresh that knew
// only the usual list would have no entry for them.
void TracePageTest::restoredFormatSurvivesFirstRefresh_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("return loss") << int(TM::FormatReturnLoss);
    QTest::newRow("polar") << int(TM::FormatPolarChart);
    QTest::newRow("phase in radians") << int(TM::FormatPhaseRad);
}

// A refresh fills the selector from the trace and must not write back a different format when the
// present one is not among the usual choices. The format is listed as an extra entry for as long
// as the trace has it.
void TracePageTest::restoredFormatSurvivesFirstRefresh()
{
    QFETCH(int, format);
    Plots plots;
    TraceManager *tm = plots.traces(0);
    QCOMPARE(tm->traceSParam(1), SParam::S11);
    // As a restored setup or archive leaves it.
    QVERIFY(tm->setTraceDisplayFormat(1, TM::TraceDataFormat(format)));
    plots.pages[0].profile->refresh();
    QCoreApplication::processEvents();
    // Runs after the pending events, so a change of format posted by the first refresh would have
    // taken effect by the check below.
    plots.pages[0].profile->refresh();
    QCOMPARE(int(tm->traceFormat(1)), format);
    auto *combo =
        plots.pages[0].tracePage->findChild<Profile::TabletComboBox *>(QStringLiteral("traceType1"));
    QCOMPARE(combo->comboBox()->currentText(), TraceLabels::formatName(format));

    // Choosing an offered format drops the restored one from the list at the next refresh.
    const int phase = comboTexts(combo).indexOf(QString::fromUtf8("Phase (\u00b0)"));
    QVERIFY(phase >= 0);
    // Qt sends activated for a choice made by the user; setting the index from code would not emit
    // it, and the trace would keep its format.
    emit combo->comboBox()->activated(phase);
    QCOMPARE(tm->traceFormat(1), TM::FormatPhaseDeg);
    plots.pages[0].profile->refresh();
    QVERIFY(!comboTexts(combo).contains(TraceLabels::formatName(format)));
}

// The number picks the change made after the quiet refreshes: 0 the format, 1 the S-parameter, 2
// the language.
void TracePageTest::formatSelectorFollowsChangesAfterQuietRefreshes_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("format set in the model") << 0;
    QTest::newRow("S-parameter set in the model") << 1;
    QTest::newRow("interface language") << 2;
}

// Refreshes with nothing changed leave the selector as it is; the next change after them still
// shows in its list and value.
void TracePageTest::formatSelectorFollowsChangesAfterQuietRefreshes()
{
    QFETCH(int, change);
    QVERIFY(loadInstalledLanguages());
    auto keys = qScopeGuard([] { Utils::StyleHelper::setCurrentLanguage(QString()); });
    Plots plots;
    TraceManager *tm = plots.traces(0);
    RectangularProfile *profile = plots.pages[0].profile;
    auto *combo =
        plots.pages[0].tracePage->findChild<Profile::TabletComboBox *>(QStringLiteral("traceType1"));
    // Works the list out afresh on each call from the trace's present S-parameter, format and
    // language, so the same helper gives the right answer before and after the change.
    const auto expected = [tm] {
        QStringList names;
        for (const auto &choice :
             traceFormatChoicesKeeping(tm->traceSParam(1), tm->findTrace(1), tm->traceFormat(1)))
            names << choice.second;
        return names;
    };
    // Repeats the refresh with nothing changed, so that a selector which skips equal lists is
    // already skipping when the real change comes.
    for (int i = 0; i < 3; ++i) {
        profile->refresh();
        QCoreApplication::processEvents();
    }
    QCOMPARE(comboTexts(combo), expected());
    if (change == 0)
        QVERIFY(tm->setTraceDisplayFormat(1, TM::FormatPhaseDeg));
    else if (change == 1)
        QVERIFY(tm->setTraceSParam(1, SParam::S21));
    else
        Utils::StyleHelper::setCurrentLanguage(chineseLanguage());
    profile->refresh();
    QCoreApplication::processEvents();
    QCOMPARE(comboTexts(combo), expected());
    QCOMPARE(combo->comboBox()->currentText(), TraceLabels::formatName(tm->traceFormat(1)));
    if (change == 0)
        QCOMPARE(tm->traceFormat(1), TM::FormatPhaseDeg);
    // S21 is a transmission, so the standing wave ratio has to leave the list that S11 had.
    if (change == 1)
        QVERIFY(!comboTexts(combo).contains(TraceLabels::formatName(TM::FormatSWR)));
    // Shows that the language really changed: the translated name is in the list and the English
    // one is gone.
    if (change == 2)
        QVERIFY(comboTexts(combo).contains(QCoreApplication::translate("TraceTableModel", "Mag (dB)")) &&
                !comboTexts(combo).contains(QStringLiteral("Mag (dB)")));
}

// The Format selector of an ordinary trace: the reflection forms only for S11/S22, group delay only
// for a trace in a frequency sweep; phase in radians, return loss, Smith Re/Im and polar never.
void TracePageTest::formatChoicesPerTrace_data()
{
    QTest::addColumn<int>("sParam");
    QTest::addColumn<bool>("withTrace");
    QTest::addColumn<int>("sweepType");
    // Format numbers in menu order. Set against S11 in a frequency sweep, the power sweep lacks
    // 19, the group delay, and S21 lacks the reflection forms 9 to 12 and 7.
    QTest::addColumn<QVector<int>>("formats");
    QTest::newRow("S11, frequency") << int(SParam::S11) << true << int(TM::Frequency)
                                    << QVector<int>{0, 1, 2, 9, 10, 11, 12, 7, 4, 19, 5, 6};
    QTest::newRow("S22, power") << int(SParam::S22) << true << int(TM::Power)
                                << QVector<int>{0, 1, 2, 9, 10, 11, 12, 7, 4, 5, 6};
    // The trace is passed as null here, so the sweep type in this row is not seen and group delay
    // stays out although the row says frequency.
    QTest::newRow("S11, no trace") << int(SParam::S11) << false << int(TM::Frequency)
                                   << QVector<int>{0, 1, 2, 9, 10, 11, 12, 7, 4, 5, 6};
    QTest::newRow("S21, frequency") << int(SParam::S21) << true << int(TM::Frequency)
                                    << QVector<int>{0, 1, 2, 4, 19, 5, 6};
    QTest::newRow("S12, time") << int(SParam::S12) << true << int(TM::Time) << QVector<int>{0, 1, 2, 4, 5, 6};
}

void TracePageTest::formatChoicesPerTrace()
{
    QFETCH(int, sParam);
    QFETCH(bool, withTrace);
    QFETCH(int, sweepType);
    // A bare record filled in by hand is enough, since the choices depend on nothing but the
    // S-parameter and the trace passed in.
    TM::TraceInfo trace;
    trace.sParam = SParam(sParam);
    trace.sweepType = TM::SweepType(sweepType);
    QFETCH(QVector<int>, formats);
    // Compared by name, so a failure shows the menu it got beside the one it should have.
    QStringList shown, captions;
    for (const auto &choice : traceFormatChoices(SParam(sParam), withTrace ? &trace : nullptr)) {
        shown << TraceLabels::formatName(choice.first);
        captions << choice.second;
    }
    QStringList expected;
    for (const int f : formats)
        expected << TraceLabels::formatName(f);
    // The first comparison covers the format values offered, the second the captions that stand
    // beside them.
    QCOMPARE(shown.join(QStringLiteral(", ")), expected.join(QStringLiteral(", ")));
    QCOMPARE(captions.join(QStringLiteral(", ")), expected.join(QStringLiteral(", ")));
}

// The unit the GraphDiv and Ref editors show: dB for magnitude in dB and the dB impulse, degrees for
// phase, none for every other format (unwrapped phase and return loss included).
void TracePageTest::scaleEditorUnitPerFormat_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("unit");
    // Runs over all format numbers below Count, so a format added later gets a row by itself and
    // is expected to have no unit until it is named here.
    for (int f = 0; f < TraceFormats::Count; ++f) {
        // 0 is magnitude in dB, 15 the impulse in dB and 2 the phase in degrees.
        const int unit = f == 0 || f == 15 ? Profile::UnitDb
                         : f == 2          ? Profile::UnitDegree
                                           : Profile::UnitNone;
        QTest::addRow("%d %s", f, qPrintable(TraceLabels::formatName(f))) << f << unit;
    }
}

void TracePageTest::scaleEditorUnitPerFormat()
{
    QFETCH(int, format);
    Plots plots;
    TraceManager *tm = plots.traces(0);
    QCOMPARE(tm->traceSParam(1), SParam::S11);
    if (TM::isTdrFormat(format))
        QVERIFY(tm->setTraceTdrEnabled(1, true, true));
    QVERIFY(tm->setTraceDisplayFormat(1, TM::TraceDataFormat(format)));
    plots.pages[0].profile->refresh();
    TraceRowProfile *row = plots.pages[0].profile->traceRows.first();
    // Makes sure the row has taken the format over, so that the units below belong to it and not
    // to the one before.
    QCOMPARE(int(row->format), format);
    QTEST(int(row->scaleProfile->unitType), "unit");
    QTEST(int(row->refLevelProfile->unitType), "unit");
}

// Builds a display with two traces by hand, without the plot manager, to show that the page hides
// the rows it has no trace for and copes with clicks and updates that concern them.
void TracePageTest::plotWithFewerTracesBindsOnlyItsTraces()
{
    QWidget host;
    TraceManager traces;
    for (SParam s : {SParam::S11, SParam::S21}) {
        TraceDescription d;
        d.sParam = s;
        d.enabled = true;
        QVERIFY(traces.addTrace(d) > 0);
    }
    RectangularDisplay display(&host);
    display.setTraceManager(&traces);
    auto *profile = new RectangularProfile(&display, nullptr);
    // The profile makes one row for each trace it finds when it is built.
    QCOMPARE(profile->traceRows.size(), 2);
    RectangularTraceSettingsWidget page(profile, &host);
    profile->refresh();
    QCoreApplication::processEvents();
    for (const char *name : {"label_3", "label_4", "traceType3", "traceMeas4", "autoScale4"})
        QVERIFY2(page.findChild<QWidget *>(QLatin1String(name))->isHidden(), name);
    // isHidden() reads the widget's own flag and so tells the rows apart on a page that is not
    // shown; isVisible() would be false for all of them.
    QVERIFY(!page.findChild<QWidget *>(QStringLiteral("traceType2"))->isHidden());
    // Handing over the same traces again must not bring the spare rows back.
    page.updateTraceRows(traces.liveTraceIds());
    QVERIFY(page.findChild<QWidget *>(QStringLiteral("label_3"))->isHidden());
    // A click sent to the label of a row without a trace must be harmless; the text of row 2 is
    // read afterwards to see that it still names its trace.
    releaseOn(page.findChild<QLabel *>(QStringLiteral("label_4")));
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("label_2"))->text(),
             TraceLabels::traceLabel(&traces, 2));
    // A third trace added later has no row of its own: the page stays on its two rows.
    TraceDescription d;
    d.enabled = true;
    QVERIFY(traces.addTrace(d) > 0);
    page.updateTraceRows(traces.liveTraceIds());
    page.updateState();
    QVERIFY(page.findChild<QWidget *>(QStringLiteral("label_3"))->isHidden());
    // The manager now holds three traces and the profile two rows; the refresh has to get through
    // that difference.
    profile->refresh();
}

// A limit test cannot stay on in a Smith format: the page has to switch it off in the display,
// disable its buttons and report the change, without a click from the user.
void TracePageTest::smithFormatTurnsTheLimitTestOff()
{
    Plots plots;
    TraceManager *tm = plots.traces(0);
    RectangularTraceSettingsWidget *page = plots.pages[0].tracePage;
    RectangularDisplay *display = plots.manager.context(0)->display;
    // Attached before the first click, so it counts the switching on as well as the switching off.
    QSignalSpy changed(page, &RectangularTraceSettingsWidget::limitTestChanged);
    page->limitTestButton()->click();
    QVERIFY(display->isLimitTestEnabled(1));
    QCOMPARE(page->limitTestButton()->text(), QStringLiteral("Limit Test\nT1 ON"));
    QVERIFY(tm->setTraceDisplayFormat(1, TM::FormatSmithImpedanceRj));
    page->updateState();
    QVERIFY(!display->isLimitTestEnabled(1));
    QVERIFY(!page->limitTestButton()->isEnabled());
    QVERIFY(!page->limitTableButton()->isEnabled());
    QCOMPARE(page->limitTestButton()->text(), QStringLiteral("Limit Test\nT1 OFF"));
    // One signal comes from the click and one from the change to Smith. The second argument
    // carries the new state, here off.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.last().at(1).toBool(), false);
    // Smith formats disable the scale controls, not the format selector.
    plots.pages[0].profile->refresh();
    TraceRowProfile *row = plots.pages[0].profile->traceRows.first();
    QVERIFY(!row->scaleProfile->isEnable());
    QVERIFY(!row->autoscaleProfile->isEnable());
    QVERIFY(row->formatProfile->isEnable());
}

void TracePageTest::decibelFormatsBoundScaleAndReference()
{
    Plots plots;
    TraceManager *tm = plots.traces(0);
    QVERIFY(tm->setTraceDisplayFormat(1, TM::FormatMagnitudeDb));
    plots.pages[0].profile->refresh();
    // The row object survives later refreshes, so this pointer is used again after the format
    // changes.
    TraceRowProfile *row = plots.pages[0].profile->traceRows.first();
    // The limits sit in the profile, and setValue() brings a value into range before it reaches
    // the trace: 0.001 becomes 0.01 and 250 becomes 100.
    QCOMPARE(row->scaleProfile->minimum, 0.01);
    QCOMPARE(row->scaleProfile->maximum, 100.0);
    QCOMPARE(row->refLevelProfile->minimum, -500.0);
    QCOMPARE(row->refLevelProfile->maximum, 500.0);
    // An entry below the bottom lands on it, not on the trace.
    row->scaleProfile->setValue(0.001);
    QCOMPARE(tm->scale(1), 0.01);
    row->scaleProfile->setValue(250.0);
    QCOMPARE(tm->scale(1), 100.0);
    // A linear format is not bounded.
    QVERIFY(tm->setTraceDisplayFormat(1, TM::FormatMagnitudeLinear));
    plots.pages[0].profile->refresh();
    // lowest() is the most negative double. min() would be the smallest positive one and would
    // still shut out zero and negative values.
    QCOMPARE(row->scaleProfile->minimum, std::numeric_limits<double>::lowest());
    QCOMPARE(row->scaleProfile->maximum, std::numeric_limits<double>::max());
}

// Edits format, scale and S-parameter through the page's controls and waits each time until the
// plot has drawn the result. The steps build on one another, as each starts from the picture the
// last one left.
void TracePageTest::pageEditsChangeTheLivePlot()
{
    Plots plots;
    RectangularDisplay *display = plots.manager.context(1)->display;
    plots.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plots.window));
    SettingsTest::feedSweep(plots.manager, 401);
    // Waits for the first curve and for the drawing to come to rest, so that a late replot of the
    // sweep is not taken for the answer to the first edit.
    QTRY_VERIFY(!graphValues(display->graphForTrace(1)).isEmpty());
    QTRY_VERIFY(!display->hasPendingRefresh());
    RectangularTraceSettingsWidget *page = plots.pages[1].tracePage;
    RectangularProfile *profile = plots.pages[1].profile;
    profile->refresh();
    SettingsTest::saveGrab(display, QStringLiteral("liveplot-before"));

    // The plot drew what it now holds: a replot finished since `since` and none is still to come.
    const auto drawnSince = [display](quint64 since) {
        return display->finishedReplotCount() > since && !display->hasPendingRefresh();
    };

    // Format: Mag (dB) to Phase.
    const QVector<double> magnitude = graphValues(display->graphForTrace(1));
    // Read before the edit: a replot that finished at once would otherwise already be in the
    // count, and the wait for a later one would run out.
    quint64 replots = display->finishedReplotCount();
    auto *format = page->findChild<Profile::TabletComboBox *>(QStringLiteral("traceType1"));
    emit format->comboBox()->activated(comboTexts(format).indexOf(QString::fromUtf8("Phase (\u00b0)")));
    QCOMPARE(plots.traces(1)->traceFormat(1), TM::FormatPhaseDeg);
    QTRY_VERIFY(graphValues(display->graphForTrace(1)) != magnitude);
    QTRY_VERIFY(drawnSince(replots));
    SettingsTest::saveGrab(display, QStringLiteral("liveplot-phase"));

    // Scale: the value axis of the trace spans ten divisions of the typed scale.
    replots = display->finishedReplotCount();
    // Brings the editors in line with the phase format before a scale is typed into one of them.
    profile->refresh();
    auto *scale = page->findChild<Profile::TabletNumEdit *>(QStringLiteral("traceScaleDiv1"));
    scale->lineEdit()->selectAll();
    QTest::keyClicks(scale->lineEdit(), QStringLiteral("45"));
    QTest::keyClick(scale->lineEdit(), Qt::Key_Return);
    QCOMPARE(plots.traces(1)->scale(1), 45.0);
    // 45 per division over ten divisions makes a span of 450.
    QTRY_COMPARE(display->valueAxisForTrace(1)->range().size(), 450.0);
    QTRY_VERIFY(drawnSince(replots));
    SettingsTest::saveGrab(display, QStringLiteral("liveplot-scale45"));

    // S-parameter: S21 to S11 draws the reflection of the filter.
    const QVector<double> transmission = graphValues(display->graphForTrace(1));
    replots = display->finishedReplotCount();
    auto *meas = page->findChild<Profile::TabletComboBox *>(QStringLiteral("traceMeas1"));
    emit meas->comboBox()->activated(comboTexts(meas).indexOf(QStringLiteral("S11")));
    QCOMPARE(plots.traces(1)->traceSParam(1), SParam::S11);
    QTRY_VERIFY(graphValues(display->graphForTrace(1)) != transmission);
    QTRY_VERIFY(drawnSince(replots));
    // The reflection offers the Smith formats now.
    QVERIFY(comboTexts(format).contains(QStringLiteral("Smith(R+jX)")));
    SettingsTest::saveGrab(display, QStringLiteral("liveplot-s11"));
}

// Opens the same page twice, first with the default logging rules and then with the popup category
// switched on, and afterwards moves the host window to check that its messages are gathered into
// one.
void TracePageTest::popupLinesAreDebugMessages()
{
    Plots plots;
    g_messages.clear();
    // Off by default, so a release build prints none of them.
    QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    plots.window.show();
    plots.pages[2].tracePage->show();
    QVERIFY(QTest::qWaitForWindowExposed(plots.pages[2].tracePage));
    QCoreApplication::processEvents();
    plots.pages[2].tracePage->hide();
    qInstallMessageHandler(previous);
    // value(0) yields an empty pair when the list is empty, whereas first() needs at least one
    // entry.
    QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.value(0).second));
    // Asked for, they come at debug level.
    QLoggingCategory::setFilterRules(QStringLiteral("lumetra.display.tracepopup.debug=true"));
    // Filter rules hold for the whole process; the guard takes them back even when a check below
    // ends the test early.
    auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    g_messages.clear();
    previous = qInstallMessageHandler(captureMessage);
    plots.window.show();
    plots.pages[2].tracePage->show();
    // Kept in a variable and checked only after the handler is restored, because a failing QVERIFY
    // leaves the function at once.
    const bool exposed = QTest::qWaitForWindowExposed(plots.pages[2].tracePage);
    QCoreApplication::processEvents();
    qInstallMessageHandler(previous);
    QVERIFY(exposed);
    QVERIFY(!g_messages.isEmpty());
    for (const auto &m : qAsConst(g_messages)) {
        QCOMPARE(m.first, QtDebugMsg);
        QVERIFY(m.second.startsWith(QLatin1String("[DEBUG-trace-popup] ")));
    }
    QVERIFY(g_messages.first().second.startsWith(QLatin1String("[DEBUG-trace-popup] show platform=")));

    // A host that moves twice in a row gets one settled line from each page over it.
    g_messages.clear();
    // The return value is not needed, since previous still holds the handler to go back to.
    qInstallMessageHandler(captureMessage);
    // The event loop does not run between the two moves, so both belong to the same burst and must
    // end in a single settled line for each page.
    plots.window.move(plots.window.pos() + QPoint(3, 0));
    plots.window.move(plots.window.pos() + QPoint(3, 0));
    // Counts the whole list again on each call, as the lines come in while the test is waiting.
    auto settled = [] {
        int n = 0;
        for (const auto &m : qAsConst(g_messages))
            n += m.second.contains(QLatin1String("host-geometry-settled")) ? 1 : 0;
        return n;
    };
    // The memory plot has its trace page over the host too.
    QTRY_COMPARE(settled(), int(PlotContextManager::PlotCount) + 1);
    qInstallMessageHandler(previous);
}

// Puts a plain tool window in place of the real limit table editor and checks that the page makes
// it once, shows it again on later clicks, and keeps its button in step with the window.
void TracePageTest::limitTableEditorIsReused()
{
    Plots plots;
    int made = 0;
    QList<QPair<int, QString>> contexts;
    RectangularTraceSettingsWidget::LimitTableEditorHooks hooks;
    // Captures the counter by reference, and the next hook does the same with the list of
    // contexts; both are locals of this test.
    hooks.create = [&made](RectangularTraceSettingsWidget *, RectangularDisplay *display, QWidget *parent) {
        ++made;
        auto *editor = new QWidget(parent, Qt::Tool);
        editor->setProperty("display", QVariant::fromValue<QObject *>(display));
        return editor;
    };
    hooks.setTraceContext = [&contexts](QWidget *, int id, const QString &name) {
        contexts.append({id, name});
    };
    RectangularTraceSettingsWidget::setLimitTableEditorHooks(hooks);
    RectangularTraceSettingsWidget *page = plots.pages[0].tracePage;
    QSignalSpy requested(page, &RectangularTraceSettingsWidget::limitTableRequested);
    page->limitTableButton()->click();
    page->limitTableButton()->click();
    // Two clicks give two requests but one editor: the second click finds the editor that the
    // first one made for this trace.
    QCOMPARE(made, 1);
    QCOMPARE(requested.count(), 2);
    QCOMPARE(contexts.last(), qMakePair(1, QStringLiteral("T1")));
    QWidget *editor = page->limitTableEditor(1);
    QVERIFY(editor && editor->isVisible());
    QVERIFY(page->limitTableButton()->isChecked());
    editor->hide();
    // No updateState() is called before this check: hiding the editor has to release the button by
    // itself.
    QVERIFY(!page->limitTableButton()->isChecked());
    // The time-domain view hides the open editor and disables the row.
    editor->show();
    plots.traces(0)->setTimeDomainView(true);
    page->updateState();
    QVERIFY(!editor->isVisible());
    QVERIFY(!page->limitTableButton()->isEnabled());
    QVERIFY(!page->limitTableButton()->isChecked());
    // The hooks are static and refer to locals of this test, so they must be gone before it
    // returns.
    RectangularTraceSettingsWidget::setLimitTableEditorHooks({});
}

void TracePageTest::graphPageBindsExportAndSmoothing()
{
    Plots plots;
    RectangularGraphSettingsWidget *graph = plots.pages[0].graphPage;
    auto *clear = graph->findChild<QPushButton *>(QStringLiteral("CloseAllMarkers"));
    QCOMPARE(clear->text(), QStringLiteral("Clear All\nMarkers"));
    QSignalSpy clearRequests(graph, &RectangularGraphSettingsWidget::clearMarkersRequest);
    clear->click();
    QCOMPARE(clearRequests.count(), 1);
    for (const char *hidden : {"SmoothEnable", "SmoothingAperture", "WeightedSmoothEnable"})
        QVERIFY2(graph->findChild<QWidget *>(QLatin1String(hidden))->isHidden(), hidden);
    QVERIFY(!graph->findChild<QWidget *>(QStringLiteral("PchipSmoothEnable"))->isHidden());

    // The export choice runs every time and keeps reading -1.
    RectangularDisplay *display = plots.manager.context(0)->display;
    QSignalSpy csv(display, &RectangularDisplay::exportCsvRequested);
    Profile::EnumProfile<int> *exports = plots.pages[0].profile->exportProfile;
    // Entry 2 is the CSV export. The same value is set twice because an ordinary profile could
    // take the second one for no change, while an export has to run again.
    exports->setValue(2);
    exports->setValue(2);
    QCOMPARE(csv.count(), 2);
    QCOMPARE(exports->value(), -1);

    bool smoothing = false;
    // A profile made of a setter and a getter over a local flag, so a click on the page can be
    // seen without a plot behind it.
    Profile::Profile<bool> pchip([&smoothing](const bool &v) { smoothing = v; },
                                 [&smoothing] { return smoothing; });
    graph->bindPchipSmoothing(&pchip);
    graph->findChild<QAbstractButton *>(QStringLiteral("PchipSmoothEnable"))->click();
    QVERIFY(smoothing);
    graph->show();
    SettingsTest::saveGrab(graph, QStringLiteral("graphpage"));
    // The profile lives on this test's stack and is destroyed before the plots and their pages, so
    // the page has to let go of it first.
    graph->bindPchipSmoothing(nullptr);
}

// A plot's settings pages are not built with it: the first look at one of them builds that plot's
// three pages, once, and no other plot's.
void TracePageTest::pagesAreMadeWhenFirstAskedFor()
{
    QWidget window;
    PlotContextManager manager;
    manager.createContexts(nullptr, &window, &window);
    // Counts the pages by searching below the window, which is where the manager puts them once
    // they are built.
    QVERIFY(window.findChildren<RectangularTraceSettingsWidget *>().isEmpty());
    QVERIFY(window.findChildren<RectangularGraphSettingsWidget *>().isEmpty());
    QVERIFY(window.findChildren<MarkerSettingsWidget *>().isEmpty());

    Graph::TabletGraphSettingsManager *settings = manager.context(2)->display->tabletGraphSettingsManager();
    // hasPages() says that pages are to be had and isInitialized() that they have been built;
    // asking either must not build them.
    QVERIFY(settings->hasPages());
    QVERIFY(!settings->isInitialized());
    QWidget *trace = settings->tracePage();
    QVERIFY(qobject_cast<RectangularTraceSettingsWidget *>(trace));
    QVERIFY(settings->isInitialized());
    QCOMPARE(window.findChildren<RectangularTraceSettingsWidget *>().size(), 1);
    QCOMPARE(window.findChildren<RectangularGraphSettingsWidget *>().size(), 1);
    QCOMPARE(window.findChildren<MarkerSettingsWidget *>().size(), 1);
    // Asking again returns the same widget and does not build a second one.
    QCOMPARE(settings->tracePage(), trace);
    QCOMPARE(settings->pages().size(), 3);
    const PlotSettingsPages pages = manager.settingsPages(2);
    // The display's settings manager and settingsPages() are two ways to the same three widgets.
    QCOMPARE(pages.tracePage, trace);
    QCOMPARE(settings->graphPage(), pages.graphPage);
    QCOMPARE(settings->markerPage(), pages.markerPage);
    QCOMPARE(window.findChildren<RectangularTraceSettingsWidget *>().size(), 1);
}

// What a service changed before a plot's pages were built is what they show once built.
void TracePageTest::latePagesShowWhatChangedBeforeThem_data()
{
    QTest::addColumn<QString>("setting");
    QTest::newRow("trace scale") << QStringLiteral("scale");
    QTest::newRow("trace S-parameter") << QStringLiteral("sparam");
    QTest::newRow("trace switched on") << QStringLiteral("enabled");
    QTest::newRow("smooth curves") << QStringLiteral("pchip");
    QTest::newRow("marker discrete mode") << QStringLiteral("discrete");
}

// Changes one setting on a plot whose pages do not exist, then opens the page that shows it and
// reads the matching control. The control has to take its first value from the model, since it was
// not there to be told of the change.
void TracePageTest::latePagesShowWhatChangedBeforeThem()
{
    QFETCH(QString, setting);
    QWidget window;
    window.resize(1200, 800);
    PlotContextManager manager;
    manager.createContexts(nullptr, &window, &window);
    RectPlotContext *plot = manager.context(1);
    TraceManager *tm = plot->traceManager;
    if (setting == QLatin1String("scale"))
        QVERIFY(tm->setScale(1, 7.0));
    else if (setting == QLatin1String("sparam"))
        QVERIFY(tm->setTraceSParam(1, SParam::S22));
    else if (setting == QLatin1String("enabled"))
        tm->setTraceEnabled(2, true);
    else if (setting == QLatin1String("pchip"))
        manager.setSmoothCurveInterpolation(true);
    else if (setting == QLatin1String("discrete"))
        plot->markerManager->setDiscreteMode(true);
    // Makes sure that the change itself did not build the pages; otherwise the rest would only
    // test an ordinary update.
    QVERIFY(window.findChildren<RectangularTraceSettingsWidget *>().isEmpty());

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Graph::TabletGraphSettingsManager *settings = plot->display->tabletGraphSettingsManager();
    if (setting == QLatin1String("scale")) {
        settings->showPage(settings->tracePage());
        auto *scale =
            settings->tracePage()->findChild<Profile::TabletNumEdit *>(QStringLiteral("traceScaleDiv1"));
        QVERIFY(scale);
        // The editor shows the value with the unit of the trace's format, so a scale of 7.0 reads
        // 7dB.
        QTRY_COMPARE(scale->lineEdit()->text(), QStringLiteral("7dB"));
    } else if (setting == QLatin1String("sparam")) {
        settings->showPage(settings->tracePage());
        auto *meas =
            settings->tracePage()->findChild<Profile::TabletComboBox *>(QStringLiteral("traceMeas1"));
        QVERIFY(meas);
        QTRY_COMPARE(meas->comboBox()->currentText(), QStringLiteral("S22"));
    } else if (setting == QLatin1String("enabled")) {
        settings->showPage(settings->tracePage());
        auto *on = settings->tracePage()->findChild<QAbstractButton *>(QStringLiteral("traceEnable2"));
        QVERIFY(on);
        QTRY_VERIFY(on->isChecked());
    } else if (setting == QLatin1String("pchip")) {
        settings->showPage(settings->graphPage());
        auto *pchip =
            settings->graphPage()->findChild<QAbstractButton *>(QStringLiteral("PchipSmoothEnable"));
        QVERIFY(pchip);
        QTRY_VERIFY(pchip->isChecked());
    } else {
        // Takes the one setting left over, the discrete mode. A new data row needs a branch of its
        // own above, or it would be checked against this button.
        settings->showPage(settings->markerPage());
        auto *discrete = settings->markerPage()->findChild<QPushButton *>(QStringLiteral("discreteModeBtn"));
        QVERIFY(discrete);
        QTRY_VERIFY(discrete->isChecked());
    }
    // Asks for no page at all before the manager and the window are destroyed.
    settings->showPage(nullptr);
}

// Gives main() the number of failed tests; the test object lasts only for this call.
int runTracePageTest(int argc, char **argv)
{
    TracePageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tracepage.moc"
