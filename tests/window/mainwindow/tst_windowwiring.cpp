// The window's own wiring, in the real window: the screen lock from Preference, forwarding
// changes from the SCPI dialog, and the rules of a device switch.
#include "controls/notificationmessage.h"
#include "device/vnaasyncconfigurator.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/preferencedialog.h"
#include "mainwindow/sessionstatecontroller.h"
#include "mainwindow/titlebar.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/lockwidget.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "scpiforward/forwardingsettings.h"
#include "scpiforward/scpiforwardingcontroller.h"
#include "scpiforward/scpiforwardingdialog.h"
#include "scpiforward/scpiforwardingserver.h"
#include "windowtestsupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>
#include <memory>

namespace {

QAction *systemAction(MainWindow &window, const char *name)
{
    return window.titleBar()->systemMenu()->findChild<QAction *>(QLatin1String(name));
}

void click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

} // namespace

class WindowWiringTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void screenLockFromPreference();
    void forwardingChangeReachesControllerAndListener();
    void forwardingPortInUseOffersTheNext();
    void switchRefusedWhileCalibrating();
    void switchWithoutSelectionSavesNothing();
    void readmeMenuPathsExist();
    void readmeForwardingMatchesTheWindow();

private:
    QTemporaryDir m_root;
};

void WindowWiringTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    QString error;
    QVERIFY2(prepareWindowTestRoot(m_root.path(), &error), qPrintable(error));
}

void WindowWiringTest::cleanupTestCase()
{
    InstanceContext::releaseAll();
}

void WindowWiringTest::cleanup()
{
    InstanceContext::switchDevice(QString(), QString());
}

// Preference's Screen Lock shows the lock button; locked, a press elsewhere reaches nothing and
// the button unlocks again. Preference shows the lock's real state when opened again.
void WindowWiringTest::screenLockFromPreference()
{
    auto manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    LockWidget *lock = window.lockWidget();
    QVERIFY(lock);
    QVERIFY(!lock->getScreenLockEnable());

    systemAction(window, "preferenceAction")->trigger();
    PreferenceDialog *preference = window.preferenceDialog();
    QTRY_VERIFY(preference->isVisible());
    LabelButton *screenLock = preference->button(QStringLiteral("ScreenLock"));
    QVERIFY(screenLock && screenLock->isVisible());
    click(screenLock);
    QTRY_VERIFY(lock->getScreenLockEnable());
    preference->hide();

    // Locked: a press on Quick does not open the quick page.
    click(lock);
    QVERIFY(lock->isLocked());
    auto *quick = window.findChild<QPushButton *>(QStringLiteral("btnQuick"));
    QVERIFY(quick);
    click(quick);
    QVERIFY(!quick->isChecked());
    click(lock);
    QVERIFY(!lock->isLocked());

    systemAction(window, "preferenceAction")->trigger();
    QTRY_VERIFY(preference->isVisible());
    QVERIFY(screenLock->isChecked());
    QCOMPARE(screenLock->labelText(), QStringLiteral("On"));
    click(screenLock);
    QTRY_VERIFY(!lock->getScreenLockEnable());
    preference->hide();
}

