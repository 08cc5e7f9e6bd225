/*
 * Drives the on-screen keypad and the overlay that shows it inside a window. A pressed key goes to
 * the pad's receiver: an adapter edits or commits the number and reports the new text back to the
 * indicator, while a plain object just gets the key event. The tests find buttons by object name,
 * click them, and read the indicator, the adapter's value or the dialog result. The overlay is
 * tested first by itself, then through open() on a pad whose parent is a main window.
 */
#include "presentation/input/baseunitadapter.h"
#include "presentation/input/touchnumkeyboard.h"
#include "presentation/widgets/overlaycontainer.h"
#include "presentationtestsupport.h"

#include <QDoubleValidator>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using Controls::BaseUnitAdapter;
using Controls::OverlayContainer;
using Controls::TouchNumKeyboard;

namespace {

// A receiver that is no adapter: it takes each key press and sends nothing back, which shows what
// the pad does by itself.
class KeyRecorder : public QObject
{
public:
    QList<QPair<int, QString>> keys;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            keys.append(qMakePair(key->key(), key->text()));
            // Returning true marks the press as handled, so it goes no further.
            return true;
        }
        return QObject::event(event);
    }
};

// Used as the parent of an overlay. Qt passes a mouse or wheel event that a child ignores on to
// its parent, so whatever the overlay lets through is counted here.
class PressCounter : public QWidget
{
public:
    using QWidget::QWidget;
    int presses = 0;
    int releases = 0;
    int wheels = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent *) override { ++releases; }
    void wheelEvent(QWheelEvent *) override { ++wheels; }
};

// The name is the object name, not the label, so a button is still found when translation or
// paging changes its text.
QPushButton *button(TouchNumKeyboard &pad, const char *name)
{
    auto *b = pad.findChild<QPushButton *>(QLatin1String(name));
    Q_ASSERT(b);
    return b;
}

void click(TouchNumKeyboard &pad, const char *name)
{
    QTest::mouseClick(button(pad, name), Qt::LeftButton);
}

// The unit serves as both label and text. The receiver sees Return with the unit as its text,
// which is how it learns the unit while confirming.
TouchNumKeyboard::KeySpec unitKey(const QString &unit)
{
    return TouchNumKeyboard::KeySpec{Qt::Key_Return, unit, unit};
}

// A keypad with an adapter as receiver and child, wired as the editing widgets wire it.
struct AdapterPad
{
    // Declared before the adapter, which takes its address as parent and is deleted with it.
    TouchNumKeyboard pad;
    BaseUnitAdapter *adapter = new BaseUnitAdapter(&pad);
    AdapterPad()
    {
        pad.setReceiver(adapter);
        // The reported text, selection and cursor go straight into the indicator. Without this
        // connection the adapter's edits, such as a point or a sign, would not show.
        QObject::connect(adapter, &BaseUnitAdapter::specialKeyHandled, &pad,
                         &TouchNumKeyboard::setIndicatorText);
    }
};

} // namespace

class KeypadTest : public QObject
{
    Q_OBJECT
private slots:
    void keysTypeThroughAdapter();
    void keysReachIndicatorWhateverHasFocus();
    void typedUnitLetterReplacesTheShownUnit_data();
    void typedUnitLetterReplacesTheShownUnit();
    void confirmClampsAndCloses();
    void refusedEntryKeepsKeypadOpen();
    void execReturnsResult();
    void plainReceiverGetsEveryKey();
    void escClosesWithAnOutsideAdapter();
    void shortcutColumn();
    void shortcutPaging();
    void indicatorHasNoContextMenu();

    void overlayBesideAnchor_data();
    void overlayBesideAnchor();
    void overlayPlacesAndRejectsOutside();
    void overlaySwallowsOutsideInput();
    void keypadReusesOverlayAndConfirmsOutside();
    void dragByTitle();
    void newMainWindowGetsNewOverlay();
    void titleWidgetArrangement();
};

