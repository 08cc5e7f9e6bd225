/*
 * Drives a MainWindowSession through its configurator's signals and checks the visible results:
 * the notice in the device strip, the window title and the stored state file. One test emits the
 * connection signals by hand, the other lets the configurator connect to a simulated server. In
 * both, the fixture and the strip are declared before the wiring that points to them, so they
 * outlive it.
 */
#include "sessionfixture.h"

#include "files/projectarchive.h"
#include "mainwindow/deviceinfowidget.h"
#include "mainwindow/mainwindowsession.h"
#include "mainwindow/sessionstatecontroller.h"
#include "tessoradfixture.h"

#include <QJsonDocument>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class WindowSessionTest : public QObject
{
    Q_OBJECT

    static bool shown(const DeviceInfoWidget &strip, const char *name)
    {
        // The strip itself is never shown, so isVisible() would be false for every child.
        // isVisibleTo() asks whether the child would appear if the strip did. A name that is not
        // found counts as not shown.
        const auto *widget = strip.findChild<QWidget *>(QLatin1String(name));
        return widget && widget->isVisibleTo(&strip);
    }

private slots:
    void shortConnectionLossesAreNotShown()
    {
        SessionFixture session;
        DeviceInfoWidget strip;
        MainWindowSession wiring(&session.configurator, &session.plots, &session.layout, nullptr, &strip);
        wiring.disconnectNoticeTimer()->setInterval(300);
        emit session.configurator.connectionStateChanged(true);
        QVERIFY(!shown(strip, "disconnectedNotice"));
        emit session.configurator.connectionStateChanged(false);
        QTest::qWait(100);
        emit session.configurator.connectionStateChanged(true);
        // The loss lasted 100 ms of the 300 ms interval. A timer still running after the reconnect
        // would fire within these 500 ms and show the notice.
        QTest::qWait(500);
        QVERIFY(!shown(strip, "disconnectedNotice"));
        emit session.configurator.connectionStateChanged(false);
        QTRY_VERIFY_WITH_TIMEOUT(shown(strip, "disconnectedNotice"), 5000);
    }

    // Against the simulated server: the strip shows the connected instrument, and a sweep change
    // the instrument applied is stored 400 ms later.
    void appliedSweepChangesAreStored()
    {
        TessoradFixture server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QTemporaryDir dir;
        SessionFixture session;
        session.configurator.setServerEndpoint(server.host(), server.port());
        session.configurator.setDeviceOpenLogFolder(dir.path());
        DeviceInfoWidget strip;
        MainWindowSession wiring(&session.configurator, &session.plots, &session.layout, nullptr, &strip);
        wiring.notify = [](const QString &) {};
        const QString current = dir.filePath(QStringLiteral("current.vnaz"));
        wiring.state()->hasDeviceSelection = [] { return true; };
        wiring.state()->currentStatePath = [&] { return current; };
        // Both spies must exist before start(), since a spy records only what is emitted after its
        // construction.
        QSignalSpy title(&wiring, &MainWindowSession::windowTitleChanged);
        QSignalSpy saved(wiring.state(), &SessionStateController::stateSaved);
        session.configurator.start();
        QTRY_VERIFY_WITH_TIMEOUT(session.configurator.isConnected(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(title.count() > 0, 20000);
        const vna_device_info info = session.configurator.currentDeviceInfo();
        QCOMPARE(title.last().at(0).toString(), QStringLiteral("Lumetra \u2014 %1 \u2014 %2")
                                                    .arg(QString::fromLatin1(info.model), QString::fromLatin1(info.serial)));
        QCOMPARE(strip.findChild<QLabel *>(QStringLiteral("model"))->text(), QString::fromLatin1(info.model).trimmed());

        // Drops the saves recorded while connecting, so last() below returns one emitted after
        // this point.
        saved.clear();
        session.setPoints(101);
        QVERIFY(saved.wait(20000));
        QVERIFY(saved.last().at(1).toBool());
        const ProjectArchiveReader reader(current);
        QJsonObject state;
        QVERIFY(readProjectStateObject(reader, &state));
        QVERIFY(QJsonDocument(state.value("hardware").toObject()).toJson(QJsonDocument::Compact).contains("101"));
        QSignalSpy finished(&session.configurator, &VnaAsyncConfigurator::shutdownFinished);
        session.configurator.shutdown();
        // wait() sees only emissions that come after it begins; count() covers a shutdown that
        // finished inside the call above.
        QVERIFY(finished.wait(20000) || finished.count() > 0);
    }
};

QObject *makeWindowSessionTest()
{
    return new WindowSessionTest;
}

#include "tst_windowsession.moc"
