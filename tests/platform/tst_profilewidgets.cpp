/*
 * Drives the profile widgets and the number keypad with synthetic clicks and keys, then checks
 * what reached the data behind them. In the profile tests that data is a plain local variable
 * captured by a profile's setter and getter lambdas, so a widget's change travels through the
 * profile into the local, and the new value comes back through the getter. Locals are declared
 * before the profile, and stack profiles before the widgets bound to them, so nothing outlives
 * what it refers to. The keypad instance, its scripted entries and the refresh cycle are shared
 * statically between tests, so each test has to leave them idle.
 */
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <profile/numkeyboard.h>
#include <profile/tabletcombobox.h>
#include <profile/tabletnumedit.h>
#include <profile/tabletonoffbutton.h>
#include <profile/timedrefresher.h>
#include <profilevalues/enumprofile.h>
#include <profilevalues/numprofile.h>
#include <profilevalues/profileadapters.h>

namespace {

// Creating an instance is enough for refreshAll() to reach it; the tests never register one. The
// callback runs inside a pass, which lets a test alter the set of refreshers while it is being
// walked.
class CountingRefresher : public Profile::TimedRefresher
{
public:
    std::function<void()> onRefresh;
    int count = 0;
    void refresh() override
    {
        ++count;
        // An empty std::function throws std::bad_function_call when called, so instances without a
        // callback only count.
        if (onRefresh)
            onRefresh();
    }
};

} // namespace

// Qt Test runs the private slots in the order declared here, and a test function that is not
// declared as a slot is never run.
class TestProfileWidgets : public QObject
{
    Q_OBJECT

private slots:
    void numEditTypesStepsAndFollows();
    void onOffButtonGoesThroughTheSetter();
    void comboBoxFollowsEntries();
    void widgetForgetsDestroyedProfile();
    void refresherCycle();
    void keyboardKeys();
    void keyboardScriptedEntries();
};

void TestProfileWidgets::numEditTypesStepsAndFollows()
{
    double value = 5.0;
    Profile::NumProfile<double> profile([&value](const double &v) { value = v; }, [&value] { return value; });
    profile.setMinimum(0.0);
    profile.setMaximum(10.0);
    // The decimals are an upper limit, not a fixed width: with 1 set, 5.0 shows as "5dB" and 2.5
    // as "2.5dB".
    profile.setDecimals(1);
    profile.setUnitType(Profile::UnitDb);
    Profile::TabletNumEdit edit;
    edit.setText(QStringLiteral("Scale"));
    // The test keeps no pointer to this adapter and does not delete it, in contrast to the keypad
    // tests, which keep theirs on the stack.
    edit.setProfile(&profile, new Profile::NumProfileAdapter<double>(&profile));
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QVERIFY(edit.isEnabled());
    QCOMPARE(edit.valueText(), QStringLiteral("5dB"));

    QLineEdit *line = edit.lineEdit();
    line->setFocus();
    // With the whole text selected, the first typed key replaces "5dB" instead of being inserted
    // into it.
    line->selectAll();
    QTest::keyClicks(line, QStringLiteral("12"));
    QTest::keyClick(line, Qt::Key_Return);
    // 12 lies above the maximum of 10, so the entry is clamped and not refused.
    QCOMPARE(value, 10.0);
    QCOMPARE(edit.valueText(), QStringLiteral("10dB"));

    // No step is set on this profile, and one Down then moves by 1.0, from 10 to 9.
    QTest::keyClick(line, Qt::Key_Down);
    QCOMPARE(value, 9.0);

    // Text that is no number must not reach the setter, and the edit must drop it and show the
    // stored value again.
    line->selectAll();
    QTest::keyClicks(line, QStringLiteral("abc"));
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(value, 9.0);
    QCOMPARE(edit.valueText(), QStringLiteral("9dB"));

    // A change from elsewhere shows once the profile announces it.
    value = 2.5;
    profile.emitProfileChanged(Profile::BaseProfile::ValueChanged);
    QCOMPARE(edit.valueText(), QStringLiteral("2.5dB"));
    profile.setEnable(false);
    QVERIFY(!edit.isEnabled());
}