void KeypadTest::keysTypeThroughAdapter()
{
    AdapterPad p;
    p.pad.show();
    click(p.pad, "btn7");
    click(p.pad, "btnP");
    click(p.pad, "btn5");
    QCOMPARE(p.pad.indicatorText(), QStringLiteral("7.5"));
    QCOMPARE(p.adapter->property("inputText").toString(), QStringLiteral("7.5"));
    // The number already has a point, so a second one changes nothing.
    click(p.pad, "btnP");
    QCOMPARE(p.pad.indicatorText(), QStringLiteral("7.5"));
    click(p.pad, "btnBack");
    QCOMPARE(p.pad.indicatorText(), QStringLiteral("7."));
    // Toggles the sign and leaves the unfinished "7." otherwise as it is.
    click(p.pad, "btnC");
    QCOMPARE(p.pad.indicatorText(), QStringLiteral("-7."));
    PresentationTest::saveGrab(&p.pad, QStringLiteral("keypad"));
}

void KeypadTest::keysReachIndicatorWhateverHasFocus()
{
    QLineEdit elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    elsewhere.setFocus();
    AdapterPad p;
    p.pad.show();
    // Asked for again because showing the pad may have taken the focus away.
    elsewhere.setFocus();
    click(p.pad, "btn4");
    click(p.pad, "btn2");
    QCOMPARE(p.pad.indicatorText(), QStringLiteral("42"));
    QVERIFY(elsewhere.text().isEmpty());
}

void KeypadTest::typedUnitLetterReplacesTheShownUnit_data()
{
    QTest::addColumn<QString>("indicator");
    QTest::addColumn<int>("cursor"); // -1: the shown number selected, as the keypad opens
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    const QString ghz = QStringLiteral("6 GHz");
    QTest::newRow("unit letter") << ghz << -1 << "2.7G"
                                 << "2.7G";
    QTest::newRow("lower case") << ghz << -1 << "15m"
                                << "15m";
    // An e after a digit begins an exponent, so this letter must not count as a unit.
    QTest::newRow("exponent keeps the unit") << ghz << -1 << "1e3"
                                             << "1e3 GHz";
    QTest::newRow("digits keep the unit") << ghz << -1 << "42"
                                          << "42 GHz";
    // Only a letter right after the number, in front of the unit the adapter shows, replaces it.
    QTest::newRow("letter before the number") << ghz << 0 << "M"
                                              << "M6 GHz";
    // The adapter's text is "6 GHz" in each row, so the MHz shown here is not its unit and stays
    // behind the typed k.
    QTest::newRow("letter in front of another unit") << QStringLiteral("6 MHz") << 1 << "k"
                                                     << "6k MHz";
}

// The shown number is selected when the keypad opens: typed digits replace it, and a unit letter
// typed after them replaces the unit shown behind, so "2.7G" reads as typed.
void KeypadTest::typedUnitLetterReplacesTheShownUnit()
{
    QFETCH(QString, indicator);
    QFETCH(int, cursor);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    AdapterPad p;
    p.adapter->setInputText(QStringLiteral("6 GHz"));
    p.pad.show();
    // The values 0, 1, 1 select the single digit 6. In the other branch -1 and 0 select nothing,
    // and the cursor goes where the row puts it.
    if (cursor < 0)
        p.pad.setIndicatorText(indicator, 0, 1, 1);
    else
        p.pad.setIndicatorText(indicator, -1, 0, cursor);
    auto *entry = p.pad.findChild<QLineEdit *>(QStringLiteral("edit"));
    // Typed into the edit itself, since the pad has no letter keys for this. For "2.7G" the 2
    // replaces the selected 6, the text grows to "2.7 GHz", and the G then removes the unit behind
    // it.
    QTest::keyClicks(entry, typed);
    QCOMPARE(p.pad.indicatorText(), shown);
}

void KeypadTest::confirmClampsAndCloses()
{
    AdapterPad p;
    QDoubleValidator validator(0, 10, 3);
    p.adapter->setValidator(&validator);
    QSignalSpy finished(p.adapter, &BaseUnitAdapter::editingFinished);
    p.pad.open();
    QVERIFY(p.pad.isVisible());
    click(p.pad, "btn1");
    click(p.pad, "btn2");
    click(p.pad, "btnOk");
    QCOMPARE(finished.count(), 1);
    // The typed 12 is above the validator's top of 10. It is clamped rather than refused, so the
    // pad closes as after a normal confirmation.
    QCOMPARE(finished.at(0).at(0).toDouble(), 10.0);
    QVERIFY(!p.pad.isVisible());
    QCOMPARE(p.pad.result(), int(QDialog::Accepted));
}

