/*
 * Drives dialogs, file choosers, a notification and several small widgets as live Qt objects,
 * checking them through return values, signal spies and simulated clicks. Message and file dialogs
 * can run without a user: answers are queued in static state first, then used up in order as the
 * dialogs are run. That state and the singletons outlive a single test, so it is reset after each
 * one. The tests that click on shown widgets mostly wait for the window to be exposed first.
 */
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>
#include <controls/battery.h>
#include <controls/dialog.h>
#include <controls/filedialogs.h>
#include <controls/maxminclosewidget.h>
#include <controls/messagedialog.h>
#include <controls/notificationmessage.h>
#include <controls/pagedmenuwidget.h>
#include <controls/pushpinclosebutton.h>
#include <controls/rightpanel.h>
#include <controls/roundlabel.h>

namespace {

// Republishes addWidgets as public so a test can fill the panel directly. Nothing is overridden,
// so the checks exercise RightPanel's own behaviour.
class Panel : public Controls::RightPanel
{
public:
    using Controls::RightPanel::addWidgets;
    using Controls::RightPanel::RightPanel;
};

} // namespace

class TestControlsPlatform : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void scriptedMessageAnswers();
    void messageDialogWaitsForTheButton();
    void dialogTitleBarClose();
    void scriptedFileDialogs();
    void notification();
    void rightPanelNavigation();
    void smallWidgets();
    void pagedMenu();
};

// Qt Test calls the slot with this name after each test function, even when a failed check
// returned early, so unused answers cannot leak into the next test.
void TestControlsPlatform::cleanup()
{
    Controls::MessageDialog::setScriptedAnswers({});
    // Called for its side effect: taking the records also empties the list.
    Controls::MessageDialog::takeRecords();
    Controls::OpenFileDlg::setScriptedPaths({});
    Controls::SaveFileDlg::setScriptedPaths({});
}

void TestControlsPlatform::scriptedMessageAnswers()
{
    // Must be queued before showMessage, which would otherwise put the dialog on screen.
    Controls::MessageDialog::setScriptedAnswers({QDialog::Accepted, QDialog::Rejected});
    Controls::MessageDialog dialog;
    QSignalSpy ok(&dialog, &Controls::MessageDialog::okBtnClick);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.setCancelButtonVisible(true);
    dialog.setButtonTexts(QStringLiteral("Cancel"), QStringLiteral("Exit"));
    dialog.showMessage(QStringLiteral("Are you sure you want to exit?"),
                       Controls::MessageDialog::MsgQuestion);
    // Set after showMessage, yet the record below carries this title, so a record is made by exec.
    // One showMessage and two exec calls therefore give two records.
    dialog.setWindowTitle(QStringLiteral("Exit"));
    QVERIFY(!dialog.isVisible()); // a scripted dialog never reaches the screen
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(ok.count(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    // The rejected run leaves the count at 1, because okBtnClick is emitted for acceptance alone.
    QCOMPARE(ok.count(), 1);
    QCOMPARE(Controls::MessageDialog::scriptedAnswersLeft(), 0);

    const QList<Controls::MessageDialog::Record> records = Controls::MessageDialog::takeRecords();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).title, QStringLiteral("Exit"));
    QCOMPARE(records.at(0).text, QStringLiteral("Are you sure you want to exit?"));
    // The record keeps the type as a plain number; 3 is what MsgQuestion comes out as.
    QCOMPARE(records.at(0).type, 3);
    QCOMPARE(records.at(0).confirmText, QStringLiteral("Exit"));
    QCOMPARE(records.at(0).cancelText, QStringLiteral("Cancel"));
    QVERIFY(records.at(0).cancelVisible);
    QVERIFY(Controls::MessageDialog::takeRecords().isEmpty());
}

// With no answer queued, showMessage really shows the dialog and exec blocks until a button is
// clicked.
void TestControlsPlatform::messageDialogWaitsForTheButton()
{
    Controls::MessageDialog dialog;
    dialog.setCancelButtonVisible(false);
    dialog.setButtonTexts(QString(), QStringLiteral("OK"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.showMessage(QStringLiteral("Done."), Controls::MessageDialog::MsgInformation);
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.cancelButton()->isVisible());
    // The click has to be scheduled before exec, which does not return until the dialog is
    // finished. The zero timer fires inside exec's own event loop.
    QTimer::singleShot(0, &dialog, [&dialog] { QTest::mouseClick(dialog.okButton(), Qt::LeftButton); });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));

    dialog.setCancelButtonVisible(true);
    QTimer::singleShot(0, &dialog, [&dialog] { QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton); });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
}

void TestControlsPlatform::dialogTitleBarClose()
{
    Controls::Dialog dialog(QStringLiteral("Z38 Test"));
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(dialog.contentWidget());
    QSignalSpy closed(&dialog, &Controls::Dialog::titleBarCloseBtnClick);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The label is looked up by its object name, so renaming it in the dialog breaks this test.
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("dialogTitleLabel"))->text(),
             QStringLiteral("Z38 Test"));
    // One click must do three things: emit the dialog's own close signal, reject it and hide it.
    QTest::mouseClick(dialog.titleBarCloseButton(), Qt::LeftButton);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!dialog.isVisible());
}

