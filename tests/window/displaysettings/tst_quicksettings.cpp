/*
 * Drives the quick settings page through a fake calibration link and a real configurator, then
 * checks what its buttons show and when they can be used. The tests emit the link's progress and
 * state signals and the configurator's connection signal by hand, and find the buttons by object
 * name. One configurator serves the whole run, so a test that connects it or makes it busy undoes
 * both as its last steps. The keypad factory counts the keypads it makes, which lets a test tell a
 * click that opened one from a click that did not.
 */
#include "device/vnaasyncconfigurator.h"
#include "display/settings/quicksettingswidget.h"
#include "runtime/vnapropertymanager.h"
#include "scenes/scenepanel.h"
#include "settingstestsupport.h"

#include <QtTest>
#include <memory>
#include <presentation/input/touchnumkeyboard.h>
#include <presentation/widgets/buttons.h>

namespace {

// The menu container's side of the quick calibrations.
class FakeCalibrationLink : public QuickCalibrationLink
{
public:
    void refreshCalibrationState() override { ++refreshes; }
    bool requestElectronicCalibration(int kind) override
    {
        // The kinds are kept in order, so comparing the whole list also catches a request sent
        // twice.
        requested.append(kind);
        return accept;
    }
    int refreshes = 0;
    QList<int> requested;
    // The tests leave this at true, so the page sees its requests accepted.
    bool accept = true;
};

} // namespace

class QuickSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void progressTextIsClamped_data();
    void progressTextIsClamped();
    void busyCalibrationDisablesPropertyButtons();
    void progressMovesBetweenButtons();
    void secondClickClosesTheKeypad();

private:
    std::unique_ptr<VnaAsyncConfigurator> m_configurator;
    // Holds the configurator's raw pointer; being declared after it, this is destroyed first.
    std::unique_ptr<VnaPropertyManager> m_properties;
    // Runs on across the tests, so a check compares it with a count taken just before the click.
    int m_keypadsMade = 0;
};

void QuickSettingsTest::initTestCase()
{
    m_configurator = std::make_unique<VnaAsyncConfigurator>(false);
    m_properties = std::make_unique<VnaPropertyManager>(m_configurator.get());
    QuickSettingsWidget::setKeypadFactory([this](PropertySystem::IProperty *, QWidget *) {
        ++m_keypadsMade;
        return new Controls::TouchNumKeyboard();
    });
}

void QuickSettingsTest::cleanupTestCase()
{
    // The installed lambda captures this test object, which lives on the stack of
    // runQuickSettingsTest(); an empty function takes its place before the object goes.
    QuickSettingsWidget::setKeypadFactory({});
}

// Targets 0 and 1 both report on the SOLT button, 2 on isolation and 3 on one-port. Percentages
// outside 0 to 100 show the nearer end: 150 reads 100% and -5 reads 0%.
void QuickSettingsTest::progressTextIsClamped_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::newRow("over") << 0 << 150 << "ecalSoltButton"
                          << "100%";
    QTest::newRow("under") << 3 << -5 << "ecalOnePortButton"
                           << "0%";
    QTest::newRow("two-port target on SOLT") << 1 << 42 << "ecalSoltButton"
                                             << "42%";
    QTest::newRow("isolation") << 2 << 7 << "ecalIsoButton"
                               << "7%";
}

void QuickSettingsTest::progressTextIsClamped()
{
    QFETCH(int, target);
    QFETCH(int, percent);
    QFETCH(QString, button);
    QFETCH(QString, text);
    FakeCalibrationLink link;
    QuickSettingsWidget page(m_configurator.get(), &link);
    emit link.electronicCalibrationQuickProgressChanged(target, true, percent);
    LabelButton *b = page.button(button);
    QCOMPARE(b->labelText(), text);
    QVERIFY(b->isChecked());
    // Progress with active false ends the run: the percentage gives way to a resting text. That
    // text depends on the button, so the last check accepts either one.
    emit link.electronicCalibrationQuickProgressChanged(target, false, 0);
    QVERIFY(!b->isChecked());
    QVERIFY(b->labelText() == QStringLiteral("Ready") || b->labelText() == QStringLiteral("(Optional)"));
}