void KeypadTest::refusedEntryKeepsKeypadOpen()
{
    AdapterPad p;
    p.adapter->setRealValue(3);
    QSignalSpy finished(p.adapter, &BaseUnitAdapter::editingFinished);
    p.pad.open();
    // Put into the indicator directly, as the number buttons could not produce letters.
    p.pad.setIndicatorText(QStringLiteral("abc"));
    click(p.pad, "btnOk");
    QCOMPARE(finished.count(), 0);
    QCOMPARE(p.adapter->getRealValue(), 3.0);
    QVERIFY(p.pad.isVisible());
    QVERIFY(!p.pad.errorText().isEmpty());
    // The refused text gives way to the stored value, so the user goes on from a valid number.
    QCOMPARE(p.pad.indicatorText(), QStringLiteral("3"));
    PresentationTest::saveGrab(&p.pad, QStringLiteral("keypad-refused"));
    // The error goes once the entry is edited.
    click(p.pad, "btn1");
    QVERIFY(p.pad.errorText().isEmpty());
}

void KeypadTest::execReturnsResult()
{
    AdapterPad p;
    p.adapter->setRealValue(2);
    // exec() blocks in its own event loop, so the click has to be queued beforehand; the zero
    // timer fires once that loop runs.
    QTimer::singleShot(0, &p.pad, [&p] {
        p.pad.setIndicatorText(QStringLiteral("8"));
        click(p.pad, "btnOk");
    });
    QCOMPARE(p.pad.exec(), int(QDialog::Accepted));
    QCOMPARE(p.adapter->getRealValue(), 8.0);
    // The same pad is run a second time. Esc ends it with Rejected and leaves the 8 from the first
    // run in place.
    QTimer::singleShot(0, &p.pad, [&p] { click(p.pad, "btnEsc"); });
    QCOMPARE(p.pad.exec(), int(QDialog::Rejected));
    QCOMPARE(p.adapter->getRealValue(), 8.0);
}

// The window's adapters belong to the button that opened the keypad, not to the keypad: Esc
// still closes the entry, unless the adapter's policy is to restore the text only.
void KeypadTest::escClosesWithAnOutsideAdapter()
{
    QWidget owner;
    TouchNumKeyboard pad;
    // With owner as the parent, the adapter has no pad among its ancestors, so closing cannot
    // depend on finding the dialog that way.
    auto *adapter = new BaseUnitAdapter(&owner);
    pad.setReceiver(adapter);
    adapter->setRealValue(3);
    pad.show();
    QVERIFY(pad.isVisible());
    click(pad, "btnEsc");
    QVERIFY(!pad.isVisible());
    QCOMPARE(pad.result(), int(QDialog::Rejected));
    // With this policy the same key leaves the pad open.
    adapter->setEscKeyPolicy(BaseUnitAdapter::EscRestoreInput);
    pad.show();
    click(pad, "btnEsc");
    QVERIFY(pad.isVisible());
}

void KeypadTest::plainReceiverGetsEveryKey()
{
    TouchNumKeyboard pad;
    KeyRecorder recorder;
    pad.setReceiver(&recorder);
    pad.show();
    click(pad, "btn3");
    click(pad, "btnBack");
    click(pad, "btnOk");
    QCOMPARE(recorder.keys.size(), 3);
    QCOMPARE(recorder.keys.at(0), qMakePair(int(Qt::Key_3), QStringLiteral("3")));
    QCOMPARE(recorder.keys.at(1).first, int(Qt::Key_Backspace));
    // The confirm button sends a newline as its text, where a unit key sends its unit.
    QCOMPARE(recorder.keys.at(2), qMakePair(int(Qt::Key_Return), QStringLiteral("\n")));
    // The pad does not write typed keys into its indicator itself; that is left to the receiver,
    // and this one reports nothing.
    QVERIFY(pad.indicatorText().isEmpty());

    // Without a receiver presses are swallowed.
    pad.setReceiver(nullptr);
    click(pad, "btn3");
    QVERIFY(pad.indicatorText().isEmpty());
}