void TestControlsPlatform::scriptedFileDialogs()
{
    int accepted = 0;
    int rejected = 0;
    // The QString() entry plays a choice that is not accepted: the second show leaves accepted at
    // 1 and the selected path empty.
    Controls::OpenFileDlg::setScriptedPaths({QStringLiteral("/tmp/a.vnaz"), QString()});
    Controls::OpenFileDlg *open = Controls::OpenFileDlg::instance();
    open->show(
        0, QStringLiteral("/tmp"), QStringLiteral("vnaz"), [&] { ++accepted; }, [&] { ++rejected; }, true);
    QCOMPARE(open->lastRequest(), (QStringList{"0", "/tmp", "vnaz"}));
    QCOMPARE(accepted, 0); // the answer comes from the event loop, as a real choice would
    QTRY_COMPARE(accepted, 1);
    QCOMPARE(open->selectedPath(), QStringLiteral("/tmp/a.vnaz"));
    open->show(
        0, QStringLiteral("/tmp"), QStringLiteral("vnaz"), [&] { ++accepted; }, nullptr, true);
    QTRY_COMPARE(open->scriptedPathsLeft(), 0);
    // An empty queue does not prove that the answer was delivered, so the event loop gets another
    // pass in which an unwanted accept call would show up.
    QTest::qWait(0);
    QCOMPARE(accepted, 1);
    QCOMPARE(open->selectedPath(), QString());

    QStringList saved;
    // The first path has no suffix and gains ".csv" from the requested type. The second already
    // ends in it, in capitals, and must come back unchanged.
    Controls::SaveFileDlg::setScriptedPaths({QStringLiteral("/tmp/limits"), QStringLiteral("/tmp/x.CSV")});
    Controls::SaveFileDlg *save = Controls::SaveFileDlg::instance();
    save->show(
        QStringLiteral("Save Limit Table"), QStringLiteral("t1"), QStringLiteral("csv"),
        QStringLiteral("/tmp"), [&] { saved << save->getFilePath(); }, true);
    QTRY_COMPARE(saved.size(), 1);
    QCOMPARE(saved.at(0), QStringLiteral("/tmp/limits.csv"));
    save->show(
        QStringLiteral("Save"), QStringLiteral("t1"), QStringLiteral("csv"), QStringLiteral("/tmp"),
        [&] { saved << save->getFilePath(); }, false);
    QTRY_COMPARE(saved.size(), 2);
    QCOMPARE(saved.at(1), QStringLiteral("/tmp/x.CSV"));
}

void TestControlsPlatform::notification()
{
    Controls::NotificationMessage *n = Controls::NotificationMessage::instance();
    QCOMPARE(Controls::NotificationMessage::instance(), n);
    QSignalSpy shown(n, &Controls::NotificationMessage::messageShown);
    // Shortens the display time so the message hides itself soon. The instance is shared, so the
    // setting also covers the second message below.
    n->setDurationMs(50);
    n->showMessage(QStringLiteral("Save failed!"), 4);
    QCOMPARE(shown.count(), 1);
    QCOMPARE(n->lastMessage(), QStringLiteral("Save failed!"));
    QCOMPARE(n->lastType(), 4);
    QVERIFY(n->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!n->isVisible(), 10000);

    // A message and its detail joined by ";;;" read as two lines, never with the separator.
    n->showMessage(QString::fromUtf8("截图完成。;;;screen_1.png"), 4);
    // lastMessage keeps the raw text with its separator, while shownText holds what the user
    // reads.
    QCOMPARE(n->lastMessage(), QString::fromUtf8("截图完成。;;;screen_1.png"));
    QCOMPARE(n->shownText(), QString::fromUtf8("截图完成。\nscreen_1.png"));
    QTRY_VERIFY_WITH_TIMEOUT(!n->isVisible(), 10000);
}

