/*
 * Runs one GUI test on a virtual display. The main function starts the display, points Qt at it
 * through the environment, and only then builds the application and runs the test. The test
 * reaches that display through a file-level pointer.
 */
#include "presentation/input/baseunitadapter.h"
#include "presentation/input/touchnumkeyboard.h"
#include "virtualdisplay.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QtTest>

namespace {

// Points at a local of main, which outlives the test run.
VirtualDisplay *virtualDisplay = nullptr;

} // namespace

class KeypadOnScreenTest : public QObject
{
    Q_OBJECT
private slots:
    void openedKeypadTakesTheKeyboard();
};

// The keypad is a window of its own over the main window: once opened, the keyboard is its, so
// typed keys reach its field without a click into it.
void KeypadOnScreenTest::openedKeypadTakesTheKeyboard()
{
    // Without a display name the test fails here with the display's own error text.
    QVERIFY2(virtualDisplay && !virtualDisplay->display.isEmpty(),
             qPrintable(virtualDisplay ? virtualDisplay->error : QString()));
    QMainWindow window;
    auto *field = new QLineEdit(&window);
    window.setCentralWidget(field);
    window.resize(800, 600);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    // Focus starts in the main window, so the later checks prove that it moved.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field));

    Controls::TouchNumKeyboard keypad(&window);
    auto *adapter = new Controls::BaseUnitAdapter(&keypad);
    keypad.setReceiver(adapter);
    keypad.setPopupAnchorWidget(field);
    keypad.open();
    QVERIFY(keypad.isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(&keypad));
    QCOMPARE(QApplication::focusWidget(),
             static_cast<QWidget *>(keypad.findChild<QLineEdit *>(QStringLiteral("edit"))));
}

int main(int argc, char *argv[])
{
    VirtualDisplay display;
    virtualDisplay = &display;
    if (display.start(1024, 768)) {
        // Qt picks its platform while QApplication is constructed, so both variables must be set
        // before that.
        qputenv("DISPLAY", display.display.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    KeypadOnScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keypadonscreen.moc"
