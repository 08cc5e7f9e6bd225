/*
 * Drives the numeric entry field, the keypad it shares and the screen lock with simulated key,
 * mouse and focus events. The entry tests wrap an adapter in an EntryFixture; focus on the inner
 * editor hands the pad over to that field, and the adapter answers key presses through its signals
 * and its inputText property. Focus needs an active window, so these tests wait for activation
 * before they move it. The lock tests build their own window and host, then check where the lock
 * sits and which presses get past it.
 */
#include "presentation/input/baseunitadapter.h"
#include "presentation/input/editabletitlewidget.h"
#include "presentation/input/touchnumkeyboard.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/lockwidget.h"
#include "presentationtestsupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSequentialAnimationGroup>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using Controls::BaseUnitAdapter;
using Controls::EditableWidget;
using Controls::TouchNumKeyboard;

namespace {

// Its own unit list is what puts two shortcut keys on the pad in focusSelectsDigits, where no
// dummy units are set.
class FrequencyAdapter : public BaseUnitAdapter
{
public:
    using BaseUnitAdapter::BaseUnitAdapter;
    QStringList availableUnits() override { return {QStringLiteral("Hz"), QStringLiteral("kHz")}; }
};

// Counts presses that reach the handler separately from clicked, so a press stopped before the
// button can be told from one that arrived without completing a click.
class ClickCounter : public QPushButton
{
public:
    using QPushButton::QPushButton;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        // Without the base handler the button would not go down, and the release would emit no
        // clicked.
        QPushButton::mousePressEvent(event);
    }
};

// The window owns the pad, the spare line edit and the entry as children. The adapter is not
// owned: each test declares it before the fixture, so it is destroyed after the widgets that use
// it.
struct EntryFixture
{
    // Has to stay the first member, because the initialisers of pad and other take its address and
    // members are initialised in declaration order.
    QWidget window;
    TouchNumKeyboard *pad = new TouchNumKeyboard(&window);
    QLineEdit *other = new QLineEdit(&window);
    EditableWidget *entry;
    QLineEdit *editor;

    explicit EntryFixture(BaseUnitAdapter *adapter)
    {
        entry = new EditableWidget(pad, adapter, &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(entry);
        layout->addWidget(other);
        // Looked up by object name: if the widget's inner edit is renamed, this is null and the
        // tests using editor break.
        editor = entry->findChild<QLineEdit *>(QStringLiteral("stepEdit"));
        window.show();
        QApplication::setActiveWindow(&window);
    }
};

// Processes events between checks, so work queued by the focus change can run too. Returns false
// after five seconds instead of hanging.
bool focusAndWait(QWidget *widget)
{
    widget->setFocus(Qt::OtherFocusReason);
    return QTest::qWaitFor([widget] { return widget->hasFocus(); }, 5000);
}

} // namespace

class EntryTest : public QObject
{
    Q_OBJECT
private slots:
    void dummyUnitsBecomeShortcutKeys();
    void focusSelectsDigits();
    void keysSplitBetweenEditorAndAdapter();
    void leavingCommitsOnce();
    void keypadTypesIntoTheFocusedField();
    void borderUsesThemeColour();

    void lockSitsAtHostEdge();
    void lockedSwallowsPressesElsewhere();
};

void EntryTest::dummyUnitsBecomeShortcutKeys()
{
    BaseUnitAdapter adapter;
    EntryFixture f(&adapter);
    f.entry->setDummyDisplayUnits({QStringLiteral("Hz"), QStringLiteral("kHz")});
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QVERIFY(focusAndWait(f.editor));
    const QList<TouchNumKeyboard::KeySpec> keys = f.pad->shortcutKeys();
    // A failed QCOMPARE leaves the test, so at(0) and at(1) are not reached on a shorter list.
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys.at(0).label, QStringLiteral("Hz"));
    QCOMPARE(keys.at(1).text, QStringLiteral("kHz"));
    // A unit key carries Return as its key code, so one press both names the unit and confirms.
    QCOMPARE(keys.at(1).key, int(Qt::Key_Return));
    QCOMPARE(f.pad->receiver(), &adapter);
    QCOMPARE(f.pad->focusProxy(), f.editor);
}

