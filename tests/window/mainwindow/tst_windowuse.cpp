/*
 * Drives a whole main window against a simulated instrument server and checks what a user sees as
 * well as what is requested of the instrument or written to disk. The tests get their window from
 * connectedWindow(), wait for the asynchronous state they rely on with the QTRY macros, then act
 * through clicks, key presses, properties or session calls. Properties, notifications, start-up
 * files and folder overrides are shared by the whole process and outlive a window, so tests that
 * change overrides or start-up modes reset them with scope guards. Pictures are saved along the
 * way for viewing and are not compared with anything.
 */
#include "controls/filedialogs.h"
#include "controls/notificationmessage.h"
#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/legends/markerlegend.h"
#include "display/rectangular/rectangulardisplay.h"
#include "files/dataexportmanager.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/menucontainer.h"
#include "mainwindow/sessionstatecontroller.h"
#include "mainwindow/sessionuicoordinator.h"
#include "mainwindow/titlebar.h"
#include "markers/marker.h"
#include "markers/markermanager.h"
#include "presentation/input/baseunitadapter.h"
#include "presentation/input/touchnumkeyboard.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"
#include "presentation/widgets/markerstatusitem.h"
#include "profile/timedrefresher.h"
#include "propertysystem/propertymanager.h"
#include "propertysystem/propertymetadata.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/startupstate.h"
#include "runtime/userfolders.h"
#include "testpaths.h"
#include "utils/stylehelper.h"
#include "windowtestsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <csignal>
#include <graph/tabletgraphsettingsmanager.h>
#include <memory>

using PropertySystem::IProperty;
using PropertySystem::PropertyManager;

namespace {

// Built before main() runs, so grabFolder() is called while there is no application object yet.
const QString GrabFolder = TestPaths::grabFolder(QStringLiteral("usermends"));

// Creates the folder on each call, which is harmless when it exists, and replaces a picture of the
// same name. The results of mkpath() and save() are not looked at, so a picture that cannot be
// written does not fail a test.
void saveImage(const QImage &image, const QString &name)
{
    QDir().mkpath(GrabFolder);
    image.save(GrabFolder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Renders the widget and its children by painting them, so it needs no real screen. Other
// top-level windows lying over the widget are not part of the result.
void saveGrab(QWidget *widget, const QString &name)
{
    saveImage(widget->grab().toImage(), name);
}

// The window with the floating notification drawn where it shows over it.
void saveGrabWithNotification(QWidget *window, const QString &name)
{
    // The grab holds the window's own contents alone, so the notification, which has its own
    // position on the screen, is painted in afterwards.
    QImage image = window->grab().toImage();
    Controls::NotificationMessage *note = Controls::NotificationMessage::instance();
    if (note->isVisible()) {
        QPainter painter(&image);
        // The position is taken as a screen position and turned into window coordinates, which
        // match the image's origin. Parts that reach past the window are cut off by the image
        // edge.
        painter.drawPixmap(window->mapFromGlobal(note->pos()), note->grab());
    }
    saveImage(image, name);
}

// Reads the value shared through the property manager, independent of what the configurator has
// been asked for. The property is used without a null check, so the name must be registered; a
// value that is no number reads as 0.
double propertyValue(const char *name)
{
    return PropertyManager::instance()->getProperty(QLatin1String(name))->value().toDouble();
}

// Searches the keypad's whole child tree by object name and gives null when nothing matches, so
// callers must pass names the keypad really has.
QPushButton *keypadButton(Controls::TouchNumKeyboard *keypad, const char *name)
{
    return keypad->findChild<QPushButton *>(QLatin1String(name));
}

// Gives what has been asked of the instrument, which can be ahead of appliedConfig(). If the
// variant holds another type, value() returns a default-constructed profile without any error,
// which is why tests that read defaults from it first wait for the FreqSweep mode.
VnaAsyncConfigurator::FreqSweepProfile requestedProfile(VnaAsyncConfigurator *configurator)
{
    return configurator->requestedConfig().profile.value<VnaAsyncConfigurator::FreqSweepProfile>();
}

} // namespace

// The window as a new user meets it, connected to the simulated analyser: entries with units,
// refused nonsense, the start-up state, presets and the floating plot pages.
class WindowUseTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: initTestCase() runs once at the start, cleanup() after
    // each test even when it failed, and cleanupTestCase() at the end. The others run in the order
    // declared here.
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void sweepEntryReadsUnitsAndRefusesNonsense();
    void keyboardTypesIntoTheOpenedKeypad();
    void s11MarkerBoxShowsEveryLine();
    void presetRestoresMarkerPositions();
    void looksInChineseAndDark();
    void floatingPagesGiveAWayOut();
    void filesGoWhereTheyCanBeWritten();
    void startupKeepsTheLastSession();
    // The _data suffix ties this slot to the test of the same name; it fills the table and the
    // test then runs once per row.
    void latestSettingsChosenMidSessionKeepsThisSession_data();
    void latestSettingsChosenMidSessionKeepsThisSession();

private:
    // The caller owns the window. Its destruction at the end of a scope is what ends a session in
    // the start-up tests.
    std::unique_ptr<MainWindow> connectedWindow();

    // Lives as long as the test object, so the simulated device root prepared in initTestCase()
    // stays in place for all tests. The marker preset is written here too, and the folder is
    // removed with the object.
    QTemporaryDir m_root;
    std::unique_ptr<ExternalProcessManager> m_manager;
};

// A failure here makes Qt Test skip the test functions, so they can rely on a prepared device
// root.
void WindowUseTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    QString error;
    QVERIFY2(prepareSimulatedDeviceRoot(m_root.path(), &error), qPrintable(error));
}

void WindowUseTest::cleanupTestCase()
{
    releaseSimulatedDevice();
}

// A failed check returns from its test at once and can leave a keypad open. Closing keypads here
// keeps one from being taken for the keypad of the next test.
void WindowUseTest::cleanup()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<Controls::TouchNumKeyboard *>(widget))
            widget->close();
}