void TestControlsPlatform::rightPanelNavigation()
{
    Panel panel;
    auto *plain = new QWidget;
    auto *stacked = new QStackedWidget;
    auto *first = new QWidget;
    auto *second = new QWidget;
    // Names the stack index that goBack returns to from this sub-page, here 0.
    second->setProperty("ReturnPageIndexProperty", 0);
    stacked->addWidget(first);
    stacked->addWidget(second);
    panel.addWidgets({plain, stacked}, {QStringLiteral("Sweep"), QStringLiteral("Calibration")});
    QCOMPARE(panel.titles(), (QStringList{"Sweep", "Calibration"}));
    // -1 means that no page is open.
    QCOMPARE(panel.currentPage(), -1);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    QTest::mouseClick(panel.menuButton(1), Qt::LeftButton);
    QCOMPARE(panel.currentPage(), 1);
    stacked->setCurrentIndex(1);
    QVERIFY(panel.goBack()); // the sub-page returns to its page first
    QCOMPARE(stacked->currentIndex(), 0);
    QCOMPARE(panel.currentPage(), 1);

    // At the stack's first page goBack would leave for the menu. Either this property or the
    // static setter below blocks that, and goBack then reports false.
    stacked->setProperty("UnResponseBackBtnProperty", true);
    QVERIFY(!panel.goBack());
    stacked->setProperty("UnResponseBackBtnProperty", false);
    Controls::RightPanel::setQStackedWidgetFirstLevelExitBlocked(stacked, true);
    QVERIFY(!panel.goBack());
    Controls::RightPanel::setQStackedWidgetFirstLevelExitBlocked(stacked, false);

    Controls::RightPanel::setQStackedWidgetResetOnFirstLevelExit(stacked);
    stacked->setCurrentIndex(1);
    // An invalid QVariant removes the dynamic property. With no return index, goBack leaves from
    // sub-page 1 straight to -1, and the reset option puts the stack back to 0.
    second->setProperty("ReturnPageIndexProperty", QVariant());
    QVERIFY(panel.goBack());
    QCOMPARE(panel.currentPage(), -1);
    QCOMPARE(stacked->currentIndex(), 0);

    panel.showPage(0);
    // Disabling first-level navigation blocks goBack and the menu buttons together.
    panel.setFirstLevelNavigationEnabled(false);
    QVERIFY(!panel.goBack());
    QVERIFY(!panel.menuButton(1)->isEnabled());
    panel.setFirstLevelNavigationEnabled(true);
    QTest::mouseClick(panel.backButton(), Qt::LeftButton);
    QCOMPARE(panel.currentPage(), -1);
}

void TestControlsPlatform::smallWidgets()
{
    Controls::Battery battery;
    // Values are clamped to 0..100: 140 becomes 100 and -5 becomes 0.
    battery.setValue(140);
    QCOMPARE(battery.value(), 100);
    battery.setValue(-5);
    QCOMPARE(battery.value(), 0);
    QCOMPARE(battery.sizeHint(), QSize(35, 17));

    Controls::RoundLabel label;
    label.setText(QStringLiteral("M1"));
    QCOMPARE(label.text(), QStringLiteral("M1"));

    QWidget window;
    auto *buttons = new Controls::MaxMinCloseWidget(&window);
    QSignalSpy closeClicked(buttons, &Controls::MaxMinCloseWidget::closeClicked);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(buttons->hitTestVisibleWidgets().size(), 3);
    QTest::mouseClick(buttons->closeButton(), Qt::LeftButton);
    QCOMPARE(closeClicked.count(), 1);
    // The close button acts on the window that holds the widget, not just on the widget itself.
    QVERIFY(!window.isVisible());
}

void TestControlsPlatform::pagedMenu()
{
    Controls::PagedMenuWidget menu;
    menu.setItemsPerPage(3);
    // QPointer turns null when its widget is destroyed, which lets the test tell deleted items
    // from those handed back.
    QList<QPointer<QWidget>> items;
    for (int i = 0; i < 7; ++i) {
        auto *w = new QWidget;
        items << w;
        menu.addItem(w);
    }
    menu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    // Seven items at three per page give pages 0-2, 3-5 and 6.
    QCOMPARE(menu.pageCount(), 3);
    QVERIFY(items[0]->isVisible());
    QVERIFY(!items[3]->isVisible());
    QVERIFY(!menu.previousButton()->isEnabled());
    QTest::mouseClick(menu.nextButton(), Qt::LeftButton);
    QCOMPARE(menu.currentPage(), 1);
    QVERIFY(items[3]->isVisible());
    QVERIFY(!items[0]->isVisible());
    // Past the end, so it is clamped to the last page, 2.
    menu.setCurrentPage(9);
    QCOMPARE(menu.currentPage(), 2);
    QVERIFY(!menu.nextButton()->isEnabled());

    // Keeps items 0 and 1 and deletes 2 to 6 at once, with no event loop pass. One page remains,
    // so the current page drops from 2 to 0 and the next button is hidden.
    menu.removeItemsAfter(items[1]);
    QCOMPARE(menu.items().size(), 2);
    QVERIFY(items[2].isNull()); // deleted
    QCOMPARE(menu.currentPage(), 0);
    QVERIFY(!menu.nextButton()->isVisible());
    menu.removeItem(items[1]);
    QVERIFY(!items[1].isNull()); // given back, not deleted
    // Deletes item 0, which the menu still owns. Item 1 was handed back by removeItem, so the test
    // deletes it itself.
    menu.clearItems();
    QVERIFY(items[0].isNull());
    delete items[1].data();

    QWidget page;
    auto *pin = new Controls::PushpinCloseButton(&page);
    QSignalSpy pinned(pin, &Controls::PushpinCloseButton::pinnedChanged);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTest::mouseClick(pin->pinButton(), Qt::LeftButton);
    QVERIFY(pin->isPinned());
    QCOMPARE(pinned.count(), 1);
    // Closing works while pinned and closes the parent page.
    QTest::mouseClick(pin->closeButton(), Qt::LeftButton);
    QVERIFY(!page.isVisible());
}

// Generates main with an application object. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestControlsPlatform)
#include "tst_controlsplatform.moc"