void EntryTest::focusSelectsDigits()
{
    FrequencyAdapter adapter;
    adapter.setInputText(QStringLiteral("-12.5kHz"));
    EntryFixture f(&adapter);
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QVERIFY(focusAndWait(f.editor));
    QTRY_COMPARE(f.editor->text(), QStringLiteral("-12.5kHz"));
    // In "-12.5kHz" the minus is at 0, so the selection starts at 1, covers four characters and
    // ends at 5. Typing then replaces the number but keeps the sign and the unit.
    QCOMPARE(f.editor->selectionStart(), 1);
    QCOMPARE(f.editor->selectedText(), QStringLiteral("12.5"));
    QCOMPARE(f.editor->cursorPosition(), 5);
    QCOMPARE(f.pad->shortcutKeys().size(), 2);
    PresentationTest::saveGrab(f.entry, QStringLiteral("editable-widget"));
}

void EntryTest::keysSplitBetweenEditorAndAdapter()
{
    BaseUnitAdapter adapter;
    EntryFixture f(&adapter);
    QSignalSpy special(&adapter, &BaseUnitAdapter::specialKeyHandled);
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QVERIFY(focusAndWait(f.editor));
    // Gaining the focus alone makes the adapter report once. Waiting for that report keeps it from
    // landing on top of the typed text.
    QTRY_COMPARE(special.count(), 1);
    f.editor->clear();
    QTest::keyClick(f.editor, Qt::Key_4, Qt::NoModifier);
    QCOMPARE(f.editor->text(), QStringLiteral("4"));
    QCOMPARE(adapter.property("inputText").toString(), QStringLiteral("4"));
    QTest::keyClick(f.editor, Qt::Key_Period, Qt::NoModifier);
    // One report came from the focus and one from the period; the digit 4 went in through the
    // editor and added none.
    QCOMPARE(special.count(), 2);
    QCOMPARE(f.editor->text(), QStringLiteral("4."));
    QSignalSpy finished(&adapter, &BaseUnitAdapter::editingFinished);
    QTest::keyClick(f.editor, Qt::Key_5, Qt::NoModifier);
    QTest::keyClick(f.editor, Qt::Key_Return, Qt::NoModifier);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toDouble(), 4.5);
    // Esc also goes to the adapter, which restores its text.
    f.editor->setText(QStringLiteral("99"));
    QTest::keyClick(f.editor, Qt::Key_Escape, Qt::NoModifier);
    QCOMPARE(f.editor->text(), QStringLiteral("4.5"));
}

void EntryTest::leavingCommitsOnce()
{
    BaseUnitAdapter adapter;
    adapter.setRealValue(1);
    EntryFixture f(&adapter);
    QSignalSpy finished(&adapter, &BaseUnitAdapter::editingFinished);
    QSignalSpy focusedOut(f.entry, &EditableWidget::focusedOut);
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QVERIFY(focusAndWait(f.editor));
    // The stored value has to be shown first, or it could arrive late and overwrite the 7.
    QTRY_VERIFY(!f.editor->text().isEmpty());
    f.editor->setText(QStringLiteral("7"));
    QVERIFY(focusAndWait(f.other));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toDouble(), 7.0);
    QCOMPARE(focusedOut.count(), 1);
    // On leaving, the pad's proxy goes back to its own edit.
    QCOMPARE(f.pad->focusProxy(), f.pad->findChild<QLineEdit *>(QStringLiteral("edit")));

    // Committed by Return first: leaving does not commit again.
    QVERIFY(focusAndWait(f.editor));
    QTRY_VERIFY(!f.editor->text().isEmpty());
    QTest::keyClick(f.editor, Qt::Key_Return, Qt::NoModifier);
    // The text is still the stored 7, and Return reports an unchanged value too.
    QCOMPARE(finished.count(), 2);
    QVERIFY(focusAndWait(f.other));
    QCOMPARE(finished.count(), 2);
}

