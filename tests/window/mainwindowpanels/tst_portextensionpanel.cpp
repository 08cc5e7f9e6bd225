/*
 * Tests the port extension panel, from its text helpers up to a live exchange. The first tests
 * need no device: they check value texts, unit parsing, page splitting and edits on a panel built
 * with a null configurator. The last one starts a server and a worker, then takes one panel
 * through connecting, applying, measuring and toggling, each stage building on the state the
 * former one left. What it mainly watches is which of the two per-port copies, edited or device, a
 * step changes.
 */
#include "calibration/portextensionpanel.h"
#include "calibration/portextensionunitadapter.h"
#include "controls/notificationmessage.h"
#include "device/vnaasyncconfigurator.h"
#include "model/deviceundertest.h"
#include "panelstestsupport.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

namespace {

// The message outlives the call that raised it, so a check proves a new message only if its text
// differs from the one before.
QString lastNotification()
{
    return Controls::NotificationMessage::instance()->lastMessage();
}

} // namespace

class PortExtensionPanelTest : public QObject
{
    Q_OBJECT
private slots:
    void valueTexts();
    void timeAdapter_data();
    void timeAdapter();
    void distanceAndFormatting();
    void fieldEdits();
    void pageSplit_data();
    void pageSplit();
    void pagingInALowPanel();
    void againstServer();
};

void PortExtensionPanelTest::valueTexts()
{
    using namespace PortExtensionText;
    QCOMPARE(timeText(0.0), QStringLiteral("0 ps"));
    QCOMPARE(timeText(1.5e-9), QStringLiteral("1.5 ns"));
    QCOMPARE(timeText(2.5e-3), QStringLiteral("2.5 ms"));
    // 1 ns at velocity factor 0.76 is 1e-9 * 0.76 * 299792458 = 0.2278423 m, shown in cm because
    // it is below a metre.
    QCOMPARE(distanceText(1e-9 * 0.76 * SpeedOfLight), QStringLiteral("22.78423 cm"));
    QCOMPARE(distanceText(0.005), QStringLiteral("5 mm"));
    QCOMPARE(formatWithUnit(1.0, "GHz"), QStringLiteral("1 GHz"));
    // The caption breaks before the given word only when it ends in that word and something is
    // left for the first line; the next two cases stay on one line.
    QCOMPARE(PortExtensionPanel::splitCaption("Measure Short", "Short"), QStringLiteral("Measure\nShort"));
    QCOMPARE(PortExtensionPanel::splitCaption("Measure Short", "CalibrationShort"),
             QStringLiteral("Measure Short"));
    QCOMPARE(PortExtensionPanel::splitCaption("Short", "Short"), QStringLiteral("Short"));
}

void PortExtensionPanelTest::timeAdapter_data()
{
    QTest::addColumn<QString>("text");
    // NaN stands for refused input in the rows because convertToBase() itself returns NaN for text
    // it cannot read.
    QTest::addColumn<double>("seconds"); // NaN: refused
    const double nan = std::nan("");
    QTest::newRow("12.5 ns") << "12.5 ns" << 12.5e-9;
    QTest::newRow("12.5NS") << "12.5NS" << 12.5e-9;
    QTest::newRow(".5us") << ".5us" << 0.5e-6;
    QTest::newRow("+3e2ps") << "+3e2ps" << 300e-12;
    QTest::newRow("1E-3ms") << "1E-3ms" << 1e-6;
    QTest::newRow("bare number is ns") << "4" << 4e-9;
    // Plain seconds are not an accepted unit, although the result is in seconds; the micro sign is
    // refused too, and only "us" is read.
    QTest::newRow("12.5 s") << "12.5 s" << nan;
    QTest::newRow("12.5µs") << QString::fromUtf8("12.5µs") << nan;
    QTest::newRow("text") << "abc" << nan;
}