// Starts a fresh server, builds a window on its manager and returns once the window is on the
// screen. It does not wait for the link to the instrument: callers that need it wait for
// isConnected() themselves. Null means that the server did not start or the window was not exposed
// in time.
std::unique_ptr<MainWindow> WindowUseTest::connectedWindow()
{
    QString error;
    std::unique_ptr<ExternalProcessManager> manager = startInstanceServer(&error);
    if (!manager) {
        // QVERIFY expands to a plain return and cannot be used in a function with a result, so the
        // reason is logged and the caller's own QVERIFY fails on the null.
        qWarning() << error;
        return nullptr;
    }
    auto window = std::make_unique<MainWindow>(manager, true);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

// Builds on its own steps: the first two entries set the sweep to 2.7 GHz to 3 GHz, and the later
// refusals quote exactly these limits. Changing an accepted entry therefore changes the expected
// messages, the span and the revision checks further down.
void WindowUseTest::sweepEntryReadsUnitsAndRefusesNonsense()
{
    std::unique_ptr<MainWindow> window = connectedWindow();
    QVERIFY(window);
    VnaAsyncConfigurator *configurator = window->configurator();
    QTRY_VERIFY_WITH_TIMEOUT(configurator->isConnected(), 30000);
    // Being connected is not enough: until the sweep mode has been requested, the configuration
    // need not hold a frequency sweep profile to compare with.
    QTRY_VERIFY_WITH_TIMEOUT(configurator->requestedConfig().mode == VnaAsyncConfigurator::Mode::FreqSweep,
                             30000);
    QVERIFY(window->menuContainer()->showPage(0));
    QStringList notes;
    // The notifier is wrapped, not replaced: texts are recorded and then passed on, so the
    // floating notification still appears for the pictures. The original is copied first because
    // the next statement overwrites it.
    const auto shared = window->session()->notify;
    window->session()->notify = [&notes, shared](const QString &text) {
        notes << text;
        shared(text);
    };
    auto *stopButton = window->findChild<LabelButton *>(QStringLiteral("m_stopFreqInput"));
    auto *startButton = window->findChild<LabelButton *>(QStringLiteral("m_startFreqInput"));
    QVERIFY(stopButton && startButton);

    // The frequency keypad offers its units; a number and GHz is two presses, not ten.
    QTest::mouseClick(stopButton, Qt::LeftButton);
    Controls::TouchNumKeyboard *keypad = openKeypad();
    QVERIFY(keypad);
    QStringList labels;
    for (const Controls::TouchNumKeyboard::KeySpec &key : keypad->shortcutKeys())
        labels << key.label;
    QCOMPARE(labels, QStringList({"GHz", "MHz", "kHz", "Hz"}));
    for (int i = 0; i < 4; ++i) {
        // Button names count from 1 and labels from 0, so btnUnit1 carries labels[0], "GHz". The
        // click on btnUnit1 further down relies on this.
        QPushButton *unit = keypadButton(keypad, qPrintable(QStringLiteral("btnUnit%1").arg(i + 1)));
        QVERIFY(unit->isVisible());
        QCOMPARE(unit->text(), labels.at(i));
    }
    auto *entry = keypad->findChild<QLineEdit *>(QStringLiteral("edit"));
    QVERIFY(entry);
    // The shown number is selected: the first digit replaces it, the unit stays.
    QVERIFY(entry->hasSelectedText());
    entry->setFocus();
    QTest::mouseClick(keypadButton(keypad, "btn3"), Qt::LeftButton);
    QVERIFY2(entry->text().startsWith(QLatin1Char('3')), qPrintable(entry->text()));
    saveGrab(keypad, QStringLiteral("keypad-frequency-units"));
    QTest::mouseClick(keypadButton(keypad, "btnUnit1"), Qt::LeftButton);
    // The unit key both scales and commits: 3 followed by GHz gives 3 * 1e9 = 3e9 with no separate
    // Enter. The request and the shared property are checked one after the other because each
    // holds its own value.
    QTRY_COMPARE(requestedProfile(configurator).stopFreq, 3e9);
    QTRY_VERIFY(!keypad || !keypad->isVisible());
    QTRY_COMPARE(propertyValue("VNA_Stop_Frequency"), 3e9);

    // A suffix typed on a keyboard is read as the unit it abbreviates.
    QTest::mouseClick(startButton, Qt::LeftButton);
    keypad = openKeypad();
    QVERIFY(keypad);
    // Looked up again from the keypad just opened; the earlier pointer belongs to the previous
    // opening.
    entry = keypad->findChild<QLineEdit *>(QStringLiteral("edit"));
    // setText() puts the whole text in without key events, so what is tested is how it is read on
    // Return: 2.7 with G becomes 2.7e9.
    entry->setText(QStringLiteral("2.7G"));
    sendKey(keypad->receiver(), Qt::Key_Return);
    QTRY_COMPARE(requestedProfile(configurator).startFreq, 2.7e9);
    QTRY_COMPARE(propertyValue("VNA_Start_Frequency"), 2.7e9);

    // A stop under the start is refused with the reason; the instrument keeps its sweep.
    const quint64 revision = configurator->requestedConfig().profileRevision;
    QTest::mouseClick(stopButton, Qt::LeftButton);
    keypad = openKeypad();
    QVERIFY(keypad);
    keypad->findChild<QLineEdit *>(QStringLiteral("edit"))->setText(QStringLiteral("1.5 GHz"));
    sendKey(keypad->receiver(), Qt::Key_Return);
    // A count of exactly 1 also shows that the two accepted entries raised no notification.
    QTRY_COMPARE(notes.size(), 1);
    QCOMPARE(notes.first(),
             QStringLiteral(
                 "Stop 1.5 GHz is below the start frequency 2.7 GHz; the sweep keeps 2.7 GHz to 3 GHz."));
    QCOMPARE(configurator->requestedConfig().profileRevision, revision);
    QCOMPARE(requestedProfile(configurator).stopFreq, 3e9);
    QCOMPARE(propertyValue("VNA_Stop_Frequency"), 3e9);
    // The span follows from the limits, 3 GHz - 2.7 GHz = 0.3 GHz. With the refused 1.5 GHz taken
    // over it would have become negative or been moved.
    QCOMPARE(propertyValue("VNA_Span_Frequency"), 0.3e9);
    // The button has to show the sweep's own stop again and not the text that was refused.
    QVERIFY(stopButton->labelText().contains(QStringLiteral("3 GHz")));
    saveGrabWithNotification(window.get(), QStringLiteral("window-stop-refused"));

    // Text the keypad cannot read stays on the keypad with the reason; values outside the
    // instrument's range are refused on the keypad where the entry knows the range, else with a
    // notification. Nothing is sent.
    QTest::mouseClick(startButton, Qt::LeftButton);
    keypad = openKeypad();
    QVERIFY(keypad);
    keypad->findChild<QLineEdit *>(QStringLiteral("edit"))->setText(QStringLiteral("2.7X"));
    sendKey(keypad->receiver(), Qt::Key_Return);
    auto *reason = keypad->findChild<QLabel *>(QStringLiteral("errorLabel"));
    QVERIFY(reason && reason->isVisible());
    QCOMPARE(reason->text(), QStringLiteral("\"2.7X\" is not a valid number"));
    QVERIFY(keypad->isVisible());
    // An unreadable entry leaves the keypad open, so it is closed by hand before the loop opens
    // one for each value.
    keypad->close();
    const vna_device_limits limits = configurator->currentDeviceLimits();
    // Pins the simulated instrument's upper limit, so that 50 GHz is surely above it. The lower
    // limit of 100 kHz, which 2 Hz falls short of, is part of the message expected below.
    QCOMPARE(limits.max_frequency_hz, 6e9);
    for (const char *text : {"50 GHz", "2 Hz"}) {
        QTest::mouseClick(startButton, Qt::LeftButton);
        keypad = openKeypad();
        QVERIFY(keypad);
        keypad->findChild<QLineEdit *>(QStringLiteral("edit"))->setText(QLatin1String(text));
        sendKey(keypad->receiver(), Qt::Key_Return);
        reason = keypad->findChild<QLabel *>(QStringLiteral("errorLabel"));
        // Tells the two permitted refusals apart: a visible reason on a keypad that is still open,
        // or else a notification after the keypad has gone. Either one passes, as long as the text
        // fits.
        const bool onKeypad = reason->isVisible() && keypad->isVisible();
        if (onKeypad) {
            QVERIFY2(reason->text().contains(QStringLiteral("is above the highest value")) ||
                         reason->text().contains(QStringLiteral("is below the lowest value")),
                     qPrintable(reason->text()));
            keypad->close();
        } else {
            // The list already holds the refused stop, so last() has an element to return even
            // before the new notification arrives.
            QTRY_VERIFY(notes.last().contains(QStringLiteral("outside the instrument's range")));
            QCOMPARE(notes.last(),
                     QStringLiteral("%1 is outside the instrument's range, 100 kHz to 6 GHz; the "
                                    "sweep keeps 2.7 GHz to 3 GHz.")
                         .arg(QLatin1String(text)));
            saveGrabWithNotification(window.get(), QStringLiteral("window-start-out-of-range"));
        }
        // Holds for both ways of refusing: no new request was made, and the property returns to
        // the 2.7 GHz in force.
        QCOMPARE(configurator->requestedConfig().profileRevision, revision);
        QTRY_COMPARE(propertyValue("VNA_Start_Frequency"), 2.7e9);
    }
}

// A keypad opened for a value takes the keyboard (its field has the focus) and typed keys replace
// the shown value, a typed unit letter the shown unit, as on an instrument.
void WindowUseTest::keyboardTypesIntoTheOpenedKeypad()
{
    std::unique_ptr<MainWindow> window = connectedWindow();
    QVERIFY(window);
    VnaAsyncConfigurator *configurator = window->configurator();
    QTRY_VERIFY_WITH_TIMEOUT(configurator->isConnected(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(configurator->requestedConfig().mode == VnaAsyncConfigurator::Mode::FreqSweep,
                             30000);
    QVERIFY(window->menuContainer()->showPage(0));
    // Qt reports a focus widget only for the active window, so the window must be active before
    // the keypad's focus can be judged.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *stopButton = window->findChild<LabelButton *>(QStringLiteral("m_stopFreqInput"));
    QVERIFY(stopButton);
    QTest::mouseClick(stopButton, Qt::LeftButton);
    Controls::TouchNumKeyboard *keypad = openKeypad();
    QVERIFY(keypad);
    auto *entry = keypad->findChild<QLineEdit *>(QStringLiteral("edit"));
    QVERIFY(entry);
    // The cast gives both sides the same pointer type, which QCOMPARE needs.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(entry));
    // The stop of a fresh start. It also proves there is an old number and an old unit that the
    // typed keys have to replace.
    QCOMPARE(entry->text(), QStringLiteral("6 GHz"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2.7G"));
    // An exact comparison: digits added to the old text, or a leftover " GHz", would show here
    // before Return is pressed.
    QCOMPARE(entry->text(), QStringLiteral("2.7G"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(requestedProfile(configurator).stopFreq, 2.7e9);
    QTRY_VERIFY(!keypad || !keypad->isVisible());
}

// Checks the box in two ways: each visible row is tall enough for its own text, and each row lies
// wholly inside the box. A tall row pushed past the lower edge passes the first check and fails
// the second.
void WindowUseTest::s11MarkerBoxShowsEveryLine()
{
    std::unique_ptr<MainWindow> window = connectedWindow();
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->configurator()->isConnected(), 30000);
    // The S11 plot's marker box shows every line of its readout (the clipped third line a user
    // saw under an X server does not show offscreen; this holds the box to it).
    RectPlotContext *reflection = window->plotContextManager()->context(0);
    const int s11 = reflection->traceManager->activeTraceId();
    // The graph can exist before the first points arrive, so both are awaited; without data a
    // marker has nothing to sit on.
    QTRY_VERIFY_WITH_TIMEOUT(reflection->display->graphForTrace(s11) &&
                                 !reflection->display->graphForTrace(s11)->data()->isEmpty(),
                             30000);
    // In the Smith chart's R+jX the readout has three values, the last "Ls=" or "Cs=".
    QVERIFY(reflection->traceManager->setTraceDisplayFormat(s11, TraceManager::FormatSmithImpedanceRj));
    QVERIFY(reflection->markerManager->setActive(s11, 1, true));
    // An index of 0 or more means that the marker has been placed on a point of the trace.
    QTRY_VERIFY(reflection->markerManager->get(s11, 1)->dataIndex >= 0);
    auto *box = reflection->display->findChild<MarkerLegend *>();
    QVERIFY(box);
    // The comma expression runs the timed refreshers on each poll and then tests the box, so the
    // wait does not depend on their own timing. The extra parentheses keep the macro from
    // splitting it at the comma.
    QTRY_VERIFY_WITH_TIMEOUT((Profile::TimedRefresher::refreshAll(), box->isVisible()), 10000);
    // Guards against passing without having tested anything: with no visible row, or with short
    // texts alone, the maximum stays under 3 and the check after the loop fails.
    int mostLines = 0;
    for (auto *item : box->findChildren<MarkerStatusItem *>()) {
        if (!item->isVisible())
            continue;
        auto *label = item->findChild<QLabel *>(QStringLiteral("keyLabel"));
        QVERIFY(label);
        // Line breaks plus one: two breaks make three lines. At a line spacing of 15 px such a row
        // must then be at least 45 px high.
        const int lines = label->text().count(QLatin1Char('\n')) + 1;
        mostLines = std::max(mostLines, lines);
        QVERIFY2(
            item->height() >= lines * label->fontMetrics().lineSpacing(),
            qPrintable(
                QStringLiteral("%1 lines in %2 px: %3").arg(lines).arg(item->height()).arg(label->text())));
        // Mapping the row's corner to the box gives its place there however many layouts or
        // containers lie between the two.
        const QRect inBox(item->mapTo(box, QPoint(0, 0)), item->size());
        QVERIFY2(box->rect().contains(inBox), qPrintable(QStringLiteral("row %1,%2 %3x%4 in a box of %5x%6")
                                                             .arg(inBox.x())
                                                             .arg(inBox.y())
                                                             .arg(inBox.width())
                                                             .arg(inBox.height())
                                                             .arg(box->width())
                                                             .arg(box->height())));
    }
    QVERIFY2(mostLines >= 3, qPrintable(QString::number(mostLines)));
    saveGrab(reflection->display, QStringLiteral("s11-marker-box"));
}

// Saves a setup with two markers, moves both the sweep and the markers away, loads the setup and
// expects the markers at their old points. Moving away first is essential, since otherwise a load
// that did nothing would pass.
void WindowUseTest::presetRestoresMarkerPositions()
{
    std::unique_ptr<MainWindow> window = connectedWindow();
    QVERIFY(window);
    VnaAsyncConfigurator *configurator = window->configurator();
    QTRY_VERIFY_WITH_TIMEOUT(configurator->isConnected(), 30000);
    RectPlotContext *plot = window->plotContextManager()->context(1);
    const int id = plot->traceManager->activeTraceId();
    QTRY_VERIFY_WITH_TIMEOUT(
        plot->display->graphForTrace(id) && !plot->display->graphForTrace(id)->data()->isEmpty(), 30000);
    // A whole sweep: the first one still in progress holds only the points measured so far.
    QTRY_VERIFY_WITH_TIMEOUT(plot->traceManager->traceData(id) &&
                                 plot->traceManager->traceData(id)->x.size() ==
                                     int(requestedProfile(configurator).points),
                             30000);
    MarkerManager *markers = plot->markerManager;
    QVERIFY(markers->setActive(id, 1, true));
    QVERIFY(markers->setActive(id, 2, true));
    // Points 100 and 300 exist only when the sweep has at least 301 points, which the wait for
    // complete data has to come before.
    QVERIFY(markers->setMarkerPosByDataIndex(id, 1, 100));
    QVERIFY(markers->setMarkerPosByDataIndex(id, 2, 300));
    QTRY_COMPARE(markers->get(id, 2)->dataIndex, 300.0);
    // The positions are kept next to the indices because index 100 of another sweep is another
    // frequency. Only both together show that sweep and markers were restored.
    const double key1 = markers->get(id, 1)->keyValue;
    const double key2 = markers->get(id, 2)->keyValue;
    const VnaAsyncConfigurator::FreqSweepProfile saved = requestedProfile(configurator);

    const QString preset = QDir(m_root.path()).filePath(QStringLiteral("markers.vnaz"));
    QVERIFY(window->session()->coordinator()->saveSetupFile(preset));

    // Elsewhere: another sweep, the markers moved.
    IProperty *start = PropertyManager::instance()->getProperty(QStringLiteral("VNA_Start_Frequency"));
    start->setValue(1e9);
    // Setting the value is one half of an edit; the signal is emitted by hand to mark its end, as
    // a user's confirmed entry would.
    emit start->editingFinished();
    // Waits for the applied configuration, not the requested one, so the instrument has taken the
    // new sweep over before the test goes on.
    QTRY_COMPARE_WITH_TIMEOUT(
        configurator->appliedConfig().profile.value<VnaAsyncConfigurator::FreqSweepProfile>().startFreq, 1e9,
        30000);
    // Data of the old sweep can still be in place after the change. A first point at 1 GHz shows
    // that the new sweep's data have arrived, so the markers are moved on those.
    QTRY_VERIFY_WITH_TIMEOUT(plot->traceManager->traceData(id) &&
                                 !plot->traceManager->traceData(id)->x.isEmpty() &&
                                 qFuzzyCompare(plot->traceManager->traceData(id)->x.first(), 1e9),
                             30000);
    // Points 10 and 20 differ from 100 and 300, so the values found after loading cannot be
    // leftovers.
    QVERIFY(markers->setMarkerPosByDataIndex(id, 1, 10));
    QVERIFY(markers->setMarkerPosByDataIndex(id, 2, 20));

    QVERIFY(window->session()->coordinator()->loadSetupFile(preset));
    QTRY_COMPARE_WITH_TIMEOUT(
        configurator->appliedConfig().profile.value<VnaAsyncConfigurator::FreqSweepProfile>().startFreq,
        saved.startFreq, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!plot->display->graphForTrace(id)->data()->isEmpty(), 30000);
    // Polled, because the restored sweep fills up gradually and its points 100 and 300 come after
    // its first data.
    QTRY_COMPARE_WITH_TIMEOUT(markers->get(id, 1)->dataIndex, 100.0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(markers->get(id, 2)->dataIndex, 300.0, 30000);
    QVERIFY(markers->isActive(id, 1) && markers->isActive(id, 2));
    QCOMPARE(markers->get(id, 1)->keyValue, key1);
    QCOMPARE(markers->get(id, 2)->keyValue, key2);
    // They stay there as the restored sweep's data keep coming.
    QSignalSpy data(plot->traceManager, &TraceManager::traceDataChanged);
    QTRY_VERIFY_WITH_TIMEOUT(data.count() >= 3, 30000);
    QCOMPARE(markers->get(id, 1)->dataIndex, 100.0);
    QCOMPARE(markers->get(id, 2)->dataIndex, 300.0);
    auto *legend = plot->display->findChild<MarkerLegend *>();
    QVERIFY(legend);
    QTRY_VERIFY_WITH_TIMEOUT((Profile::TimedRefresher::refreshAll(), legend->isVisible()), 10000);
    saveGrab(window.get(), QStringLiteral("window-preset-markers"));
}

// Repeats a refused stop and a floating page in another language and theme, where translated text
// and colours could break what the English tests cover.
void WindowUseTest::looksInChineseAndDark()
{
    QVERIFY(loadInstalledLanguages());
    // Declared before the window, so the look is chosen before the window is built, and it goes
    // out of scope only after the window has been destroyed.
    const RowLook look(chineseLanguage(), Controls::ThemeManager::Dark);
    std::unique_ptr<MainWindow> window = connectedWindow();
    QVERIFY(window);
    VnaAsyncConfigurator *configurator = window->configurator();
    QTRY_VERIFY_WITH_TIMEOUT(configurator->isConnected(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(configurator->requestedConfig().mode == VnaAsyncConfigurator::Mode::FreqSweep,
                             30000);
    QVERIFY(window->menuContainer()->showPage(0));
    auto *stopButton = window->findChild<LabelButton *>(QStringLiteral("m_stopFreqInput"));
    QTest::mouseClick(stopButton, Qt::LeftButton);
    Controls::TouchNumKeyboard *keypad = openKeypad();
    QVERIFY(keypad);
    // Unit symbols must stay as they are under a translated interface.
    QCOMPARE(keypadButton(keypad, "btnUnit1")->text(), QStringLiteral("GHz"));
    saveGrab(keypad, QStringLiteral("keypad-frequency-units-zh-dark"));
    const double start = requestedProfile(configurator).startFreq;
    // Half the start is below the start whatever the default sweep is. The 'f' format without
    // decimals writes out all digits, so 5e7 becomes 50000000 and not 5e+07.
    keypad->findChild<QLineEdit *>(QStringLiteral("edit"))->setText(QString::number(start / 2, 'f', 0));
    sendKey(keypad->receiver(), Qt::Key_Return);
    QTRY_VERIFY(Controls::NotificationMessage::instance()->isVisible());
    // Only the first word is compared, because the rest of the message depends on the default
    // sweep.
    QVERIFY2(Controls::NotificationMessage::instance()->lastMessage().startsWith(QString::fromUtf8("终止")),
             qPrintable(Controls::NotificationMessage::instance()->lastMessage()));
    saveGrabWithNotification(window.get(), QStringLiteral("window-stop-refused-zh-dark"));
    Graph::TabletGraphSettingsManager *pages =
        window->plotContextManager()->context(0)->display->tabletGraphSettingsManager();
    pages->showPage(pages->graphPage());
    QTRY_VERIFY(pages->graphPage()->isVisible());
    saveGrab(pages->graphPage(), QStringLiteral("floating-graph-page-zh-dark"));
    QTest::keyClick(pages->graphPage(), Qt::Key_Escape);
    QTRY_VERIFY(!pages->graphPage()->isVisible());
}

// Goes through the ways a floating page closes: its button, Esc, a press elsewhere in the window,
// another page opening and the Settings button. A closed page is hidden and not deleted, so the
// test goes on using the same page pointers.
void WindowUseTest::floatingPagesGiveAWayOut()
{
    std::unique_ptr<MainWindow> window = connectedWindow();
    QVERIFY(window);
    PlotContextManager *plots = window->plotContextManager();
    Graph::TabletGraphSettingsManager *first = plots->context(0)->display->tabletGraphSettingsManager();
    Graph::TabletGraphSettingsManager *second = plots->context(1)->display->tabletGraphSettingsManager();
    QVERIFY(first && second);

    // The close button.
    first->showPage(first->tracePage());
    QWidget *page = first->tracePage();
    QTRY_VERIFY(page->isVisible());
    auto *close = page->findChild<QToolButton *>(QStringLiteral("floatingPageCloseButton"));
    QVERIFY(close && close->isVisible());
    // The button has to lie wholly on the page and start in its right half; a visible button cut
    // off by the page edge would still be hard to hit.
    QVERIFY(page->rect().contains(QRect(close->pos(), close->size())));
    QVERIFY(close->x() > page->width() / 2);
    saveGrab(page, QStringLiteral("floating-trace-page"));
    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_VERIFY(!page->isVisible());

    // Esc.
    first->showPage(first->graphPage());
    page = first->graphPage();
    QTRY_VERIFY(page->isVisible());
    QImage withPage = window->grab().toImage();
    {
        // The page is painted on at its screen position, so the picture is right whether the page
        // is a child of the window or a window itself. The block ends the painter before the image
        // is saved.
        QPainter painter(&withPage);
        painter.drawPixmap(window->mapFromGlobal(page->mapToGlobal(QPoint(0, 0))), page->grab());
    }
    saveImage(withPage, QStringLiteral("floating-graph-page-open"));
    QTest::keyClick(page, Qt::Key_Escape);
    QTRY_VERIFY(!page->isVisible());
    // The open page is tracked for all plots together, so null here means that no plot has one,
    // not just the first.
    QVERIFY(!Graph::TabletGraphSettingsManager::openFloatingPage());
    saveGrab(window.get(), QStringLiteral("floating-graph-page-closed-by-esc"));

    // The marker page, a window of its own, floats over its graph below the title bar, with its
    // own close button alone; Esc closes it too.
    first->showPage(first->markerPage());
    page = first->markerPage();
    QTRY_VERIFY(page->isVisible());
    const QRect graph(plots->context(0)->display->mapToGlobal(QPoint(0, 0)),
                      plots->context(0)->display->size());
    // Only the centre has to lie over the graph, so a page larger than the plot still passes.
    QVERIFY2(graph.contains(page->geometry().center()),
             qPrintable(QStringLiteral("page at %1,%2").arg(page->x()).arg(page->y())));
    // Compares screen positions: the point at the title bar's full height is its lower edge, and
    // the page may start there or below.
    QVERIFY(page->y() >= window->titleBar()->mapToGlobal(QPoint(0, window->titleBar()->height())).y());
    QVERIFY(!page->findChild<QToolButton *>(QStringLiteral("floatingPageCloseButton")));
    QCOMPARE(page->findChildren<QPushButton *>(QStringLiteral("pushpinCloseButton")).size(), 1);
    saveGrab(page, QStringLiteral("floating-marker-page"));
    QTest::keyClick(page, Qt::Key_Escape);
    QTRY_VERIFY(!page->isVisible());

    // A press in the window outside the page; a press on the page itself keeps it.
    first->showPage(first->markerPage());
    QTRY_VERIFY(page->isVisible());
    // Five pixels in from the lower left corner is still on the page, so this press must not count
    // as one outside.
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(5, page->height() - 5));
    QVERIFY(page->isVisible());
    QTest::mouseClick(window->menuContainer(), Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(!page->isVisible());

    // One page at a time, across plots.
    first->showPage(first->graphPage());
    QTRY_VERIFY(first->graphPage()->isVisible());
    // The first plot's page is left open on purpose: opening one on the second plot has to close
    // it without any other action.
    second->showPage(second->tracePage());
    QTRY_VERIFY(second->tracePage()->isVisible());
    QVERIFY(!first->graphPage()->isVisible());
    QCOMPARE(Graph::TabletGraphSettingsManager::openFloatingPage(), second->tracePage());
    QTest::keyClick(second->tracePage(), Qt::Key_Escape);
    QTRY_VERIFY(!second->tracePage()->isVisible());

    // The tool column's Settings still closes the page it opened: the press outside and its own
    // toggle do not cancel out.
    QTest::mouseClick(plots->context(1)->display, Qt::LeftButton, {},
                      plots->context(1)->display->axisRect()->rect().center());
    // The click in the middle of the second plot comes first because the button is expected to
    // open that plot's page.
    auto *settingsButton = window->findChild<QToolButton *>(QStringLiteral("settingsButton"));
    QVERIFY(settingsButton);
    QTRY_VERIFY(settingsButton->isEnabled());
    QTest::mouseClick(settingsButton, Qt::LeftButton);
    QTRY_VERIFY(second->graphPage()->isVisible());
    QTest::mouseClick(settingsButton, Qt::LeftButton);
    QTRY_VERIFY(!second->graphPage()->isVisible());
    // Lets queued events run once more. If the outside press closed the page and the button's
    // toggle then opened it again, the page would be back after this.
    QTest::qWait(0);
    QVERIFY(!second->graphPage()->isVisible());
    // A third press must open the page again, which shows that the button and the page still agree
    // on the state after the close.
    QTest::mouseClick(settingsButton, Qt::LeftButton);
    QTRY_VERIFY(second->graphPage()->isVisible());
    second->graphPage()->hide();

    // Menus of the side panel stay inside the window.
    QVERIFY(window->menuContainer()->showPage(6));
    auto *exportCsv = window->findChild<MenuButton *>(QStringLiteral("exportCSV"));
    QVERIFY(exportCsv);
    // Only the press is sent, because the menu is expected to be open before the button is
    // released.
    QTest::mousePress(exportCsv, Qt::LeftButton);
    QWidget *popup = exportCsv->popupWidget();
    QTRY_VERIFY(popup->isVisible());
    QVERIFY2(window->frameGeometry().contains(popup->frameGeometry()),
             qPrintable(QStringLiteral("menu %1,%2 %3x%4 in a window of %5x%6")
                            .arg(popup->x())
                            .arg(popup->y())
                            .arg(popup->width())
                            .arg(popup->height())
                            .arg(window->width())
                            .arg(window->height())));
    saveGrab(window.get(), QStringLiteral("data-export-menu"));
    // Closed by hand so that the open menu does not outlast the checks and meet the window's
    // destruction.
    popup->hide();
}

// Runs the same saves twice, first with an installation folder that can be written and then with
// one reported as read-only, and compares the folders proposed and used.
void WindowUseTest::filesGoWhereTheyCanBeWritten()
{
    QTemporaryDir install;
    QVERIFY(install.isValid());
    UserFolders::setInstallationRootOverride(install.path());
    // The overrides are static and would reach into the following tests, so the guard clears them
    // even when a check returns early. It is declared before the window and after the temporary
    // folder, so it runs once the window is gone and while the folder still exists.
    auto restore = qScopeGuard([] {
        UserFolders::setInstallationRootOverride(QString());
        UserFolders::setWriteCheckOverride({});
    });
    std::unique_ptr<MainWindow> window = connectedWindow();
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->configurator()->isConnected(), 30000);
    // Waits for data in all plots, so the exports and screenshots have something to show.
    for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
        RectPlotContext *plot = window->plotContextManager()->context(i);
        const int id = plot->traceManager->activeTraceId();
        QTRY_VERIFY_WITH_TIMEOUT(
            plot->traceManager->traceData(id) && !plot->traceManager->traceData(id)->x.isEmpty(), 30000);
    }
    QStringList notes;
    // Replaces the notifier outright, unlike the wrapper in the sweep test, so texts sent through
    // it are collected here and not shown.
    window->session()->notify = [&notes](const QString &text) { notes << text; };
    const QString data = QDir(install.path()).filePath(QStringLiteral("data"));

    // An installation that can be written: presets, exports and screenshots go beside bin/.
    Controls::SaveFileDlg::setScriptedPaths({QDir(data).filePath(QStringLiteral("p1.vnaz"))});
    window->onSaveSetupTriggered();
    QCOMPARE(Controls::SaveFileDlg::instance()->lastRequest().value(3), data);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QDir(data).filePath(QStringLiteral("p1.vnaz"))), 30000);
    const QString shot = window->captureScreenshot(false);
    QCOMPARE(QFileInfo(shot).absolutePath(), QDir(install.path()).filePath(QStringLiteral("images")));

    // A system installation: every kind goes to the user's data folder, and the notice says where.
    UserFolders::setWriteCheckOverride([](const QString &) { return false; });
    const QString userData = QDir(UserFolders::userDataRoot()).filePath(QStringLiteral("data"));
    Controls::SaveFileDlg::setScriptedPaths({QDir(userData).filePath(QStringLiteral("p2.vnaz"))});
    window->onSaveSetupTriggered();
    QCOMPARE(Controls::SaveFileDlg::instance()->lastRequest().value(3), userData);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QDir(userData).filePath(QStringLiteral("p2.vnaz"))), 30000);
    const QString csv = QDir(userData).filePath(QStringLiteral("trace.csv"));
    // The user's data folder is not temporary, so a file left there by an earlier run would
    // satisfy the wait for the export.
    QFile::remove(csv);
    Controls::SaveFileDlg::setScriptedPaths({csv});
    window->session()->dataExport()->exportActiveTraceCSV();
    // Cleaned first, so a doubled or trailing separator in the proposed path does not count as a
    // difference.
    QCOMPARE(QDir::cleanPath(Controls::SaveFileDlg::instance()->lastRequest().value(3)), userData);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(csv), 30000);
    QTRY_VERIFY(!notes.isEmpty());
    QCOMPARE(notes.last(), QStringLiteral("Saved trace.csv in %1").arg(QDir::toNativeSeparators(userData)));
    const QString userShot = window->captureScreenshot(false);
    QCOMPARE(QFileInfo(userShot).absolutePath(),
             QDir(UserFolders::userDataRoot()).filePath(QStringLiteral("images")));
    // This folder outlives the test, so what was written there is removed by hand; the temporary
    // installation folder removes itself.
    QFile::remove(userShot);
    QFile::remove(csv);
    QFile::remove(QDir(userData).filePath(QStringLiteral("p2.vnaz")));
}

// Four sessions follow one another on the same two files: one that is saved, a factory start, a
// restored start and a factory start with an edit. Each block destroys its window before the next
// begins, and the order matters because each reads what the one before left behind.
void WindowUseTest::startupKeepsTheLastSession()
{
    const QString current = currentStartupStatePath();
    const QString last = lastStartupStatePath();
    QVERIFY(!current.isEmpty() && !last.isEmpty());
    // With both files gone, what is read later must come from this run.
    QFile::remove(current);
    QFile::remove(last);
    // A missing or unreadable file gives an empty array, so a non-empty result also shows that the
    // file exists. Comparing whole contents reveals any rewrite that changed something.
    auto readAll = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto editStart = [](double hz) {
        IProperty *start = PropertyManager::instance()->getProperty(QStringLiteral("VNA_Start_Frequency"));
        start->setValue(hz);
        emit start->editingFinished();
    };
    // True when no save is waiting and the timer that would start one is stopped. Reading the file
    // earlier could catch it just before it is replaced.
    auto settled = [](MainWindow *w) {
        SessionStateController *state = w->session()->state();
        return !state->pendingStateSave() && !state->stateSaveTimer()->isActive();
    };

    // A first session, with the user's sweep, saved as the current state.
    {
        std::unique_ptr<MainWindow> window = connectedWindow();
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->configurator()->isConnected(), 30000);
        // Set up before the edit so that a quick save is not missed.
        QSignalSpy saved(window->session()->state(), &SessionStateController::stateSaved);
        editStart(1.3e9);
        QTRY_COMPARE_WITH_TIMEOUT(requestedProfile(window->configurator()).startFreq, 1.3e9, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty() && settled(window.get()), 30000);
    }
    // Read after the block, so anything written while the window was being destroyed is included.
    const QByteArray first = readAll(current);
    QVERIFY(!first.isEmpty());

    // Factory Settings (the default): the start leaves the last session alone and says so.
    {
        QStringList notes;
        std::unique_ptr<MainWindow> window = connectedWindow();
        QVERIFY(window);
        VnaAsyncConfigurator *configurator = window->configurator();
        QTRY_VERIFY_WITH_TIMEOUT(configurator->isConnected(), 30000);
        QVERIFY(window->session()->state()->keepsPreviousSession());
        QTRY_VERIFY_WITH_TIMEOUT(configurator->appliedConfig().mode == VnaAsyncConfigurator::Mode::FreqSweep,
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(window.get()), 30000);
        // The 1.3 GHz of the first session serves as its mark: a start with another value has not
        // restored it.
        QVERIFY(requestedProfile(configurator).startFreq != 1.3e9);
        QCOMPARE(readAll(current), first);
        QCOMPARE(
            Controls::NotificationMessage::instance()->lastMessage(),
            QStringLiteral("The last session is kept. Choose File > Start Settings > Latest Settings to open "
                           "it at the next start."));
        // Leaving saves nothing over it either.
        window->session()->state()->saveThenShutdown(true);
        QCOMPARE(readAll(current), first);
    }
    // Read once more with the window gone, since its destruction could also have written a state.
    QCOMPARE(readAll(current), first);

    // Latest Settings at the next start brings the last session back.
    qApp->setProperty("restoreDeviceSession", true);
    {
        // Setting an invalid QVariant removes the dynamic property. The guard is declared before
        // the window and so runs after its destruction, leaving the next block with a factory
        // start again.
        auto reset = qScopeGuard([] { qApp->setProperty("restoreDeviceSession", QVariant()); });
        std::unique_ptr<MainWindow> window = connectedWindow();
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->configurator()->isConnected(), 30000);
        QVERIFY(!window->session()->state()->keepsPreviousSession());
        QTRY_COMPARE_WITH_TIMEOUT(requestedProfile(window->configurator()).startFreq, 1.3e9, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(window.get()), 30000);
    }
    // Read afresh, because the restored session may have saved its own state; this content, and
    // not that of the first session, has to turn up as the previous one below.
    const QByteArray restored = readAll(current);
    QVERIFY(!restored.isEmpty());

    // A factory start where the user then changes something: the new state replaces the current
    // one and the previous session moves to last.vnaz.
    {
        std::unique_ptr<MainWindow> window = connectedWindow();
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->configurator()->isConnected(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(window.get()), 30000);
        QSignalSpy saved(window->session()->state(), &SessionStateController::stateSaved);
        editStart(1.7e9);
        QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty() && settled(window.get()), 30000);
        // The flag drops once the user's change has been saved, as there is now a session of its
        // own worth keeping.
        QVERIFY(!window->session()->state()->keepsPreviousSession());
    }
    // The previous session has to arrive in the other file byte for byte, while the current file
    // holds something new.
    QCOMPARE(readAll(last), restored);
    QVERIFY(readAll(current) != restored);
}