void KeypadTest::shortcutColumn()
{
    TouchNumKeyboard pad;
    KeyRecorder recorder;
    pad.setReceiver(&recorder);
    pad.show();

    // Three units leave room for the confirm button below them, which then shows an icon in place
    // of its label.
    QVERIFY(pad.setShortcutKeys({unitKey("Hz"), unitKey("kHz"), unitKey("MHz")}));
    QVERIFY(button(pad, "btnUnit1")->isVisible());
    QCOMPARE(button(pad, "btnUnit2")->text(), QStringLiteral("kHz"));
    QVERIFY(button(pad, "btnUnit3")->isVisible());
    QVERIFY(!button(pad, "btnUnit4")->isVisible());
    QVERIFY(button(pad, "btnOk")->isVisible());
    QVERIFY(!button(pad, "btnOk")->icon().isNull());
    QCOMPARE(button(pad, "btnOk")->iconSize(), QSize(25, 25));
    click(pad, "btnUnit2");
    QCOMPARE(recorder.keys.last(), qMakePair(int(Qt::Key_Return), QStringLiteral("kHz")));
    QCOMPARE(pad.shortcutKeys().size(), 3);

    // Four units take up all the unit slots and the confirm button is hidden. Confirming stays
    // possible because each unit key sends Return.
    QVERIFY(pad.setShortcutKeys({unitKey("a"), unitKey("b"), unitKey("c"), unitKey("d")}));
    QVERIFY(!button(pad, "btnOk")->isVisible());
    QVERIFY(button(pad, "btnUnit4")->isVisible());

    // With no units the confirm button takes over the column: it gets its text label back, loses
    // the icon and spans seven rows.
    QVERIFY(pad.setShortcutKeys({}));
    QVERIFY(button(pad, "btnOk")->isVisible());
    QCOMPARE(button(pad, "btnOk")->text(), TouchNumKeyboard::tr("Confirm"));
    QVERIFY(button(pad, "btnOk")->icon().isNull());
    auto *column = pad.findChild<QGridLayout *>(QStringLiteral("gridLayout_2"));
    int row, col, rowSpan, colSpan;
    // getItemPosition writes to all four variables, though only the row span is checked.
    column->getItemPosition(column->indexOf(button(pad, "btnOk")), &row, &col, &rowSpan, &colSpan);
    QCOMPARE(rowSpan, 7);
    for (const char *name : {"btnUnit1", "btnUnit2", "btnUnit3", "btnUnit4"})
        QVERIFY(!button(pad, name)->isVisible());
    PresentationTest::saveGrab(&pad, QStringLiteral("keypad-confirm-only"));
}

void KeypadTest::shortcutPaging()
{
    TouchNumKeyboard pad;
    pad.show();
    QList<TouchNumKeyboard::KeySpec> five;
    for (const char *unit : {"ps", "ns", "us", "ms", "s"})
        five << unitKey(QLatin1String(unit));
    // Five keys do not fit into four slots, so the fourth turns into the paging key and a page
    // holds three: ps, ns, us, then ms, s.
    QVERIFY(pad.setShortcutKeys(five));
    QCOMPARE(button(pad, "btnUnit1")->text(), QStringLiteral("ps"));
    QCOMPARE(button(pad, "btnUnit3")->text(), QStringLiteral("us"));
    QCOMPARE(button(pad, "btnUnit4")->text(), TouchNumKeyboard::tr("More"));
    QVERIFY(!button(pad, "btnOk")->isVisible());
    click(pad, "btnUnit4");
    QCOMPARE(button(pad, "btnUnit1")->text(), QStringLiteral("ms"));
    QCOMPARE(button(pad, "btnUnit2")->text(), QStringLiteral("s"));
    QVERIFY(!button(pad, "btnUnit3")->isVisible());
    // shortcutKeys() returns the page on show, here ms and s, not all five keys.
    QCOMPARE(pad.shortcutKeys().size(), 2);
    // From the last page the paging key goes back to the first.
    click(pad, "btnUnit4");
    QCOMPARE(button(pad, "btnUnit1")->text(), QStringLiteral("ps"));

    QList<TouchNumKeyboard::KeySpec> seven = five;
    seven << unitKey("ks") << unitKey("Ms");
    // Two pages of three hold six keys, so seven give false. The call still takes effect: the
    // second page now reads ms, s, ks.
    QVERIFY(!pad.setShortcutKeys(seven));
    click(pad, "btnUnit4");
    QCOMPARE(button(pad, "btnUnit3")->text(), QStringLiteral("ks"));
    QVERIFY(button(pad, "btnUnit3")->isVisible());
}

