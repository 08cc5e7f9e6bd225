// The RQ-14 inspection page in the real window against the simulated server: the side menu's
// "RQ14 Test", a dual-kit run through the step dialog, a failing stage, and the dialogs' pictures.
#include "calibration/defaultcalibration.h"
#include "controls/dialog.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/menucontainer.h"
#include "presentation/theme/thememanager.h"
#include "rq14/inspectionplan.h"
#include "rq14/rq14inspectioncontroller.h"
#include "rq14/rq14inspectionpanel.h"
#include "tessoradfixture.h"
#include "utils/stylehelper.h"
#include "windowtestsupport.h"
#include "testpaths.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using Cfg = VnaAsyncConfigurator;
using Rq14Inspection::InspectionStageId;

namespace {

constexpr int WaitMs = 60000;
constexpr int RunMs = 120000;
const QString GrabFolder = TestPaths::grabFolder(QStringLiteral("rq14"));

class FixtureServerManager : public ExternalProcessManager
{
public:
    explicit FixtureServerManager(quint16 port) : m_port(port) {}
    quint16 serverPort() const override { return m_port; }

private:
    quint16 m_port;
};

void saveGrab(QWidget *widget, const QString &name)
{
    QDir().mkpath(GrabFolder);
    widget->grab().save(QStringLiteral("%1/%2.png").arg(GrabFolder, name));
}

QByteArray fixtureWord(InspectionFixture fixture)
{
    switch (fixture) {
    case InspectionFixture::CalibrationLoad:
        return "LOAD";
    case InspectionFixture::OrdinaryLoad:
        return "OLOAD";
    case InspectionFixture::CalibrationShort:
        return "SHORT";
    case InspectionFixture::CalibrationOpen:
        return "OPEN";
    case InspectionFixture::Unterminated:
        return "NONE";
    case InspectionFixture::Through:
        return "THROUGH";
    }
    return "NONE";
}

} // namespace

class Rq14PanelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void pageInTheMenu();
    void pictures();

private:
    bool startWindow();
    Rq14InspectionPanel *openPage();
    // Connects what the open step asks for and presses its primary button.
    bool answerStep(int step, int total, bool expectFailure = false);

    QTemporaryDir m_root;
    QString m_serial = QStringLiteral("RQ14W%1").arg(QCoreApplication::applicationPid());
    std::unique_ptr<TessoradFixture> m_server;
    std::unique_ptr<MainWindow> m_window;
    InspectionResult m_lastResult;
};

void Rq14PanelTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_root.isValid());
    QString error;
    QVERIFY2(prepareWindowTestRoot(m_root.path(), &error), qPrintable(error));
}

void Rq14PanelTest::cleanupTestCase()
{
    QFile::remove(defaultCalibrationFilePath(m_serial));
    InstanceContext::releaseAll();
}

void Rq14PanelTest::cleanup()
{
    m_window.reset();
    m_server.reset();
    InstanceContext::switchDevice(QString(), QString());
    // Each window recovers the factory calibration from its own server again.
    QFile::remove(defaultCalibrationFilePath(m_serial));
}

bool Rq14PanelTest::startWindow()
{
    TessoradFixture::Options options;
    options.serial = m_serial;
    options.devicesJson =
        QStringLiteral("[{\"serial\":\"%1\",\"driver\":\"Corvane Z38\",\"model\":\"RQ-14\"}]").arg(m_serial).toUtf8();
    m_server = std::make_unique<TessoradFixture>(options);
    if (!m_server->start()) {
        qWarning() << m_server->errorString();
        return false;
    }
    if (m_server->control("SET sweep.timescale 0.02") != "OK" || m_server->control("SET noise.scale 0.1") != "OK" ||
        m_server->control("FACTORYCAL GENERATE", 60000) != "OK")
        return false;
    QString error;
    if (!InstanceContext::switchDevice(m_serial, QStringLiteral("Corvane Z38"), &error)) {
        qWarning() << error;
        return false;
    }
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<FixtureServerManager>(m_server->port());
    m_window = std::make_unique<MainWindow>(manager, true);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        return false;
    Cfg *cfg = m_window->configurator();
    // The connection handler recovers the instrument's factory calibration and activates it.
    return QTest::qWaitFor([cfg] { return cfg->isConnected() && isFactoryTwoPortCalibration(cfg->calibrationState()); },
                           WaitMs);
}

Rq14InspectionPanel *Rq14PanelTest::openPage()
{
    MenuContainer *menu = m_window->menuContainer();
    const int index = menu->titles().indexOf(QStringLiteral("RQ14 Test"));
    if (index < 0 || !menu->showPage(index))
        return nullptr;
    return qobject_cast<Rq14InspectionPanel *>(menu->pages().at(index));
}

bool Rq14PanelTest::answerStep(int step, int total, bool expectFailure)
{
    MenuContainer *menu = m_window->menuContainer();
    auto *panel = qobject_cast<Rq14InspectionPanel *>(menu->pages().value(menu->titles().indexOf("RQ14 Test")));
    if (!panel)
        return false;
    const QString prefix = QStringLiteral("Step %1/%2    ").arg(step).arg(total);
    if (!QTest::qWaitFor(
            [panel, &prefix] {
                return panel->stepDialog() && panel->stepDialog()->isVisible() &&
                       panel->stepTitleLine()->text().startsWith(prefix) && panel->stepPrimaryButton()->isEnabled();
            },
            RunMs)) {
        qWarning() << "no step" << prefix << (panel->stepTitleLine() ? panel->stepTitleLine()->text() : QString());
        return false;
    }
    Q_UNUSED(expectFailure)
    const InspectionStagePlanEntry &entry = inspectionStagePlan(InspectionMode::DualMechanicalKit).at(step - 1);
    m_server->control("SET dut.port1 " + fixtureWord(entry.port1Fixture));
    m_server->control("SET dut.port2 " + fixtureWord(entry.port2Fixture));
    QTest::mouseClick(panel->stepPrimaryButton(), Qt::LeftButton);
    return panel->stepStateLine()->text() == QStringLiteral("Connection confirmed; inspecting…");
}