void PortExtensionPanelTest::timeAdapter()
{
    QFETCH(QString, text);
    QFETCH(double, seconds);
    std::unique_ptr<PortExtensionUnitAdapter> adapter(
        PortExtensionUnitAdapter::create("PortExtensionTime", nullptr));
    const double value = adapter->convertToBase(text);
    // NaN compares unequal to everything, itself included, so refusal needs its own branch. The
    // other rows allow a relative error of 1e-12, as scaling by a unit may round the last digits.
    if (std::isnan(seconds))
        QVERIFY2(std::isnan(value), qPrintable(QString::number(value)));
    else
        QVERIFY2(std::fabs(value - seconds) <= 1e-12 * std::fabs(seconds),
                 qPrintable(QString::number(value)));
}

void PortExtensionPanelTest::distanceAndFormatting()
{
    std::unique_ptr<PortExtensionUnitAdapter> distance(
        PortExtensionUnitAdapter::create("PortExtensionDistance", nullptr));
    // A bare number is taken as mm here, where the time adapter takes ns. Case does not matter, so
    // "5M" is five metres.
    QCOMPARE(distance->convertToBase("5"), 0.005);
    QCOMPARE(distance->convertToBase("5m"), 5.0);
    QCOMPARE(distance->convertToBase("5M"), 5.0);
    QCOMPARE(distance->availableUnits(), QStringList({"mm", "cm", "m"}));
    std::unique_ptr<PortExtensionUnitAdapter> time(
        PortExtensionUnitAdapter::create("PortExtensionTime", nullptr));
    QCOMPARE(time->convertFromBaseValue(0.0000125, "ns"), QStringLiteral("12500ns"));
    QCOMPARE(time->convertFromBaseValue(0.0000125, "us"), QStringLiteral("12.5us"));
    // Converting to a unit the adapter lacks gives a null or empty string, not a number in some
    // other unit.
    QCOMPARE(time->convertFromBaseValue(0.0000125, "s"), QString());
    QVERIFY(!PortExtensionUnitAdapter::create("Nothing", nullptr));
}

void PortExtensionPanelTest::fieldEdits()
{
    PortExtensionPanel panel(nullptr);
    panel.applyFieldValue(0, PortExtensionField::Time, 1e-9);
    // The distance that 1 ns stands for at the panel's starting factor of 0.76. A new velocity
    // factor must keep this distance and rescale the delay: 1 ns * 0.76 / 0.66 = 1.1515 ns.
    const double distance = 1e-9 * 0.76 * PortExtensionText::SpeedOfLight;
    panel.applyFieldValue(0, PortExtensionField::VelocityFactor, 0.66);
    PortExtensionPortSettings p = panel.editedConfig()[0];
    QCOMPARE(p.velocityFactor, 0.66);
    QVERIFY(std::fabs(p.delay - 1.1515e-9) < 1e-13);
    QVERIFY(std::fabs(p.delay * p.velocityFactor * PortExtensionText::SpeedOfLight - distance) < 1e-12);
    QCOMPARE(panel.refreshStatus(), QStringLiteral("Disconnected"));

    // Each refused value below raises a text different from the one before, so a message left over
    // from the previous step cannot satisfy the check.
    panel.applyFieldValue(0, PortExtensionField::VelocityFactor, 0.0);
    QCOMPARE(lastNotification(), QStringLiteral("Velocity Factor must be greater than 0."));
    panel.applyFieldValue(0, PortExtensionField::LossFrequency, -1.0);
    QCOMPARE(lastNotification(), QStringLiteral("Loss Frequency must be greater than 0 Hz."));
    panel.applyFieldValue(1, PortExtensionField::Loss, std::nan(""));
    QCOMPARE(lastNotification(), QStringLiteral("Enter a finite value."));
    // Positive, so it passes the greater-than-zero rule, but keeping the distance would need a
    // delay near 7.6e-10 / 1e-320 = 7.6e310, beyond what a double holds.
    panel.applyFieldValue(0, PortExtensionField::VelocityFactor, 1e-320);
    QCOMPARE(lastNotification(), QStringLiteral("Value is too large."));
    // None of the refused values may reach the edited configuration.
    QCOMPARE(panel.editedConfig()[0].velocityFactor, 0.66);
}