void TestProfileWidgets::onOffButtonGoesThroughTheSetter()
{
    bool on = false;
    // Counting the setter calls shows that a widget which merely follows the profile does not
    // write back: two clicks on two bound widgets must give 2, not more.
    int sets = 0;
    Profile::Profile<bool> profile(
        [&](const bool &v) {
            on = v;
            ++sets;
        },
        [&on] { return on; });
    Profile::TabletOnOffButton button;
    button.setText(QStringLiteral("Smooth"));
    button.bindProfile(&profile);
    Profile::CheckButton check;
    check.bindProfile(&profile);
    // mouseClick() aims at the centre of the widget unless told otherwise, so the button needs its
    // proper size first.
    button.resize(button.sizeHint());
    button.show();
    check.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    QVERIFY(on);
    QVERIFY(button.isChecked());
    QVERIFY(check.isChecked());
    // The position is given by hand, 6 pixels in from the left edge at half height, instead of the
    // default centre.
    QTest::mouseClick(&check, Qt::LeftButton, {}, QPoint(6, check.height() / 2));
    QVERIFY(!on);
    QCOMPARE(sets, 2);
    QVERIFY(!button.isChecked());

    // A trigger whose getter reads a constant runs its setter on every click, and never shows on.
    int triggers = 0;
    Profile::Profile<bool> trigger([&triggers](const bool &) { ++triggers; }, [] { return false; });
    Profile::TabletOnOffButton triggerButton;
    triggerButton.bindProfile(&trigger);
    triggerButton.resize(80, 32);
    triggerButton.show();
    QVERIFY(QTest::qWaitForWindowExposed(&triggerButton));
    QTest::mouseClick(&triggerButton, Qt::LeftButton);
    QTest::mouseClick(&triggerButton, Qt::LeftButton);
    QCOMPARE(triggers, 2);
    QVERIFY(!triggerButton.isChecked());

    // Read-only profiles show but do not take clicks.
    Profile::Profile<bool> readOnly(nullptr, [&on] { return on; });
    Profile::CheckButton shown;
    shown.bindProfile(&readOnly);
    // The null setter is all that sets this profile apart from the others, and binding alone has
    // to disable the button.
    QVERIFY(!shown.isEnabled());
}

void TestProfileWidgets::comboBoxFollowsEntries()
{
    int value = 2;
    Profile::EnumProfile<int> profile([&value](const int &v) { value = v; }, [&value] { return value; },
                                      {{1, "One"}, {2, "Two"}, {3, "Three"}});
    Profile::TabletComboBox2 box;
    // One icon for three entries: a list that is too short must not cost the combo box any
    // entries.
    box.setIcons({QStringLiteral(":/none-1.png")});
    box.setProfile(&profile, new Profile::EnumProfileAdapter<int>(&profile));
    Profile::ComboBox2 *combo = box.comboBox();
    QCOMPARE(combo->count(), 3);
    // Indexes count positions, not values: value 2 is the second entry, so index 1.
    QCOMPARE(combo->currentIndex(), 1);
    // Emitting activated() stands in for a user's choice. The signal does not move the current
    // index by itself, so index 2 below shows that the box followed the profile once the setter
    // had stored 3.
    emit combo->activated(2);
    QCOMPARE(value, 3);
    QCOMPARE(combo->currentIndex(), 2);

    // The stored 3 is not among the new entries, so the profile falls back to the first one and
    // passes 7 to the setter.
    profile.setEntries({{7, "Seven"}, {8, "Eight"}});
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral("Seven"));
    QCOMPARE(value, 7);
    QCOMPARE(combo->currentIndex(), 0);

    // A second widget with its own adapter on the same profile: choosing from the menu must move
    // the combo box too.
    Profile::TabletMenuButton menu;
    menu.setProfile(&profile, new Profile::EnumProfileAdapter<int>(&profile));
    QCOMPARE(menu.text(), QStringLiteral("Seven"));
    menu.entryMenu()->actions().at(1)->trigger();
    QCOMPARE(value, 8);
    QCOMPARE(menu.text(), QStringLiteral("Eight"));
    QCOMPARE(combo->currentIndex(), 1);
}

void TestProfileWidgets::widgetForgetsDestroyedProfile()
{
    double value = 1.0;
    // Kept on the heap so that it can be deleted while the edit is still alive. The adapter refers
    // to it as well, so the edit has to let go of both.
    auto *profile =
        new Profile::NumProfile<double>([&value](const double &v) { value = v; }, [&value] { return value; });
    Profile::TabletNumEdit edit;
    edit.setProfile(profile, new Profile::NumProfileAdapter<double>(profile));
    QVERIFY(edit.adapter());
    delete profile;
    QVERIFY(!edit.adapter());
    QVERIFY(!edit.profile());
    QVERIFY(!edit.isEnabled());
}

void TestProfileWidgets::refresherCycle()
{
    QWidget window;
    // Held by unique_ptr so that the callback can destroy the second one in the middle of a pass.
    auto first = std::make_unique<CountingRefresher>();
    auto second = std::make_unique<CountingRefresher>();
    // A refresher that deletes another during a pass must not have it called afterwards.
    first->onRefresh = [&second] { second.reset(); };
    Profile::TimedRefresher::refreshAll();
    QCOMPARE(first->count, 1);
    QVERIFY(!second);

    // The first refresher is still alive and runs its callback in these passes too; reset() on an
    // empty unique_ptr does nothing.
    CountingRefresher third;
    Profile::TimedRefresher::startRefresh(&window, 10);
    QVERIFY(Profile::TimedRefresher::isRefreshing());
    // Two passes, not one, show that the cycle repeats. The 10 seconds are only a limit, since the
    // wait ends as soon as the count is reached.
    QTRY_VERIFY_WITH_TIMEOUT(third.count >= 2, 10000);
    // The cycle is static state and would carry on past this test, so it is stopped while the
    // window and the refreshers still exist.
    Profile::TimedRefresher::stopRefresh();
    QVERIFY(!Profile::TimedRefresher::isRefreshing());
}