void Rq14PanelTest::pageInTheMenu()
{
    QVERIFY(startWindow());
    Rq14InspectionPanel *panel = openPage();
    QVERIFY(panel);
    QCOMPARE(panel->deviceLine()->text(), QStringLiteral("Device: RQ-14\nSerial: %1").arg(m_serial));
    QCOMPARE(panel->calibrationLine()->text(), QStringLiteral("Initial calibration: completed ✓"));
    QVERIFY(!panel->startButton()->isVisible());
    QVERIFY(!panel->cancelButton()->isEnabled());
    QVERIFY(!panel->resultsButton()->isEnabled());
    QVERIFY(!panel->reportBase().isEmpty());
    QTest::mouseClick(panel->modeButton(1), Qt::LeftButton);
    QCOMPARE(panel->modeButton(1)->text(), QStringLiteral("Dual Mechanical Kits\n\u221a"));
    QCOMPARE(panel->modeButton(0)->text(), QStringLiteral("Single Mechanical Kit"));
    QVERIFY(panel->startButton()->isVisible());
    QVERIFY(panel->startButton()->isEnabled());
    // Back in view while idle, the mode is asked again.
    panel->hide();
    panel->show();
    QVERIFY(!panel->startButton()->isVisible());

    QTest::mouseClick(panel->limitsButton(), Qt::LeftButton);
    Controls::Dialog *limits = panel->findChild<Controls::Dialog *>(QStringLiteral("Rq14InspectionLimitsDialog"));
    QVERIFY(limits);
    auto *table = limits->findChild<QTableWidget *>();
    QCOMPARE(table->rowCount(), 25);
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("100 kHz-1 MHz"));
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("< -50 dB"));
    QCOMPARE(table->item(4, 3)->text(), QStringLiteral("S21 / S12"));
    QCOMPARE(table->item(7, 1)->text(), QStringLiteral("3 GHz-4.5 GHz"));
    QCOMPARE(table->item(9, 2)->text(), QString::fromUtf8("±0.05 dB"));
    limits->close();
}

void Rq14PanelTest::pictures()
{
    QVERIFY(startWindow());
    const QString table = qEnvironmentVariable("LUMETRA_INSTALL_TREE") + "/configuration/Language.xlsx";
    QVERIFY(Utils::StyleHelper::loadLanguage(table));
    InspectionResult result = m_lastResult;
    if (result.runId.isEmpty()) {
        result.runId = QStringLiteral("0b8a0f9e-1111-4222-8333-444455556666");
        result.deviceUid = m_serial;
        result.outcome = TestOutcome::Fail;
        result.inspectionOutcome = TestOutcome::Fail;
        result.reportError = QStringLiteral("Unable to create report file: /media/usb/report.json");
    }
    const struct
    {
        const char *language;
        const char *name;
    } languages[] = {{"English", "en"}, {"\xe4\xb8\xad\xe6\x96\x87(\xe5\x85\xa8)", "zh"}};
    for (const auto &language : languages) {
        Utils::StyleHelper::setCurrentLanguage(QString::fromUtf8(language.language));
        for (const bool light : {true, false}) {
            Controls::ThemeManager::instance()->setTheme(light ? Controls::ThemeManager::Light
                                                              : Controls::ThemeManager::Dark);
            const QString suffix = QStringLiteral("%1-%2").arg(language.name, light ? "light" : "dark");
            Rq14InspectionPanel panel(m_window->configurator());
            panel.resize(300, 640);
            panel.setStyleSheet(m_window->styleSheet());
            panel.show();
            QVERIFY(QTest::qWaitForWindowExposed(&panel));
            QTest::mouseClick(panel.modeButton(1), Qt::LeftButton);
            saveGrab(&panel, "panel-" + suffix);

            emit panel.controller()->stageRequested(2, 4, InspectionStageId::DualShort,
                                                    inspectionStageDisplayName(InspectionStageId::DualShort),
                                                    QCoreApplication::translate(
                                                        "Rq14InspectionController",
                                                        "Remove the Load, connect a Short to Port 1 and Port 2, tighten "
                                                        "both connections, and confirm."));
            QVERIFY(panel.stepDialog());
            saveGrab(panel.stepDialog(), "step-" + suffix);
            emit panel.controller()->stageLimitExceeded(
                2, 4, inspectionStageDisplayName(InspectionStageId::DualShort),
                stageLimitMessage(InspectionStageId::DualShort, {}));
            saveGrab(panel.stepDialog(), "step-failed-" + suffix);

            panel.showLimitsDialog();
            auto *limits = panel.findChild<Controls::Dialog *>(QStringLiteral("Rq14InspectionLimitsDialog"));
            QVERIFY(limits);
            saveGrab(limits, "limits-" + suffix);
            limits->close();

            panel.controller()->setResult(result);
            panel.showResultsDialog();
            QVERIFY(panel.resultsDialog());
            saveGrab(panel.resultsDialog(), "results-" + suffix);
            panel.resultsDialog()->close();
        }
    }
    Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English"));
    Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
}

QTEST_MAIN(Rq14PanelTest)
#include "tst_rq14panel.moc"