void KeypadTest::indicatorHasNoContextMenu()
{
    TouchNumKeyboard pad;
    pad.show();
    auto *edit = pad.findChild<QLineEdit *>(QStringLiteral("edit"));
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(2, 2));
    // A new event starts out accepted, so the flag is cleared to make it mean something
    // afterwards.
    menu.setAccepted(false);
    // Either result shows that the edit consumed the event; otherwise it would be offered to the
    // parent widgets.
    QVERIFY(QCoreApplication::sendEvent(edit, &menu) || menu.isAccepted());
    QVERIFY(QApplication::activePopupWidget() == nullptr);
}

void KeypadTest::overlayBesideAnchor_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QRect>("container");
    QTest::addColumn<QSize>("dialog");
    QTest::addColumn<QPoint>("expected");
    // The dialog's right edge meets the anchor's left edge, 600 - 300 = 300, and their tops are
    // level at 50.
    QTest::newRow("left of anchor") << QRect(600, 50, 100, 30) << QRect(0, 0, 800, 600) << QSize(300, 200)
                                    << QPoint(300, 50);
    // 100 - 300 would be -200, so x is held at 0 and the dialog covers the anchor.
    QTest::newRow("pushed to left edge")
        << QRect(100, 50, 100, 30) << QRect(0, 0, 800, 600) << QSize(300, 200) << QPoint(0, 50);
    // From y = 500 the dialog would end at 700, below the container's 600, so it moves up to 600 -
    // 200 = 400.
    QTest::newRow("moved up to fit") << QRect(600, 500, 100, 30) << QRect(0, 0, 800, 600) << QSize(300, 200)
                                     << QPoint(300, 400);
    // 150 - 200 would be -50. The top edge wins: y is 0 and the lowest 50 pixels stick out.
    QTest::newRow("taller than container")
        << QRect(600, 500, 100, 30) << QRect(0, 0, 800, 150) << QSize(300, 200) << QPoint(300, 0);
}

void KeypadTest::overlayBesideAnchor()
{
    QFETCH(QRect, anchor);
    QFETCH(QRect, container);
    QFETCH(QSize, dialog);
    QFETCH(QPoint, expected);
    // The position comes from a static function of three values, so the rows need no window on
    // screen.
    QCOMPARE(OverlayContainer::besideAnchorPosition(anchor, container, dialog), expected);
}

void KeypadTest::overlayPlacesAndRejectsOutside()
{
    QWidget host;
    host.resize(800, 600);
    auto *anchor = new QWidget(&host);
    anchor->setGeometry(600, 40, 120, 30);
    host.show();
    auto *overlay = new OverlayContainer(&host);
    QCOMPARE(overlay->geometry(), host.rect());
    auto *dialog = new QDialog(&host);
    // As a plain widget the dialog is embedded in its parent, and pos() is relative to that parent
    // instead of the screen.
    dialog->setWindowFlags(Qt::Widget);
    dialog->setFixedSize(300, 200);
    QSignalSpy outside(overlay, &OverlayContainer::outsideClicked);
    QSignalSpy rejected(dialog, &QDialog::rejected);
    overlay->showWithDialog(dialog, OverlayContainer::RejectDialog, true, OverlayContainer::BesideAnchor,
                            anchor);
    // The overlay takes the dialog over as its child, which keeps it above the covered area and in
    // the overlay's coordinates.
    QCOMPARE(dialog->parentWidget(), overlay);
    QCOMPARE(dialog->pos(), QPoint(300, 40));
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->activeDialog(), dialog);
    PresentationTest::saveGrab(&host, QStringLiteral("overlay-dimmed"));

    // Resizing the host follows with the overlay and places the dialog again.
    anchor->move(400, 40);
    host.resize(700, 500);
    QCOMPARE(overlay->geometry(), QRect(0, 0, 700, 500));
    QCOMPARE(dialog->pos(), QPoint(100, 40));

    // The dialog now covers x from 100 to 399 and y from 40 to 239, so (10, 10) is outside it.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(outside.count(), 1);
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!overlay->isVisible());
    // A closed dialog is let go, so a later caller does not take it for the active one.
    QCOMPARE(overlay->activeDialog(), nullptr);
}

