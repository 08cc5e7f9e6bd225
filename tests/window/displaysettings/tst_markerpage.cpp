#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "display/settings/markersettingswidget.h"
#include "markers/markerdisplaybinding.h"
#include "markers/markermanager.h"
#include "settingstestsupport.h"
#include "traces/tracemanager.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>
#include <cmath>
#include <profile/numkeyboard.h>
#include <profile/tabletnumedit.h>

namespace {

void typeInto(Profile::TabletNumEdit *edit, const QString &text)
{
    edit->lineEdit()->selectAll();
    QTest::keyClicks(edit->lineEdit(), text);
    QTest::keyClick(edit->lineEdit(), Qt::Key_Return);
}

// Everything that can reach a field of the advanced window: step keys, the wheel, the step
// buttons and a commit of typed text.
void pokeEverything(Profile::TabletNumEdit *edit)
{
    QLineEdit *line = edit->lineEdit();
    QTest::keyClick(line, Qt::Key_Up);
    QTest::keyClick(line, Qt::Key_Down);
    QWheelEvent wheel(QPointF(5, 5), line->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(line, &wheel);
    for (const char *name : {"stepUpButton", "stepDownButton"})
        QTest::mouseClick(edit->findChild<QToolButton *>(QLatin1String(name)), Qt::LeftButton);
    line->setText(QStringLiteral("-7"));
    line->setModified(true);
    QMetaObject::invokeMethod(line, "editingFinished");
}

// Plot B alone in a shown window, one sweep of 401 points drawn on its first trace with the
// given number of markers on it.
struct DrawnPlot
{
    QWidget window;
    PlotContextManager plots;
    RectPlotContext *context = nullptr;

    bool show(int markers = 0)
    {
        window.resize(900, 600);
        plots.createContexts(nullptr, &window, &window);
        context = plots.context(1);
        context->display->setGeometry(0, 0, 900, 600);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        SettingsTest::feedSweep(plots, 401);
        if (!QTest::qWaitFor([this] { return context->traceManager->isTraceRenderVisible(1); }, 5000))
            return false;
        if (markers > 0)
            addAvailableMarkers(context->markerManager, context->traceManager, 1, markers);
        return true;
    }
};

} // namespace

class MarkerPageTest : public QObject
{
    Q_OBJECT

private slots:
    void advancedWindowOutlivesItsPage();
    void advancedWindowOutlivesThePageThatMadeIt_data();
    void advancedWindowOutlivesThePageThatMadeIt();
    void refreshShowsTheMarkerRules();
    void formatBringsItsPeakRule_data();
    void formatBringsItsPeakRule();
    void keypadOutlivesItsPage();
    void wheelAndArrowKeysStepTheMarker();
    void peakSearchReachesTheEnds_data();
    void peakSearchReachesTheEnds();
    void openedPageShowsTheMarkersAtOnce();
};

void MarkerPageTest::advancedWindowOutlivesItsPage()
{
    QWidget window;
    PlotContextManager plots;
    plots.createContexts(nullptr, &window, &window);
    auto *first = new MarkerSettingsWidget(plots.context(0), &window);
    auto *second = new MarkerSettingsWidget(plots.context(1), &window);
    auto *third = new MarkerSettingsWidget(plots.context(2), &window);

    first->findChild<QPushButton *>(QStringLiteral("advanceBtn"))->click();
    MarkerAdvancedWidget *advanced = MarkerSettingsWidget::advancedWidget();
    QVERIFY(advanced);
    QVERIFY(advanced->isVisible());
    QCOMPARE(MarkerSettingsWidget::advancedWidgetOwner(), first);
    typeInto(advanced->thresholdEdit(), QStringLiteral("-50"));
    QCOMPARE(first->peakThreshold(), -50.0);

    // Opened later from another page, it still edits the page that made it.
    second->openAdvanced();
    QCOMPARE(MarkerSettingsWidget::advancedWidget(), advanced);
    typeInto(advanced->excursionEdit(), QStringLiteral("4"));
    QCOMPARE(first->peakExcursion(), 4.0);
    QCOMPARE(second->peakExcursion(), 0.0);

    // Its page goes away: the window lets go of the values and hides.
    delete first;
    QVERIFY(!MarkerSettingsWidget::advancedWidgetOwner());
    QVERIFY(!advanced->isVisible());
    QVERIFY(!advanced->thresholdEdit()->adapter());
    typeInto(advanced->thresholdEdit(), QStringLiteral("-10"));

    // The next page that opens it binds it to its own values.
    second->openAdvanced();
    QCOMPARE(MarkerSettingsWidget::advancedWidgetOwner(), second);
    typeInto(advanced->thresholdEdit(), QStringLiteral("-40"));
    QCOMPARE(second->peakThreshold(), -40.0);
    QCOMPARE(third->peakThreshold(), 0.0);
    SettingsTest::saveGrab(advanced, QStringLiteral("markeradvanced"));
    delete second;
    third->openAdvanced();
    typeInto(advanced->excursionEdit(), QStringLiteral("2"));
    QCOMPARE(third->peakExcursion(), 2.0);
    delete third;
    advanced->hide();
}

void MarkerPageTest::advancedWindowOutlivesThePageThatMadeIt_data()
{
    QTest::addColumn<bool>("wholeWindow");
    QTest::newRow("page deleted") << false;
    QTest::newRow("window torn down") << true;
}

// The pages as the main window builds them. The page that made the advanced window goes away
// with a value typed but not committed, freeing its profiles; the window is then used as it
// stands and from a page of other plots.
void MarkerPageTest::advancedWindowOutlivesThePageThatMadeIt()
{
    QFETCH(bool, wholeWindow);
    // Start from no advanced window, so that the page below is the one that makes it.
    delete MarkerSettingsWidget::advancedWidget();
    QVERIFY(!MarkerSettingsWidget::advancedWidget());

    auto *window = new QWidget;
    auto *plots = new PlotContextManager(window);
    plots->createContexts(nullptr, window, window);
    QPointer<MarkerSettingsWidget> maker = plots->settingsPages(0).markerPage;
    QVERIFY(maker);
    QWidget otherWindow;
    PlotContextManager otherPlots;
    otherPlots.createContexts(nullptr, &otherWindow, &otherWindow);
    MarkerSettingsWidget *other = otherPlots.settingsPages(1).markerPage;
    QVERIFY(other);

    maker->findChild<QPushButton *>(QStringLiteral("advanceBtn"))->click();
    MarkerAdvancedWidget *advanced = MarkerSettingsWidget::advancedWidget();
    QVERIFY(advanced);
    QCOMPARE(MarkerSettingsWidget::advancedWidgetOwner(), maker.data());
    QCOMPARE(advanced->thresholdEdit()->profile(), maker->thresholdProfile());
    advanced->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(advanced));
    typeInto(advanced->thresholdEdit(), QStringLiteral("-50"));
    QCOMPARE(maker->peakThreshold(), -50.0);
    QLineEdit *line = advanced->thresholdEdit()->lineEdit();
    line->setFocus();
    QTRY_VERIFY(line->hasFocus());
    line->selectAll();
    QTest::keyClicks(line, QStringLiteral("-20"));
    QVERIFY(line->isModified());