void PortExtensionPanelTest::pageSplit_data()
{
    QTest::addColumn<QList<int>>("heights");
    QTest::addColumn<int>("budget");
    QTest::addColumn<int>("split");
    const QList<int> seven{40, 40, 40, 40, 40, 40, 40};
    // Gaps count only between items: four take 4 * 40 + 3 * 3 = 169, within 170. A gap after the
    // last one too would make 172 and give 3.
    QTest::newRow("four fit") << seven << 170 << 4;
    // No split of seven fits 50, so the items are shared out evenly; of the equal choices 3 + 4
    // and 4 + 3 the smaller first page wins.
    QTest::newRow("none fits: balanced") << seven << 50 << 3;
    // The second item would need 100 + 3 + 10 = 113, over 110, so the first page holds one item
    // and the other three follow.
    QTest::newRow("uneven") << QList<int>{100, 10, 10, 10} << 110 << 1;
}

void PortExtensionPanelTest::pageSplit()
{
    QFETCH(QList<int>, heights);
    QFETCH(int, budget);
    QFETCH(int, split);
    QCOMPARE(PortExtensionPanel::pageSplit(heights, 3, budget), split);
}

void PortExtensionPanelTest::pagingInALowPanel()
{
    // The host is declared before the panel so that the panel is destroyed first and leaves its
    // parent; otherwise the host would delete an object on the stack.
    QWidget host;
    PortExtensionPanel panel(nullptr, &host);
    panel.setGeometry(0, 0, 200, 1000);
    host.resize(200, 1000);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    panel.layoutPages();
    QVERIFY(panel.pageButton()->isHidden());
    for (QWidget *w : panel.pageItems())
        QVERIFY(w->isVisible());

    // Room for exactly four items, each with the gap below it, and then the page button; the last
    // item has to move to the second page.
    int four = 0;
    for (int i = 0; i < 4; ++i)
        four += PortExtensionPanel::itemHeight(panel.pageItems().at(i)) + 3;
    panel.resize(200, four + PortExtensionPanel::itemHeight(panel.pageButton()) + 8);
    panel.layoutPages();
    QVERIFY(panel.pageButton()->isVisible());
    QCOMPARE(panel.pageButton()->text(), QStringLiteral("Next Page"));
    QVERIFY(panel.pageItems().first()->isVisible());
    QVERIFY(panel.pageItems().last()->isHidden());
    PanelsTest::saveGrab(&panel, "port-extension-first-page");
    QTest::mouseClick(panel.pageButton(), Qt::LeftButton);
    QVERIFY(panel.isShowingSecondPage());
    QCOMPARE(panel.pageButton()->text(), QStringLiteral("Previous Page"));
    QVERIFY(panel.pageItems().first()->isHidden());
    QVERIFY(panel.pageItems().last()->isVisible());
    PanelsTest::saveGrab(&panel, "port-extension-second-page");
}