void WindowUseTest::latestSettingsChosenMidSessionKeepsThisSession_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("nothing else") << false;
    // The server dies and comes back: the state after the reconnect is the one kept.
    QTest::newRow("after a reconnect") << true;
}

// A factory start keeps the previous session; choosing Latest Settings during it means the
// next start finds this session as it ended, whatever else happened in it.
void WindowUseTest::latestSettingsChosenMidSessionKeepsThisSession()
{
    QFETCH(bool, reconnect);
    const QString current = currentStartupStatePath();
    QFile::remove(current);
    QFile::remove(lastStartupStatePath());
    // The start-up mode is stored outside the window and would change later starts, so it is set
    // back however the test ends. The same call below gives the test a known mode to begin with.
    auto resetMode = qScopeGuard([] { TitleBar::storeStartupMode(int(StartupMode::Default), QString()); });
    TitleBar::storeStartupMode(int(StartupMode::Default), QString());
    // Stricter than its namesake in the test above: a calibration save still running also counts
    // as unsettled.
    auto settled = [](MainWindow *w) {
        SessionStateController *state = w->session()->state();
        return !state->pendingStateSave() && !state->stateSaveTimer()->isActive() &&
               !state->calibrationSaveInFlight();
    };
    // Ends a session as leaving the program does and reports whether its state was saved and came
    // to rest, each within 30 seconds. The spy is checked before wait(), because wait() sees only
    // signals that arrive after it is called and would miss a save made at once.
    auto leave = [&settled](MainWindow *w) {
        QSignalSpy saved(w->session()->state(), &SessionStateController::stateSaved);
        w->session()->state()->saveThenShutdown(w->configurator()->isConnected());
        return (!saved.isEmpty() || saved.wait(30000)) && QTest::qWaitFor([&] { return settled(w); }, 30000);
    };

    // The session before, with a sweep of the user's.
    {
        std::unique_ptr<MainWindow> window = connectedWindow();
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->configurator()->isConnected(), 30000);
        IProperty *start = PropertyManager::instance()->getProperty(QStringLiteral("VNA_Start_Frequency"));
        start->setValue(1.3e9);
        emit start->editingFinished();
        QTRY_COMPARE_WITH_TIMEOUT(requestedProfile(window->configurator()).startFreq, 1.3e9, 30000);
        QVERIFY(leave(window.get()));
    }

    // A factory start; Latest Settings is chosen, the instrument perhaps reconnects, then exit.
    double ended = 0.0;
    {
        std::unique_ptr<MainWindow> window = connectedWindow();
        QVERIFY(window);
        VnaAsyncConfigurator *configurator = window->configurator();
        QTRY_VERIFY_WITH_TIMEOUT(configurator->appliedConfig().mode == VnaAsyncConfigurator::Mode::FreqSweep,
                                 30000);
        QVERIFY(window->session()->state()->keepsPreviousSession());
        // The list is indexed by the enum's value, so its order has to match StartupMode.
        // Triggering the action does what picking it in the menu would.
        QAction *latest = window->titleBar()->startupActions().at(int(StartupMode::Last));
        latest->trigger();
        QVERIFY(latest->isChecked());
        if (reconnect) {
            // Noted before the server is killed. Right after the kill isConnected() can still be
            // true for the old link; a higher generation shows that a new connection was made.
            const quint64 generation = configurator->currentConnectionGeneration();
            const qint64 pid = window->processManager()->serverPid();
            // The check for a positive number comes first because kill() with 0 or a negative
            // number signals whole process groups, the test's own included. SIGKILL cannot be
            // handled, so the server gets no chance to close the connection properly.
            QVERIFY(pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0);
            QTRY_VERIFY_WITH_TIMEOUT(
                configurator->isConnected() && configurator->currentConnectionGeneration() > generation &&
                    configurator->appliedConfig().mode == VnaAsyncConfigurator::Mode::FreqSweep,
                60000);
        }
        // Read after the possible reconnect, since the state at the very end is the one to be
        // kept. It must differ from 1.3 GHz, or the last block could not tell which of the two
        // sessions came back.
        ended = requestedProfile(configurator).startFreq;
        QVERIFY(ended != 1.3e9);
        QVERIFY(leave(window.get()));
    }

    // Latest Settings: this start brings back the session just closed.
    {
        std::unique_ptr<MainWindow> window = connectedWindow();
        QVERIFY(window);
        // No application property is set here: the mode stored by the menu action alone has to
        // make this start a restoring one.
        QVERIFY(!window->session()->state()->keepsPreviousSession());
        QTRY_VERIFY_WITH_TIMEOUT(
            window->configurator()->appliedConfig().mode == VnaAsyncConfigurator::Mode::FreqSweep, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(window.get()), 30000);
        QCOMPARE(requestedProfile(window->configurator()).startFreq, ended);
    }
}

// Test mode points QStandardPaths at separate locations, so settings and data found through it do
// not mix with the user's own. It is switched on before the tests run, as a window created earlier
// could already have used the normal paths.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    WindowUseTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowuse.moc"