    if (wholeWindow)
        delete window;
    else
        delete maker.data();
    QVERIFY(!maker);
    QVERIFY(!MarkerSettingsWidget::advancedWidgetOwner());
    QCOMPARE(MarkerSettingsWidget::advancedWidget(), advanced);
    QVERIFY(!advanced->isVisible());
    for (Profile::TabletNumEdit *edit : {advanced->thresholdEdit(), advanced->excursionEdit()}) {
        QVERIFY(!edit->profile());
        QVERIFY(!edit->adapter());
        pokeEverything(edit);
    }
    QCOMPARE(other->peakThreshold(), 0.0);
    QCOMPARE(other->peakExcursion(), 0.0);

    // A page of other plots takes it over and edits its own values through it.
    other->findChild<QPushButton *>(QStringLiteral("advanceBtn"))->click();
    QCOMPARE(MarkerSettingsWidget::advancedWidgetOwner(), other);
    QVERIFY(advanced->isVisible());
    QCOMPARE(advanced->excursionEdit()->profile(), other->excursionProfile());
    typeInto(advanced->thresholdEdit(), QStringLiteral("-40"));
    QCOMPARE(other->peakThreshold(), -40.0);
    QTest::keyClick(advanced->excursionEdit()->lineEdit(), Qt::Key_Up);
    QVERIFY(other->peakExcursion() > 0.0);
    advanced->hide();
    if (!wholeWindow)
        delete window;
}