void TestProfileWidgets::keyboardKeys()
{
    double value = 1e9;
    Profile::NumProfile<double> profile([&value](const double &v) { value = v; }, [&value] { return value; });
    profile.setUnitType(Profile::UnitFrequency);
    profile.setDecimals(3);
    profile.setName(QStringLiteral("Start"));
    // The keypad is handed the address of this adapter, which therefore has to outlive every popup
    // below.
    Profile::NumProfileAdapter<double> adapter(&profile);
    Profile::NumKeyboard *keypad = Profile::NumKeyboard::instance();
    QWidget anchor;
    anchor.resize(100, 40);
    anchor.show();
    QList<bool> results;
    keypad->showPopupWithResult(&profile, &adapter, &anchor, Profile::NumKeyboard::ShowBeside,
                                [&results](bool ok) { results << ok; });
    QVERIFY(keypad->isVisible());
    QCOMPARE(keypad->indicatorText(), QStringLiteral("1GHz"));
    QCOMPARE(keypad->key(QStringLiteral("btnUnit1"))->text(), QStringLiteral("GHz"));
    // Keys are looked up by object name; btnP enters the decimal point.
    for (const char *name : {"btn7", "btnP", "btn5"})
        QTest::mouseClick(keypad->key(QLatin1String(name)), Qt::LeftButton);
    QCOMPARE(keypad->indicatorText(), QStringLiteral("7.5"));
    // A unit key scales and confirms in one go: 7.5 times 1e6 is stored, the callback gets true
    // and the keypad closes.
    QTest::mouseClick(keypad->key(QStringLiteral("btnUnit2")), Qt::LeftButton); // MHz
    QCOMPARE(value, 7.5e6);
    QCOMPARE(results, QList<bool>{true});
    QVERIFY(!keypad->isVisible());

    // This callback takes no result. It adds an entry of its own, so the list growing from 1 to 2
    // shows that cancelling still runs it, while the typed 3 is dropped.
    keypad->showPopup(&profile, &adapter, &anchor, Profile::NumKeyboard::ShowBelow,
                      [&results] { results << false; });
    QTest::mouseClick(keypad->key(QStringLiteral("btn3")), Qt::LeftButton);
    QTest::mouseClick(keypad->key(QStringLiteral("btnCancel")), Qt::LeftButton);
    QCOMPARE(value, 7.5e6);
    QCOMPARE(results.size(), 2);

    // Step keys step the profile at once; "abc" typed by keyboard does not get in.
    keypad->showPopupWithResult(&profile, &adapter, &anchor, 0, [&results](bool ok) { results << ok; });
    QTest::mouseClick(keypad->key(QStringLiteral("btnUp")), Qt::LeftButton);
    QCOMPARE(value, 7.5e6 + 1.0);
    QTest::keyClicks(keypad, QStringLiteral("a2b"));
    QCOMPARE(keypad->indicatorText(), QStringLiteral("2"));
    // Return confirms without a unit, so the 2 is stored as 2.0 in the base unit and not as 2 MHz.
    QTest::keyClick(keypad, Qt::Key_Return);
    QCOMPARE(value, 2.0);
    QCOMPARE(results.last(), true);
}

void TestProfileWidgets::keyboardScriptedEntries()
{
    double value = 5.0;
    Profile::NumProfile<double> profile([&value](const double &v) { value = v; }, [&value] { return value; });
    profile.setMinimum(0.0);
    profile.setMaximum(10.0);
    Profile::NumProfileAdapter<double> adapter(&profile);
    // Each popup uses up one entry, in this order. "12" is clamped to the maximum of 10, the null
    // string answers as a cancel, and "abc" is an entry that cannot be read as a number.
    Profile::NumKeyboard::setScriptedEntries({QStringLiteral("12"), QString(), QStringLiteral("abc")});
    QList<bool> results;
    auto record = [&results](bool ok) { results << ok; };
    Profile::NumKeyboard *keypad = Profile::NumKeyboard::instance();
    keypad->showPopupWithResult(&profile, &adapter, nullptr, 1, record);
    QVERIFY(!keypad->isVisible());
    // The result may arrive after the call has returned, so the wait keeps the event loop running.
    QTRY_COMPARE(results.size(), 1);
    QCOMPARE(value, 10.0);
    QCOMPARE(results.at(0), true);
    keypad->showPopupWithResult(&profile, &adapter, nullptr, 1, record);
    QTRY_COMPARE(results.size(), 2);
    QCOMPARE(results.at(1), false);
    keypad->showPopupWithResult(&profile, &adapter, nullptr, 1, record);
    QTRY_COMPARE(results.size(), 3);
    QCOMPARE(value, 10.0); // text that is no number keeps the value
    // An entry left over would answer the next popup of any later test.
    QCOMPARE(Profile::NumKeyboard::scriptedEntriesLeft(), 0);
}

QTEST_MAIN(TestProfileWidgets)
#include "tst_profilewidgets.moc"