void KeypadTest::overlaySwallowsOutsideInput()
{
    PressCounter host;
    host.resize(400, 300);
    host.show();
    auto *overlay = new OverlayContainer(&host);
    auto *dialog = new QDialog(&host);
    dialog->setWindowFlags(Qt::Widget);
    dialog->setFixedSize(100, 80);
    QSignalSpy outside(overlay, &OverlayContainer::outsideClicked);
    QSignalSpy finished(dialog, &QDialog::finished);
    // With the defaults the dialog is centred and a press outside is reported but closes nothing.
    overlay->showWithDialog(dialog);
    // QRect::center() rounds down: a 100 by 80 dialog centred in 400 by 300 gives (199, 149), a
    // distance of 2, so a small tolerance is needed.
    QVERIFY((dialog->geometry().center() - QPoint(200, 150)).manhattanLength() <= 4);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
    // Built by hand as one wheel notch upwards over the same outside point.
    QWheelEvent wheel(QPointF(5, 5), QPointF(overlay->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(overlay, &wheel);
    QCOMPARE(outside.count(), 1);
    QCOMPARE(finished.count(), 0);
    QVERIFY(dialog->isVisible());
    QCOMPARE(host.presses, 0);
    QCOMPARE(host.releases, 0);
    QCOMPARE(host.wheels, 0);
    const bool dim = overlay->dimEnabled();
    overlay->setDimEnabled(dim);
    // Setting the state the overlay already has must not give it a style sheet, which the dialog
    // inside would inherit.
    QCOMPARE(overlay->styleSheet(), QString());
}

void KeypadTest::keypadReusesOverlayAndConfirmsOutside()
{
    QMainWindow window;
    window.resize(900, 600);
    auto *field = new QLineEdit(&window);
    window.setCentralWidget(new QWidget);
    field->setGeometry(700, 100, 150, 30);
    window.show();
    // Global positions are compared below, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *pad = new TouchNumKeyboard(&window);
    auto *adapter = new BaseUnitAdapter(pad);
    adapter->setRealValue(1);
    pad->setReceiver(adapter);
    pad->setPopupAnchorWidget(field);
    pad->setPressOutsidePolicy(TouchNumKeyboard::PressOutsideConfirms);
    QSignalSpy finished(adapter, &BaseUnitAdapter::editingFinished);

    pad->open();
    QVERIFY(pad->isVisible());
    const QList<OverlayContainer *> overlays = window.findChildren<OverlayContainer *>();
    // The overlay was not created by the test: open() put one into the main window.
    QCOMPARE(overlays.size(), 1);
    OverlayContainer *overlay = overlays.first();
    QCOMPARE(overlay->activeDialog(), pad);
    // Beside the anchor: right edge on the field's left edge, tops level.
    const QPoint fieldGlobal = field->mapToGlobal(QPoint(0, 0));
    // QRect::right() is left + width - 1, hence the added 1.
    QCOMPARE(pad->frameGeometry().right() + 1, fieldGlobal.x());
    QCOMPARE(pad->geometry().top(), fieldGlobal.y());

    pad->setIndicatorText(QStringLiteral("6"));
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 500));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(adapter->getRealValue(), 6.0);
    // Closing may come after the click has returned, so this waits, while the committed value is
    // already there.
    QTRY_VERIFY(!pad->isVisible());

    pad->open();
    // The second open() finds the first overlay again instead of stacking another on it.
    QCOMPARE(window.findChildren<OverlayContainer *>().size(), 1);
    // Changed while the pad is open: the policy is read when the press comes, not when the pad is
    // shown.
    pad->setPressOutsidePolicy(TouchNumKeyboard::PressOutsideIgnored);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 500));
    QVERIFY(pad->isVisible());
    QCOMPARE(finished.count(), 1);
    pad->setPressOutsidePolicy(TouchNumKeyboard::PressOutsideCancels);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 500));
    QTRY_VERIFY(!pad->isVisible());
    QCOMPARE(pad->result(), int(QDialog::Rejected));
    // Neither the ignored nor the cancelling press committed anything, so the count is still the
    // one from the confirmation.
    QCOMPARE(finished.count(), 1);
}

void KeypadTest::newMainWindowGetsNewOverlay()
{
    QMainWindow first;
    QMainWindow second;
    first.resize(600, 400);
    second.resize(600, 400);
    first.show();
    second.show();
    auto *pad = new TouchNumKeyboard(&first);
    pad->open();
    QCOMPARE(first.findChildren<OverlayContainer *>().size(), 1);
    // Closed before it changes windows, so the first overlay is no longer showing it.
    pad->reject();
    // setParent() with the parent alone resets the window flags, so the current ones are passed
    // along.
    pad->setParent(&second, pad->windowFlags());
    pad->open();
    QCOMPARE(second.findChildren<OverlayContainer *>().size(), 1);
    QCOMPARE(second.findChildren<OverlayContainer *>().first()->activeDialog(), pad);
    pad->reject();
    // Deleted while both windows still exist, which also takes it off its parent's list of
    // children.
    delete pad;
}