void PortExtensionPanelTest::againstServer()
{
    // Declaration order matters: the server and the log folder outlive the worker that uses them.
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir logs;
    auto cfg = PanelsTest::connectedWorker(server, logs.path());
    QVERIFY(cfg);

    // The server's own untouched state: velocity factor 0.66.
    PortExtensionPortSettings serverDefault;
    serverDefault.velocityFactor = 0.66;
    QSignalSpy finished(cfg.get(), &VnaAsyncConfigurator::portExtensionOperationFinished);
    // Sets a known device state that differs from the panel's own 0.76, so that the panel has
    // something pending once it syncs.
    cfg->applyPortExtensionConfiguration(serverDefault, serverDefault);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, PanelsTest::WaitMs);
    QVERIFY(finished.at(0).at(0).toBool());

    QWidget host;
    host.resize(260, 900);
    PortExtensionPanel panel(cfg.get(), &host);
    panel.resize(260, 900);
    // Connected before the host is shown, so no status change from the first sync is missed.
    QSignalSpy status(&panel, &PortExtensionPanel::statusChanged);
    host.show();
    QTRY_VERIFY_WITH_TIMEOUT(panel.isSynced() && !status.isEmpty() && status.last().at(0) == "Pending",
                             PanelsTest::WaitMs);
    QCOMPARE(panel.deviceConfig()[0].velocityFactor, 0.66);
    QCOMPARE(panel.editedConfig()[0].velocityFactor, 0.76);
    auto *vf = panel.findChild<LabelButton *>("portExtensionVelocityFactor");
    QCOMPARE(vf->labelText(), QStringLiteral("0.76"));
    PanelsTest::saveGrab(&panel, "port-extension-pending");

    // Apply writes 0.76 and the page settles on "Off".
    auto *apply = panel.configureWidget()->applyButton();
    QVERIFY(apply->isEnabled());
    panel.applyConfiguration();
    // Port 2 is checked as well, since Apply writes both ports.
    QTRY_VERIFY_WITH_TIMEOUT(!panel.isDirty() && panel.refreshStatus() == "Off" &&
                                 panel.deviceConfig()[1].velocityFactor == 0.76,
                             PanelsTest::WaitMs);

    // Touching the edited button again closes its keypad.
    auto *distance = panel.configureWidget()->button(PortExtensionField::Distance);
    panel.editNumber(PortExtensionField::Distance, distance);
    QVERIFY(panel.openKeypad());
    QVERIFY(distance->isChecked());
    panel.editNumber(PortExtensionField::Distance, distance);
    QTRY_VERIFY(!panel.openKeypad());
    QVERIFY(!distance->isChecked());

    // A pending edit on port 2, then an Open measured on port 1: only port 1 is written.
    panel.applyFieldValue(1, PortExtensionField::Time, 1e-9);
    QCOMPARE(panel.refreshStatus(), QStringLiteral("Pending"));
    QSignalSpy measured(cfg.get(), &VnaAsyncConfigurator::portExtensionMeasurementFinished);
    // Counted before measure(), because the measurement is followed by a configuration write that
    // reports through the same signal.
    const int writesBefore = finished.count();
    panel.measure(true);
    QTRY_COMPARE_WITH_TIMEOUT(measured.count(), 1, PanelsTest::WaitMs);
    QVERIFY2(measured.at(0).at(0).toBool(), qPrintable(measured.at(0).at(2).toString()));
    // A status ending in "..." means an operation is still running; the values are compared only
    // after it has settled.
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() > writesBefore && !panel.refreshStatus().endsWith("..."),
                             PanelsTest::WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(panel.deviceConfig()[0].delay > 0.0, PanelsTest::WaitMs);

    // The delay of the simulated port 1 line: its length over the speed in the line.
    const BandPassFilterDut::Parameters dut;
    // The speed in the line is c / sqrt(permittivity), so the delay is length * sqrt(permittivity)
    // / c.
    const double lineDelay =
        dut.port1LineM * std::sqrt(dut.effectivePermittivity) / PortExtensionText::SpeedOfLight;
    const double measuredDelay = panel.deviceConfig()[0].delay;
    // The measured delay may be off by 5 percent, but the edited copy has to match the device's
    // value.
    QVERIFY2(std::fabs(measuredDelay - lineDelay) < 0.05 * lineDelay,
             qPrintable(QStringLiteral("%1 vs %2").arg(measuredDelay).arg(lineDelay)));
    QCOMPARE(panel.editedConfig()[0].delay, measuredDelay);
    // Port 2 keeps its 1 ns edit on the page and 0 on the device, which is why the status is still
    // "Pending".
    QCOMPARE(panel.deviceConfig()[1].delay, 0.0);
    QCOMPARE(panel.editedConfig()[1].delay, 1e-9);
    QCOMPARE(panel.refreshStatus(), QStringLiteral("Pending"));

    // Port Ext. on port 1 sends only that switch, built from the device values.
    QCOMPARE(panel.selectedPort(), 0);
    // Taken before the click, so the wait below needs a write newer than the measurement's.
    const int toggles = finished.count();
    QTest::mouseClick(panel.findChild<LabelButton *>("portExtensionEnabled"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() > toggles && panel.deviceConfig()[0].enabled,
                             PanelsTest::WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!panel.refreshStatus().endsWith("..."), PanelsTest::WaitMs);
    // Sending the edited values along with the switch would have put port 2's 1 ns on the device.
    QCOMPARE(panel.deviceConfig()[1].delay, 0.0);
    QCOMPARE(panel.editedConfig()[1].delay, 1e-9);
    QCOMPARE(panel.refreshStatus(), QStringLiteral("Pending"));
    cfg->stop();
}

QTEST_MAIN(PortExtensionPanelTest)
#include "tst_portextensionpanel.moc"