void QuickSettingsTest::busyCalibrationDisablesPropertyButtons()
{
    FakeCalibrationLink link;
    QuickSettingsWidget page(m_configurator.get(), &link);
    QCOMPARE(page.propertyButtons().size(), 7);
    LabelButton *start = page.button(QStringLiteral("startButton"));
    QVERIFY(!start->isEnabled()); // not connected yet
    emit m_configurator->connectionStateChanged(true);
    // A button marked quickReadOnly may stay disabled while connected; the others have to come on.
    for (LabelButton *b : page.propertyButtons())
        QVERIFY2(b->isEnabled() || b->property("quickReadOnly").toBool(), qPrintable(b->objectName()));
    QVERIFY(start->isEnabled());
    QVERIFY(page.scenePanel()->isEnabled());
    QVERIFY(!start->labelText().isEmpty());

    m_configurator->setElectronicCalibrationActive(true);
    for (LabelButton *b : page.propertyButtons())
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    QVERIFY(!page.scenePanel()->isEnabled());
    // Scene requests are dropped while busy.
    QSignalSpy scenes(&page, &QuickSettingsWidget::restoreSceneRequested);
    // Emitted by hand because a disabled panel would take no click: this tests that the page
    // itself drops the request.
    emit page.scenePanel()->restoreRequested();
    QCOMPARE(scenes.count(), 0);

    m_configurator->setElectronicCalibrationActive(false);
    QVERIFY(start->isEnabled());
    QVERIFY(page.scenePanel()->isEnabled());
    emit page.scenePanel()->restoreRequested();
    QCOMPARE(scenes.count(), 1);
    page.show();
    SettingsTest::saveGrab(&page, QStringLiteral("quicksettings"));
    // The configurator is shared, so the next test has to find it reporting no connection again.
    emit m_configurator->connectionStateChanged(false);
    QVERIFY(!start->isEnabled());
}

void QuickSettingsTest::progressMovesBetweenButtons()
{
    FakeCalibrationLink link;
    QuickSettingsWidget page(m_configurator.get(), &link);
    LabelButton *solt = page.button(QStringLiteral("ecalSoltButton"));
    LabelButton *iso = page.button(QStringLiteral("ecalIsoButton"));
    QVERIFY(!solt->isEnabled());
    emit link.electronicCalibrationQuickStateChanged(true, true, true, false, false, QStringLiteral("Active"),
                                                     QStringLiteral("(Optional)"), QStringLiteral("Ready"));
    QVERIFY(solt->isEnabled() && iso->isEnabled());
    QVERIFY(solt->isChecked());
    emit link.electronicCalibrationQuickProgressChanged(QuickSettingsWidget::AutomaticSolt, true, 30);
    QCOMPARE(solt->labelText(), QStringLiteral("30%"));
    // A state report during the run keeps the percentage.
    emit link.electronicCalibrationQuickStateChanged(true, true, false, false, false, QStringLiteral("Ready"),
                                                     QStringLiteral("(Optional)"), QStringLiteral("Ready"));
    QCOMPARE(solt->labelText(), QStringLiteral("30%"));
    emit link.electronicCalibrationQuickProgressChanged(QuickSettingsWidget::Isolation, true, 10);
    // The text comes from the latest state report, Ready, and not from the Active of the first
    // one. The page therefore has to remember a report that arrives while a percentage covers it.
    QCOMPARE(solt->labelText(), QStringLiteral("Ready"));
    QVERIFY(!solt->isChecked());
    QCOMPARE(iso->labelText(), QStringLiteral("10%"));

    // A click asks the menu container and keeps the reported check state.
    const int refreshes = link.refreshes;
    solt->click();
    QCOMPARE(link.requested, QList<int>{QuickSettingsWidget::AutomaticSolt});
    // Measured from the count before the click, so refreshes asked for earlier do not matter.
    QCOMPARE(link.refreshes, refreshes + 1);
    QVERIFY(!solt->isChecked());
}

void QuickSettingsTest::secondClickClosesTheKeypad()
{
    // No calibration link is given: opening and closing a keypad has to work without one.
    QuickSettingsWidget page(m_configurator.get(), nullptr);
    emit m_configurator->connectionStateChanged(true);
    LabelButton *span = page.button(QStringLiteral("spanButton"));
    const int made = m_keypadsMade;
    span->click();
    QCOMPARE(m_keypadsMade, made + 1);
    QVERIFY(page.keypad());
    QVERIFY(span->isChecked());
    QCOMPARE(page.activePropertyButton(), span);
    span->click();
    // The keypad may be deleted or only hidden, and either may need the event loop, so the check
    // waits and accepts both.
    QTRY_VERIFY(!page.keypad() || !page.keypad()->isVisible());
    QVERIFY(!span->isChecked());
    QVERIFY(!page.activePropertyButton());
    QCOMPARE(m_keypadsMade, made + 1);

    // Busy: a click opens nothing.
    m_configurator->setElectronicCalibrationActive(true);
    span->click();
    QCOMPARE(m_keypadsMade, made + 1);
    m_configurator->setElectronicCalibrationActive(false);
    emit m_configurator->connectionStateChanged(false);
}

// Returns the number of failed tests from qExec(), which main() adds to the other suites' results.
int runQuickSettingsTest(int argc, char **argv)
{
    QuickSettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quicksettings.moc"