// A change in the forwarding dialog replaces the controller's configuration and restarts the
// listener on the new port.
void WindowWiringTest::forwardingChangeReachesControllerAndListener()
{
    QString error;
    QVERIFY2(InstanceContext::switchDevice(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
    auto manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    ScpiForwardingDialog *dialog = window.forwardingDialog();
    QVERIFY(dialog);
    // A port nobody holds: picked by the system, then let go.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    auto *enable = dialog->findChild<QCheckBox *>(QStringLiteral("enableCheckBox"));
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("listenPortEdit"));
    QVERIFY(enable && edit);
    if (enable->isChecked())
        enable->click();
    QVERIFY(!window.forwardingConfig().Enabled);
    edit->setText(QString::number(port));
    enable->click();
    QVERIFY(window.forwardingConfig().Enabled);
    QCOMPARE(window.forwardingConfig().ListenPort, port);
    QCOMPARE(window.forwardingController()->configuration().ListenPort, port);
    QTRY_COMPARE(window.forwardingServer()->listeningPort(), port);
    QVERIFY(window.forwardingServer()->listeningAddress().isLoopback());
    enable->click();
    QTRY_COMPARE(window.forwardingServer()->listeningPort(), quint16(0));
    QVERIFY(!window.forwardingController()->configuration().Enabled);
}

// A port another program holds is named, and the next free one is offered in the dialog.
void WindowWiringTest::forwardingPortInUseOffersTheNext()
{
    QString error;
    QVERIFY2(InstanceContext::switchDevice(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
    auto manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    ScpiForwardingDialog *dialog = window.forwardingDialog();
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    auto *enable = dialog->findChild<QCheckBox *>(QStringLiteral("enableCheckBox"));
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("listenPortEdit"));
    if (enable->isChecked())
        enable->click();
    edit->setText(QString::number(other.serverPort()));
    enable->click();
    const QString message = Controls::NotificationMessage::instance()->lastMessage();
    QVERIFY2(message.startsWith(QStringLiteral("SCPI listen port %1 is in use by another program. Port ")
                                    .arg(other.serverPort())),
             qPrintable(message));
    bool ok = false;
    const quint16 offered = quint16(edit->text().toUInt(&ok));
    QVERIFY(ok && offered > other.serverPort());
    QVERIFY(message.contains(QStringLiteral("Port %1 is free").arg(offered)));
    QVERIFY(!enable->isChecked());
    QVERIFY(edit->isEnabled());
    QVERIFY(dialog->findChild<QTextBrowser *>(QStringLiteral("logBrowser"))
                ->toPlainText()
                .contains(QStringLiteral("port_in_use")));
    // Switching on again takes the offered port.
    enable->click();
    QTRY_COMPARE(window.forwardingServer()->listeningPort(), offered);
    enable->click();
}

// While a calibration runs the window refuses to move to another instrument.
void WindowWiringTest::switchRefusedWhileCalibrating()
{
    auto manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    window.configurator()->setManualCalibrationActive(true);
    QSignalSpy states(&window, &MainWindow::switchStateChanged);
    window.connectToDevice(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"));
    QCOMPARE(Controls::NotificationMessage::instance()->lastMessage(),
             QStringLiteral("Finish the current operation before changing devices."));
    QCOMPARE(window.switchState(), 0);
    QVERIFY(states.isEmpty());
    QVERIFY(!InstanceContext::hasDeviceSelection());
    window.configurator()->setManualCalibrationActive(false);
}

// With no device selected there is no state to keep: the switch goes straight to the shutdown
// and ends on the new instrument.
void WindowWiringTest::switchWithoutSelectionSavesNothing()
{
    QVERIFY(!InstanceContext::hasDeviceSelection());
    auto manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    QSignalSpy saved(window.session()->state(), &SessionStateController::stateSaved);
    QSignalSpy states(&window, &MainWindow::switchStateChanged);
    QSignalSpy finished(&window, &MainWindow::deviceSwitchFinished);
    window.connectToDevice(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"));
    QVERIFY(!window.session()->state()->pendingStateSave());
    QVERIFY(!states.isEmpty());
    QVERIFY(window.switchState() >= 2);
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
    QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
    QCOMPARE(InstanceContext::deviceSerial(), QStringLiteral("SIM0001"));
    QVERIFY(saved.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 60000);
}

// Every menu path the README names (`File > Exit`, `System > SCPI`) is one the window has, so a
// renamed or moved item cannot leave the README pointing at nothing.
void WindowWiringTest::readmeMenuPathsExist()
{
    QFile readme(QStringLiteral(LUMETRA_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(readme.readAll());
    auto manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    const QHash<QString, QMenu *> roots{{QStringLiteral("File"), window.titleBar()->fileMenu()},
                                        {QStringLiteral("System"), window.titleBar()->systemMenu()}};
    const QRegularExpression path(QStringLiteral("`((?:File|System)(?: > [^`>]+)+)`"));
    int paths = 0;
    for (auto it = path.globalMatch(text); it.hasNext(); ++paths) {
        const QString named = it.next().captured(1);
        const QStringList steps = named.split(QStringLiteral(" > "));
        QMenu *menu = roots.value(steps.first());
        for (int i = 1; i < steps.size(); ++i) {
            QVERIFY2(menu, qPrintable(named));
            QAction *item = nullptr;
            for (QAction *action : menu->actions()) {
                if (action->text().remove(QLatin1Char('&')) == steps.at(i))
                    item = action;
            }
            QVERIFY2(item,
                     qPrintable(QStringLiteral("README names %1; the window has no such item").arg(named)));
            menu = item->menu();
        }
    }
    QVERIFY2(paths >= 3, "the README names fewer menu paths than it did");
}

// The README's forwarding paragraph tells what the window does: forwarding stays off until the
// user enables it (the setting's default), and its sample trace reply is that of the sweep the
// program starts with.
void WindowWiringTest::readmeForwardingMatchesTheWindow()
{
    QFile readme(QStringLiteral(LUMETRA_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(readme.readAll()).simplified();
    QVERIFY(!ForwardingSettings::Enabled.fallback);
    QVERIFY2(text.contains(QStringLiteral("forwarding in the window is off until you tick Enable in "
                                          "`System > SCPI`")),
             "the README does not say that the window's forwarding starts off");
    QVERIFY(text.contains(QStringLiteral("`") + ForwardingSettings::Enabled.key + QStringLiteral("=true`")));

    const QRegularExpression tuples(
        QStringLiteral("`:VNA:TRACE:DATA\\? S21`[^|]*\\|[^|]*`\\[(\\d+),[^,\\]]+,[^\\]]+\\],\\[(\\d+),"));
    const QRegularExpressionMatch sample = tuples.match(text);
    QVERIFY2(sample.hasMatch(), "the README shows no sample trace reply");
    const VnaAsyncConfigurator::FreqSweepProfile factory;
    const double step = (factory.stopFreq - factory.startFreq) / (factory.points - 1);
    QCOMPARE(sample.captured(1).toDouble(), factory.startFreq);
    QCOMPARE(sample.captured(2).toDouble(), factory.startFreq + step);
}

QTEST_MAIN(WindowWiringTest)
#include "tst_windowwiring.moc"