void MarkerPageTest::refreshShowsTheMarkerRules()
{
    DrawnPlot plot;
    QVERIFY(plot.show(10));
    QWidget &window = plot.window;
    RectPlotContext *context = plot.context;
    QCOMPARE(context->markerManager->listByCurve(1).size(), 10);

    MarkerSettingsWidget page(context, &window);
    page.show();
    page.refresh();
    auto *traces = page.findChild<QComboBox *>(QStringLiteral("currentTraceComboBox"));
    auto *markers = page.findChild<QComboBox *>(QStringLiteral("markerComboBox"));
    auto *delta = page.findChild<QPushButton *>(QStringLiteral("deltaBtn"));
    auto *enable = page.findChild<QPushButton *>(QStringLiteral("enableBtn"));
    QVERIFY(traces->count() >= 1);
    QCOMPARE(traces->itemData(0).toInt(), 1);
    QCOMPARE(markers->count(), 10);
    QCOMPARE(markers->itemText(0), QStringLiteral("Ref"));
    QCOMPARE(delta->toolTip(), QStringLiteral("The fixed Ref cannot be changed to Delta."));
    QVERIFY(!delta->isEnabled());

    // Marker 1 on, moved to the peak of the pass band.
    enable->click();
    QVERIFY(context->markerManager->isActive(1, 1));
    page.findChild<QPushButton *>(QStringLiteral("maximumPeakBtn"))->click();
    page.refresh();
    const auto readout = context->markerManager->readout(1, 1);
    QVERIFY(readout.valid);
    QVERIFY2(qAbs(readout.key - 2e9) < 2e7, qPrintable(QString::number(readout.key)));
    QVERIFY(page.findChild<QLabel *>(QStringLiteral("markerValueLabel"))
                ->text()
                .startsWith(QStringLiteral("Freq(MarkerControl): ")));
    QCOMPARE(page.peakThreshold(),
             TraceManager::peakDetectionParams(TraceManager::FormatMagnitudeDb).threshold);

    // Marker 2 may become Delta once the Ref is active.
    markers->setCurrentIndex(1);
    page.refresh();
    QVERIFY(!enable->isChecked());
    enable->click();
    QVERIFY(context->markerManager->isActive(1, 2));
    if (!context->markerManager->readout(1, 2).valid)
        QVERIFY(context->markerManager->setMarkerPosByDataIndex(1, 2, 100));
    page.refresh();
    QVERIFY(delta->isEnabled());
    delta->click();
    QCOMPARE(int(context->markerManager->get(1, 2)->type), int(MarkerTypeEnums::Delta));
    page.refresh();
    QVERIFY(page.findChild<QLabel *>(QStringLiteral("markerValueLabel"))
                ->text()
                .startsWith(QStringLiteral("FreqDelta: ")));

    // Next Peak from the stop band finds the pass band; nothing lies to the left of the first point.
    markers->setCurrentIndex(0);
    QVERIFY(context->markerManager->setMarkerPosByDataIndex(1, 1, 20));
    page.refresh();
    page.findChild<QPushButton *>(QStringLiteral("btn_right"))->click();
    QVERIFY2(qAbs(context->markerManager->get(1, 1)->dataIndex - 200.0) <= 2.0,
             qPrintable(QString::number(context->markerManager->get(1, 1)->dataIndex)));
    // Previous Peak goes back the other way; the Ref is never a Delta.
    QVERIFY(context->markerManager->setMarkerPosByDataIndex(1, 1, 380));
    page.refresh();
    QVERIFY(!page.findChild<QPushButton *>(QStringLiteral("deltaBtn"))->isEnabled());
    page.findChild<QPushButton *>(QStringLiteral("btn_left"))->click();
    QVERIFY2(context->markerManager->get(1, 1)->dataIndex < 380.0,
             qPrintable(QString::number(context->markerManager->get(1, 1)->dataIndex)));

    // A value typed on the keypad moves the marker; a drag of the page opens no keypad.
    auto *valueLabel = page.findChild<QLabel *>(QStringLiteral("markerValueLabel"));
    Profile::NumKeyboard::setScriptedEntries({QStringLiteral("2.5GHz")});
    QTest::mousePress(valueLabel, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(valueLabel, Qt::LeftButton, {}, QPoint(30, 5));
    QCOMPARE(Profile::NumKeyboard::scriptedEntriesLeft(), 1);
    QTest::mousePress(valueLabel, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(valueLabel, Qt::LeftButton, {}, QPoint(7, 6));
    QTRY_COMPARE(Profile::NumKeyboard::scriptedEntriesLeft(), 0);
    QTRY_VERIFY2(qAbs(context->markerManager->readout(1, 1).key - 2.5e9) < 1e7,
                 qPrintable(QString::number(context->markerManager->readout(1, 1).key)));

    // A format without a peak rule disables the peak buttons.
    context->traceManager->setTraceDisplayFormat(1, TraceManager::FormatPhaseDeg);
    page.refresh();
    for (const char *name : {"maximumPeakBtn", "minimumPeakBtn", "advanceBtn", "btn_left", "btn_right"})
        QVERIFY2(!page.findChild<QPushButton *>(QLatin1String(name))->isEnabled(), name);
    SettingsTest::saveGrab(&page, QStringLiteral("markerpage"));

    // Resetting the shown trace's markers brings the page back to its Ref.
    markers->setCurrentIndex(2);
    context->markerManager->resetMarkersByTrace(1, false);
    QCOMPARE(markers->currentData().toInt(), 1);
}

// A trace of another format brings its peak rule to the page: thresholds in dB for magnitude in
// dB and return loss, plain numbers for linear magnitude and SWR.
void MarkerPageTest::formatBringsItsPeakRule_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<double>("excursion");
    QTest::addColumn<int>("unit");
    using TM = TraceManager;
    QTest::newRow("magnitude dB") << int(TM::FormatMagnitudeDb) << -80.0 << 3.0 << int(Profile::UnitDb);
    QTest::newRow("linear") << int(TM::FormatMagnitudeLinear) << 0.01 << 0.02 << int(Profile::UnitNone);
    QTest::newRow("SWR") << int(TM::FormatSWR) << 1.5 << 0.2 << int(Profile::UnitNone);
    QTest::newRow("return loss") << int(TM::FormatReturnLoss) << 10.0 << 3.0 << int(Profile::UnitDb);
}

void MarkerPageTest::formatBringsItsPeakRule()
{
    QFETCH(int, format);
    using TM = TraceManager;
    DrawnPlot plot;
    QVERIFY(plot.show(1));
    TM *tm = plot.context->traceManager;
    QVERIFY(tm->setTraceSParam(1, TM::SParam::S11));
    MarkerSettingsWidget page(plot.context, &plot.window);
    page.show();
    // From another format with a rule, so that the page takes the new one.
    QVERIFY(tm->setTraceDisplayFormat(1, format == TM::FormatMagnitudeLinear ? TM::FormatMagnitudeDb
                                                                             : TM::FormatMagnitudeLinear));
    page.refresh();
    QVERIFY(tm->setTraceDisplayFormat(1, TM::TraceDataFormat(format)));
    page.refresh();
    QTEST(page.peakThreshold(), "threshold");
    QTEST(page.peakExcursion(), "excursion");
    QTEST(int(page.thresholdProfile()->unitType), "unit");
    QTEST(int(page.excursionProfile()->unitType), "unit");
}

// The shared keypad open on a page's stimulus value when the page goes: its keys must not reach
// the page's freed profile and adapter.
void MarkerPageTest::keypadOutlivesItsPage()
{
    DrawnPlot plot;
    QVERIFY(plot.show(10));
    QWidget &window = plot.window;
    RectPlotContext *context = plot.context;

    auto *page = new MarkerSettingsWidget(context, &window);
    page->show();
    page->refresh();
    page->findChild<QPushButton *>(QStringLiteral("enableBtn"))->click();
    page->findChild<QPushButton *>(QStringLiteral("maximumPeakBtn"))->click();
    page->refresh();
    QVERIFY(context->markerManager->readout(1, 1).valid);
    const double key = context->markerManager->readout(1, 1).key;

    Profile::NumKeyboard::setScriptedEntries({});
    Profile::NumKeyboard *keypad = Profile::NumKeyboard::instance();
    auto *valueLabel = page->findChild<QLabel *>(QStringLiteral("markerValueLabel"));
    QTest::mousePress(valueLabel, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(valueLabel, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(keypad->isOpen());
    QVERIFY(keypad->isVisible());

    delete page;
    QVERIFY(!keypad->isOpen());
    QVERIFY(!keypad->isVisible());
    for (const char *name : {"btnUp", "btnDown", "btn5", "btnOk"})
        QTest::mouseClick(keypad->key(QLatin1String(name)), Qt::LeftButton);
    keypad->confirm(QStringLiteral("GHz"));
    QCOMPARE(context->markerManager->readout(1, 1).key, key);
}

int runMarkerPageTest(int argc, char **argv)
{
    MarkerPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_markerpage.moc"

// The knob answers the mouse wheel and the arrow keys as well as a drag: a point per notch or key.
void MarkerPageTest::wheelAndArrowKeysStepTheMarker()
{
    DrawnPlot plot;
    QVERIFY(plot.show());
    QWidget &window = plot.window;
    RectPlotContext *context = plot.context;
    MarkerManager *mm = context->markerManager;
    QVERIFY(mm->setActive(1, 1, true));
    QVERIFY(mm->setMarkerPosByDataIndex(1, 1, 100));

    MarkerSettingsWidget page(context, &window);
    page.show();
    page.refresh();
    auto *wheel = page.findChild<QPushButton *>(QStringLiteral("btn_wheel"));
    QVERIFY(wheel && wheel->isEnabled());
    auto turn = [wheel](int angle) {
        QWheelEvent e(QPointF(20, 100), wheel->mapToGlobal(QPoint(20, 100)), QPoint(), QPoint(0, angle),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(wheel, &e);
    };
    turn(120);
    QCOMPARE(mm->get(1, 1)->dataIndex, 101.0);
    turn(60); // half a notch: nothing yet
    QCOMPARE(mm->get(1, 1)->dataIndex, 101.0);
    turn(60);
    QCOMPARE(mm->get(1, 1)->dataIndex, 102.0);
    turn(-360);
    QCOMPARE(mm->get(1, 1)->dataIndex, 99.0);

    const struct
    {
        Qt::Key key;
        double expected;
    } keys[] = {{Qt::Key_Up, 100.0}, {Qt::Key_Right, 101.0}, {Qt::Key_Down, 100.0}, {Qt::Key_Left, 99.0}};
    for (const auto &k : keys) {
        QTest::keyClick(wheel, k.key);
        QCOMPARE(mm->get(1, 1)->dataIndex, k.expected);
    }
    // Never past the ends of the trace.
    QVERIFY(mm->setMarkerPosByDataIndex(1, 1, 0));
    QTest::keyClick(wheel, Qt::Key_Down);
    QCOMPARE(mm->get(1, 1)->dataIndex, 0.0);
    // An inactive marker stays off and unmoved.
    QVERIFY(mm->setActive(1, 1, false));
    page.refresh();
    turn(120);
    QCOMPARE(mm->get(1, 1)->dataIndex, 0.0);
    QVERIFY(!mm->isActive(1, 1));
}

void MarkerPageTest::peakSearchReachesTheEnds_data()
{
    QTest::addColumn<bool>("rising");
    QTest::addColumn<QString>("button");
    QTest::addColumn<double>("index");
    QTest::newRow("min at the first point") << true << QStringLiteral("minimumPeakBtn") << 0.0;
    QTest::newRow("max at the last point") << true << QStringLiteral("maximumPeakBtn") << 400.0;
    QTest::newRow("max at the first point") << false << QStringLiteral("maximumPeakBtn") << 0.0;
    QTest::newRow("min at the last point") << false << QStringLiteral("minimumPeakBtn") << 400.0;
}

// Max and Min Search find an extreme at either end of the sweep too, and turn the marker on there.
void MarkerPageTest::peakSearchReachesTheEnds()
{
    QFETCH(bool, rising);
    QFETCH(QString, button);
    QFETCH(double, index);
    DrawnPlot plot;
    QVERIFY(plot.show());
    RectPlotContext *context = plot.context;
    QVector<TraceFrame> frames = SettingsTest::bandPassFrames(401, 1e9, 3e9, 2e9);
    for (TraceFrame &f : frames) {
        for (int i = 0; i < f.x.size(); ++i) {
            const double db = rising ? -40.0 + 0.1 * i : -0.1 * i;
            f.re[i] = std::pow(10.0, db / 20.0);
            f.im[i] = 0.0;
        }
    }
    plot.plots.applyTraceFrames(frames, true);
    MarkerManager *mm = context->markerManager;
    QVERIFY(mm->setMarkerPosByDataIndex(1, 1, 200));
    QVERIFY(!mm->isActive(1, 1));

    MarkerSettingsWidget page(context, &plot.window);
    page.show();
    page.refresh();
    page.findChild<QPushButton *>(button)->click();
    QVERIFY(mm->isActive(1, 1));
    QCOMPARE(mm->get(1, 1)->dataIndex, index);
}

// The page shows the plot's traces and marker rules the moment it opens, before any periodic
// refresh: never its blank form with every key enabled.
void MarkerPageTest::openedPageShowsTheMarkersAtOnce()
{
    DrawnPlot plot;
    QVERIFY(plot.show());
    RectPlotContext *context = plot.context;
    QVERIFY(context->markerManager->setActive(1, 1, true));
    QVERIFY(context->markerManager->setMarkerPosByDataIndex(1, 1, 200));
    MarkerSettingsWidget page(context, &plot.window);
    page.show();
    auto *traces = page.findChild<QComboBox *>(QStringLiteral("currentTraceComboBox"));
    QVERIFY(traces->count() >= 1);
    QCOMPARE(traces->itemData(0).toInt(), 1);
    QCOMPARE(page.findChild<QComboBox *>(QStringLiteral("markerComboBox"))->currentText(),
             QStringLiteral("Ref"));
    QVERIFY(page.findChild<QPushButton *>(QStringLiteral("enableBtn"))->isChecked());
    QVERIFY(!page.findChild<QPushButton *>(QStringLiteral("deltaBtn"))->isEnabled());
    QVERIFY(page.findChild<QLabel *>(QStringLiteral("markerValueLabel"))->text().size() > 6);
}