void KeypadTest::dragByTitle()
{
    QWidget host;
    host.resize(1000, 800);
    host.show();
    TouchNumKeyboard pad(&host);
    // Embedded in the host, the pad has no window frame; its own label shows the title and serves
    // as the drag handle.
    pad.setWindowFlags(Qt::Widget);
    pad.setWindowTitle(QStringLiteral("Span"));
    pad.show();
    pad.move(100, 100);
    auto *label = pad.findChild<QLabel *>(QStringLiteral("nameLabel"));
    QCOMPARE(label->text(), QStringLiteral("Span"));
    const QPoint start = label->rect().center();
    QTest::mousePress(label, Qt::LeftButton, {}, start);
    // Built by hand to set the global position and the held button: a move changes no button, so
    // the first button argument is none and the held set has the left one.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(100, 50)),
                     QPointF(label->mapToGlobal(start + QPoint(100, 50))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(label, &move);
    QTest::mouseRelease(label, Qt::LeftButton, {}, start + QPoint(100, 50));
    // The pad moves by the mouse's distance from the press: 100 + 100 = 200 and 100 + 50 = 150.
    QCOMPARE(pad.pos(), QPoint(200, 150));

    // Clamped into the parent.
    QTest::mousePress(label, Qt::LeftButton, {}, start);
    // The local position is the same as at the press and just the global one is 5000 further
    // right, so the drag has to follow global coordinates.
    QMouseEvent far(QEvent::MouseMove, QPointF(start), QPointF(label->mapToGlobal(start) + QPoint(5000, 0)),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(label, &far);
    QTest::mouseRelease(label, Qt::LeftButton, {}, start);
    // The pad stops with its right edge on the host's last column, 999.
    QCOMPARE(pad.geometry().right(), host.rect().right());
}

void KeypadTest::titleWidgetArrangement()
{
    TouchNumKeyboard pad;
    auto *grid = pad.findChild<QGridLayout *>(QStringLiteral("titleGridLayout"));
    auto *label = pad.findChild<QLabel *>(QStringLiteral("nameLabel"));
    // Returns the first column as x and the column span as y; the QPoint is just a pair that
    // QCOMPARE can print.
    const auto cell = [grid](QWidget *w) {
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(grid->indexOf(w), &row, &column, &rowSpan, &columnSpan);
        return QPoint(column, columnSpan);
    };
    auto *extra = new QPushButton(QStringLiteral("x"));
    pad.setTitleWidget(extra, Qt::AlignRight);
    QCOMPARE(pad.titleWidget(), extra);
    QCOMPARE(cell(label), QPoint(0, 1));
    // A widget on the right goes to column 2 and leaves the label at the left.
    QCOMPARE(cell(extra), QPoint(2, 1));
    pad.setWindowTitleAlignment(Qt::AlignCenter);
    // Centred, the label spans columns 0 and 1, up to the extra widget.
    QCOMPARE(cell(label), QPoint(0, 2));
    QVERIFY(label->alignment() & Qt::AlignHCenter);
    // Setting the same widget again moves it: it takes column 0 and the label spans columns 1 and
    // 2.
    pad.setTitleWidget(extra, Qt::AlignLeft);
    QCOMPARE(cell(extra), QPoint(0, 1));
    QCOMPARE(cell(label), QPoint(1, 2));

    // A press on the title widget's button starts no drag.
    pad.show();
    const QPoint before = pad.pos();
    QSignalSpy clicked(extra, &QPushButton::clicked);
    QTest::mouseClick(extra, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(pad.pos(), before);

    // Null hands the old widget back: hidden, without a parent and no longer deleted by the pad,
    // so the caller has to delete it, as happens at the end.
    pad.setTitleWidget(nullptr);
    QCOMPARE(pad.titleWidget(), nullptr);
    QCOMPARE(extra->parentWidget(), nullptr);
    QVERIFY(extra->isHidden());
    delete extra;
}

PRESENTATION_TEST(KeypadTest)
#include "tst_keypad.moc"