// The step field took the keypad over: its keys land in the field that has the focus.
void EntryTest::keypadTypesIntoTheFocusedField()
{
    BaseUnitAdapter adapter;
    EntryFixture f(&adapter);
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QVERIFY(focusAndWait(f.editor));
    QTRY_COMPARE(f.pad->focusProxy(), static_cast<QWidget *>(f.editor));
    f.editor->clear();
    for (const char *name : {"btn4", "btnP", "btn2"})
        f.pad->findChild<QPushButton *>(QLatin1String(name))->click();
    QCOMPARE(f.editor->text(), QStringLiteral("4.2"));
    QCOMPARE(adapter.property("inputText").toString(), QStringLiteral("4.2"));
    // The keys landed in one place: the pad's own edit got no copy.
    QVERIFY(f.pad->findChild<QLineEdit *>(QStringLiteral("edit"))->text().isEmpty());
}

void EntryTest::borderUsesThemeColour()
{
    BaseUnitAdapter adapter;
    // The entry has to work without a keypad, hence the null pad.
    EditableWidget entry(nullptr, &adapter);
    entry.resize(120, 50);
    entry.show();
    Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    for (Controls::ThemeManager::Theme t : {Controls::ThemeManager::Light, Controls::ThemeManager::Dark}) {
        theme->setTheme(t);
        const QImage image = entry.grab().toImage();
        // The widget is 120 by 50, so x runs from 0 to 119. The two samples are the middle of the
        // left edge and the top right corner, which must carry the border colour as well.
        QCOMPARE(QColor(image.pixel(0, 25)), theme->borderColor());
        QCOMPARE(QColor(image.pixel(119, 0)), theme->borderColor());
    }
}

void EntryTest::lockSitsAtHostEdge()
{
    QWidget window;
    window.resize(800, 600);
    auto *host = new QWidget(&window);
    host->setGeometry(50, 40, 600, 400);
    LockWidget lock(&window, host);
    window.show();
    QVERIFY(!lock.getScreenLockEnable());
    lock.setScreenLockEnable(true);
    QVERIFY(lock.getScreenLockEnable());
    // The lock is placed in window coordinates: 70 in from the host's right edge and 35 above its
    // middle, here (580, 205).
    QTRY_COMPARE(lock.pos(), QPoint(50 + 600 - 70, 40 + 200 - 35));
    // Moved away first, so that the next position, (480, 155), can only come from the resize.
    lock.move(10, 10);
    host->resize(500, 300);
    QTRY_COMPARE(lock.pos(), QPoint(50 + 500 - 70, 40 + 150 - 35));
    lock.setScreenLockEnable(false);
    QVERIFY(!lock.getScreenLockEnable());
}

void EntryTest::lockedSwallowsPressesElsewhere()
{
    QWidget window;
    window.resize(800, 600);
    auto *host = new QWidget(&window);
    host->setGeometry(0, 0, 800, 600);
    auto *button = new ClickCounter(QStringLiteral("Sweep"), host);
    button->setGeometry(20, 20, 100, 40);
    LockWidget lock(&window, host);
    window.show();
    lock.setScreenLockEnable(true);
    QTRY_COMPARE(lock.pos(), QPoint(730, 265));
    PresentationTest::saveGrab(&window, QStringLiteral("lock-unlocked"));

    QTest::mouseClick(&lock, Qt::LeftButton, {}, QPoint(35, 35));
    QVERIFY(lock.isLocked());
    auto *blink = lock.findChild<QSequentialAnimationGroup *>();
    QVERIFY(blink);
    // Four loops in 800 ms make 200 ms for each blink.
    QCOMPARE(blink->loopCount(), 4);
    QCOMPARE(blink->totalDuration(), 800);

    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    // Not even the press handler ran, so the press was stopped before it reached the button.
    QCOMPARE(button->presses, 0);
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(blink->state(), QAbstractAnimation::Running);
    // Moves elsewhere are not blocked.
    QTest::mouseMove(button, QPoint(5, 5));

    QTest::mouseClick(&lock, Qt::LeftButton, {}, QPoint(35, 35));
    QVERIFY(!lock.isLocked());
    QCOMPARE(blink->state(), QAbstractAnimation::Stopped);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);

    // Turning the lock off always unlocks.
    QTest::mouseClick(&lock, Qt::LeftButton, {}, QPoint(35, 35));
    QVERIFY(lock.isLocked());
    lock.setScreenLockEnable(false);
    QVERIFY(!lock.isLocked());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 2);
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
PRESENTATION_TEST(EntryTest)
#include "tst_entry.moc"
