// The forwarding dialog on its own, offscreen: switching, validation notes, remote opt-in,
// status line, traffic log lines and their cap.
#include "scpiforward/scpiforwardingcontroller.h"
#include "scpiforward/scpiforwardingdialog.h"
#include "scpiforward/scpiforwardingserver.h"
#include "testpaths.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextBrowser>
#include <QtTest>

namespace {

// Endpoint handed to each dialog built here. The port takes part in a check of its own: the
// "upstream port" row types the same number as listen port and expects to be refused.
const QHostAddress Upstream(QHostAddress::LocalHost);
constexpr quint16 UpstreamPort = 19542;

// Text of the last block in the log, which is the newest line because entries are appended. An
// empty document still has one block, so the result is then an empty string.
QString lastLine(ScpiForwardingDialog &dialog)
{
    return dialog.findChild<QTextBrowser *>("logBrowser")->document()->lastBlock().text();
}

int lineCount(ScpiForwardingDialog &dialog)
{
    QTextDocument *document = dialog.findChild<QTextBrowser *>("logBrowser")->document();
    // An empty QTextDocument reports a blockCount() of 1, so emptiness is asked first; otherwise a
    // cleared log would count as one line.
    return document->isEmpty() ? 0 : document->blockCount();
}

// Leaves a PNG of the widget for a person to look at. The results of mkpath() and save() are not
// checked, so a folder that cannot be written does not fail a test.
void saveGrab(QWidget &widget, const QString &name)
{
    const QString folder = TestPaths::grabFolder(QStringLiteral("scpiforward"));
    QDir().mkpath(folder);
    widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

// Each slot builds its own dialog, so no widget state passes from one test to the next. Apart from
// statusFollowsTheListener(), the slots pass a null controller, and the dialog's signals, fields
// and log are then all there is to observe. Children are found by object name: renaming one in the
// dialog makes findChild() return null and the test crash instead of failing a comparison.
class TestForwardingDialog : public QObject
{
    Q_OBJECT

private slots:
    void layoutAndTexts()
    {
        ScpiForwardingDialog dialog(nullptr, ScpiForwardingConfig(), Upstream, UpstreamPort);
        QCOMPARE(dialog.objectName(), QStringLiteral("ScpiForwardingDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("SCPI"));
        QCOMPARE(dialog.minimumSize(), QSize(640, 460));
        QVERIFY(!dialog.isModal());
        QCOMPARE(dialog.titleBar()->height(), 35);
        // These values come from a default ScpiForwardingConfig, port 5025 on loopback with remote
        // access off. They are read before show(), so they must already stand after construction.
        QCOMPARE(dialog.findChild<QLabel *>("statusLabel")->text(), QStringLiteral("Status: Stopped"));
        QCOMPARE(dialog.findChild<QLabel *>("listenAddressValueLabel")->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(dialog.findChild<QLineEdit *>("listenPortEdit")->text(), QStringLiteral("5025"));
        QVERIFY(dialog.findChild<QLineEdit *>("listenPortEdit")->isEnabled());
        QCOMPARE(dialog.findChild<QCheckBox *>("enableCheckBox")->text(), QStringLiteral("Enable"));
        QVERIFY(!dialog.findChild<QCheckBox *>("allowRemoteCheckBox")->isChecked());
        QCOMPARE(dialog.findChild<QLabel *>("remoteHintLabel")->text(),
                 QStringLiteral("Only this computer can connect."));
        QCOMPARE(dialog.findChild<QPushButton *>("clearButton")->size(), QSize(100, 35));
        QVERIFY(dialog.findChild<QTextBrowser *>("logBrowser")->isReadOnly());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        saveGrab(dialog, QStringLiteral("dialog-stopped"));
    }

    void switchOnRefusals_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");
        // An empty field is no number, and 19542 equals UpstreamPort, so the rows meet two
        // different rules and expect two different messages.
        QTest::newRow("empty port") << QString()
                                    << QStringLiteral("SCPI listen port must be between 1 and 65535.");
        QTest::newRow("upstream port") << QString::number(UpstreamPort)
                                       << QStringLiteral("SCPI listen port must differ from upstream port.");
    }

    void switchOnRefusals()
    {
        QFETCH(QString, port);
        QFETCH(QString, message);
        ScpiForwardingDialog dialog(nullptr, ScpiForwardingConfig(), Upstream, UpstreamPort);
        dialog.show();
        QSignalSpy changed(&dialog, &ScpiForwardingDialog::configurationChanged);
        QSignalSpy enable(&dialog, &ScpiForwardingDialog::enableRequested);
        auto *edit = dialog.findChild<QLineEdit *>("listenPortEdit");
        // The field starts out with 5025 and must be emptied first. Typing goes through the edit's
        // key handling, including any validator, which setText() would bypass. For the empty row
        // keyClicks() sends nothing and the field stays blank.
        edit->clear();
        QTest::keyClicks(edit, port);
        auto *box = dialog.findChild<QCheckBox *>("enableCheckBox");
        // A check box reacts only over its indicator and label. The default click position is the
        // centre, which may lie past the label in a wide box, hence a point 5 px from the left
        // edge.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        // A refusal leaves the dialog as it was before the click: box unchecked, port editable and
        // neither signal sent, so a receiver never hears of the rejected port.
        QVERIFY(!box->isChecked());
        QVERIFY(edit->isEnabled());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(enable.count(), 0);
        // Compared from the end because the line opens with a time and a sequence number that
        // change from run to run.
        QVERIFY2(
            lastLine(dialog).endsWith(QStringLiteral("System  0 B  0 ms  configuration_error  ") + message),
            qPrintable(lastLine(dialog)));
        QVERIFY(!dialog.configuration().Enabled);
        // The rejected text stays out of the configuration, which keeps 5025 while the field is
        // blank or holds 19542.
        QCOMPARE(dialog.configuration().ListenPort, quint16(5025));
    }

    void switchOnAndOffOnLoopback()
    {
        ScpiForwardingDialog dialog(nullptr, ScpiForwardingConfig(), Upstream, UpstreamPort);
        // Even with a LAN at hand, no opt-in means loopback.
        dialog.setLanAddressProvider([] { return QHostAddress(QStringLiteral("192.168.1.20")); });
        dialog.show();
        QSignalSpy changed(&dialog, &ScpiForwardingDialog::configurationChanged);
        QSignalSpy enable(&dialog, &ScpiForwardingDialog::enableRequested);
        // Two spies count their signals but cannot tell which came first, so both handlers write
        // into one list. The configuration has to arrive before the enable request; a receiver
        // that starts listening on the request would otherwise still hold 5025 instead of 5031.
        QStringList order;
        connect(&dialog, &ScpiForwardingDialog::configurationChanged, this, [&] { order << "config"; });
        connect(&dialog, &ScpiForwardingDialog::enableRequested, this, [&] { order << "enable"; });
        auto *edit = dialog.findChild<QLineEdit *>("listenPortEdit");
        edit->setText(QStringLiteral("5031"));
        auto *box = dialog.findChild<QCheckBox *>("enableCheckBox");
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        QVERIFY(box->isChecked());
        // Equality with the two-element list also proves that each signal came exactly once. The
        // takeFirst() calls below then remove those entries, so the ones after the second click
        // read the switch-off.
        QCOMPARE(order, (QStringList{"config", "enable"}));
        const auto on = changed.takeFirst().at(0).value<ScpiForwardingConfig>();
        QVERIFY(on.Enabled);
        QCOMPARE(on.ListenAddress, QHostAddress(QHostAddress::LocalHost));
        QVERIFY(!on.AllowRemote);
        QCOMPARE(on.ListenPort, quint16(5031));
        QCOMPARE(enable.takeFirst().at(0).toBool(), true);
        // Port and opt-in are locked while forwarding is on, so the fields cannot drift away from
        // the configuration already sent out.
        QVERIFY(!edit->isEnabled());
        QVERIFY(!dialog.findChild<QCheckBox *>("allowRemoteCheckBox")->isEnabled());
        QVERIFY(lastLine(dialog).contains(QStringLiteral("local_only")));

        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        QVERIFY(!box->isChecked());
        // Switching off sends both signals again, a configuration with Enabled false and a request
        // of false.
        QVERIFY(!changed.takeFirst().at(0).value<ScpiForwardingConfig>().Enabled);
        QCOMPARE(enable.takeFirst().at(0).toBool(), false);
        QVERIFY(edit->isEnabled());
    }

    // A listener that cannot take its port switches forwarding off, says why in the log and puts
    // the next free port in the field, ready to switch on again; without one the port stays.
    void portInUseOffersTheNextFreePort_data()
    {
        QTest::addColumn<quint16>("freePort");
        QTest::addColumn<QString>("shownPort");
        // The quint16() casts are needed: a row's data must have exactly the type of its column,
        // and a bare 5032 would be an int. Zero means that no free port was found.
        QTest::newRow("a free port next") << quint16(5032) << QStringLiteral("5032");
        QTest::newRow("none free") << quint16(0) << QStringLiteral("5031");
    }

    void portInUseOffersTheNextFreePort()
    {
        QFETCH(quint16, freePort);
        QFETCH(QString, shownPort);
        ScpiForwardingDialog dialog(nullptr, ScpiForwardingConfig(), Upstream, UpstreamPort);
        dialog.show();
        auto *edit = dialog.findChild<QLineEdit *>("listenPortEdit");
        edit->setText(QStringLiteral("5031"));
        auto *box = dialog.findChild<QCheckBox *>("enableCheckBox");
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        // offerListenPort() is tried on a dialog that is switched on, so this confirms the
        // starting state; otherwise the unchecked box below would prove nothing.
        QVERIFY(dialog.configuration().Enabled);
        // Created after the click on purpose: the request sent by switching on is not recorded,
        // and the final count of 0 speaks for offerListenPort() alone.
        QSignalSpy enable(&dialog, &ScpiForwardingDialog::enableRequested);
        const QString reason = QStringLiteral("Port 5031 is in use by another program.");
        dialog.offerListenPort(freePort, reason);
        QVERIFY(!box->isChecked());
        QVERIFY(!dialog.configuration().Enabled);
        // With 5032 offered the field changes from 5031 to 5032; with 0 it keeps 5031. Either way
        // it is editable again, so another port can be typed.
        QCOMPARE(edit->text(), shownPort);
        QVERIFY(edit->isEnabled());
        QVERIFY2(lastLine(dialog).endsWith(QStringLiteral("port_in_use  ") + reason),
                 qPrintable(lastLine(dialog)));
        // Unchecking was the listener's doing, not a request of the user's.
        QCOMPARE(enable.count(), 0);
    }

    void remoteAccessIsAnExplicitOptIn_data()
    {
        QTest::addColumn<QString>("lan");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("localNote");
        // String literals may be streamed into QString columns, as QTest converts them. The second
        // row uses loopback as the provider's answer for a machine without a LAN address, and then
        // a note in the log is expected.
        QTest::newRow("lan address") << "192.168.1.20"
                                     << "192.168.1.20" << false;
        QTest::newRow("no lan") << "127.0.0.1"
                                << "127.0.0.1" << true;
    }

    void remoteAccessIsAnExplicitOptIn()
    {
        QFETCH(QString, lan);
        QFETCH(QString, address);
        QFETCH(bool, localNote);
        ScpiForwardingDialog dialog(nullptr, ScpiForwardingConfig(), Upstream, UpstreamPort);
        // Set before the opt-in is clicked, because the address label is compared right after that
        // click, before forwarding is switched on.
        dialog.setLanAddressProvider([lan] { return QHostAddress(lan); });
        dialog.show();
        auto *remote = dialog.findChild<QCheckBox *>("allowRemoteCheckBox");
        auto *label = dialog.findChild<QLabel *>("listenAddressValueLabel");
        QTest::mouseClick(remote, Qt::LeftButton, {}, QPoint(5, remote->height() / 2));
        QVERIFY(remote->isChecked());
        QCOMPARE(label->text(), address);
        QCOMPARE(dialog.findChild<QLabel *>("remoteHintLabel")->text(),
                 QStringLiteral("Other hosts on the network can connect (no password)."));
        // Listens from here on, so the count of 1 covers switching on and says nothing about the
        // opt-in click before it.
        QSignalSpy changed(&dialog, &ScpiForwardingDialog::configurationChanged);
        auto *box = dialog.findChild<QCheckBox *>("enableCheckBox");
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        QCOMPARE(changed.count(), 1);
        const auto config = changed.at(0).at(0).value<ScpiForwardingConfig>();
        QVERIFY(config.AllowRemote);
        QCOMPARE(config.ListenAddress, QHostAddress(address));
        // One comparison serves both rows: the note must be in the last line when no LAN address
        // was found, and must be missing when there was one.
        QCOMPARE(lastLine(dialog).contains(
                     QStringLiteral("local_only  No active LAN IPv4 address was found; using 127.0.0.1.")),
                 localNote);
        // The row's tag becomes part of the file name, with spaces replaced: "no lan" gives
        // dialog-remote-no-lan.png.
        saveGrab(dialog,
                 QStringLiteral("dialog-remote-") + QString(QTest::currentDataTag()).replace(' ', '-'));

        // Switched off, the opt-in can be taken back: loopback again.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        // Forwarding has to be off by now. The opt-in box is disabled while it is on, and a click
        // on a disabled box would leave it checked.
        QTest::mouseClick(remote, Qt::LeftButton, {}, QPoint(5, remote->height() / 2));
        QCOMPARE(label->text(), QStringLiteral("127.0.0.1"));
        QVERIFY(!dialog.configuration().AllowRemote);
    }

    void logLines()
    {
        ScpiForwardingLogEntry entry;
        // A fixed time makes the whole line predictable. The date does not appear in it, only
        // 03:04:05.678.
        entry.timestamp = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678));
        entry.sequence = 12;
        entry.direction = QStringLiteral("Receive");
        // The two byte counts differ so that the line reveals which one was used: Receive prints
        // the request's 7 B and Send the response's 99 B.
        entry.requestBytes = 7;
        entry.responseBytes = 99;
        entry.durationMs = 3;
        entry.result = QStringLiteral("queued");
        // The payload has 5 visible characters plus carriage return and line feed, 7 bytes in all.
        // Both control characters come out as visible escapes, which keeps one entry on one log
        // line.
        entry.detail = describeForwardingPayload("*IDN?\r\n", true);
        QCOMPARE(ScpiForwardingDialog::formatLogEntry(entry),
                 QStringLiteral("[03:04:05.678] #12 Receive  7 B  3 ms  queued  payload=*IDN?\\r\\n"));
        entry.direction = QStringLiteral("Send");
        // With an empty detail the line must end right after the result, without the two spaces
        // that would separate a detail.
        entry.detail.clear();
        QCOMPARE(ScpiForwardingDialog::formatLogEntry(entry),
                 QStringLiteral("[03:04:05.678] #12 Send  99 B  3 ms  queued"));

        // Shown as text: markup from a client stays characters.
        ScpiForwardingDialog dialog(nullptr, ScpiForwardingConfig(), Upstream, UpstreamPort);
        entry.detail = QStringLiteral("payload=<b>x</b>");
        dialog.appendLogEntry(entry);
        // Were the detail taken as markup, the block's text would read payload=x and differ from
        // the formatted line.
        QCOMPARE(lastLine(dialog), ScpiForwardingDialog::formatLogEntry(entry));
        QTest::mouseClick(dialog.findChild<QPushButton *>("clearButton"), Qt::LeftButton);
        QCOMPARE(lineCount(dialog), 0);
    }

    void logIsCapped()
    {
        ScpiForwardingDialog dialog(nullptr, ScpiForwardingConfig(), Upstream, UpstreamPort);
        ScpiForwardingLogEntry entry;
        entry.timestamp = QDateTime::currentDateTime();
        entry.direction = QStringLiteral("Receive");
        entry.result = QStringLiteral("queued");
        // With 250 entries more than the cap, entries 1 to 250 have to go and #251 becomes the
        // oldest line kept.
        const int total = ScpiForwardingDialog::MaxLogLines + 250;
        for (int i = 1; i <= total; ++i) {
            entry.sequence = quint64(i);
            dialog.appendLogEntry(entry);
        }
        QCOMPARE(lineCount(dialog), ScpiForwardingDialog::MaxLogLines);
        const QString first = dialog.findChild<QTextBrowser *>("logBrowser")->document()->firstBlock().text();
        // The direction is part of the searched text, so that #251 cannot be confused with a
        // longer number such as #2510.
        QVERIFY2(first.contains(QStringLiteral("#251 Receive")), qPrintable(first));
        QVERIFY(lastLine(dialog).contains(QStringLiteral("#%1 Receive").arg(total)));
    }

    void statusFollowsTheListener()
    {
        // Server, controller and dialog are declared in order of dependence. Locals are destroyed
        // in reverse, so the dialog goes before the controller it was given, and the controller
        // before the server.
        ScpiForwardingServer server;
        ScpiForwardingConfig config;
        // Port 0 lets the system pick a free port, so the test cannot collide with a program
        // already using 5025. The chosen number is read back from listeningPort().
        config.ListenPort = 0;
        ScpiForwardingController controller(&server, nullptr, config);
        ScpiForwardingDialog dialog(&controller, ScpiForwardingConfig(), Upstream, UpstreamPort);
        dialog.show();
        auto *status = dialog.findChild<QLabel *>("statusLabel");
        // Listening and upstream readiness are two separate conditions: a started server shows
        // "Not Ready" until setUpstreamReady(true).
        QVERIFY(server.start(config));
        QCOMPARE(status->text(), QStringLiteral("Status: Not Ready"));
        server.setUpstreamReady(true);
        QCOMPARE(status->text(), QStringLiteral("Status: Listening"));

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.listeningPort());
        // QTRY_VERIFY runs the event loop while it waits, which the client socket needs to
        // complete its connection.
        QTRY_VERIFY(!controller.activePeer().isEmpty());
        QCOMPARE(status->text(), QStringLiteral("Status: Client Connected  ") + controller.activePeer());
        // The peer is named by the client's end of the connection, so its port is the client's
        // local port and not the listening one.
        QCOMPARE(controller.activePeer(), QStringLiteral("127.0.0.1:%1").arg(client.localPort()));

        // A request leaves its two records in the traffic log.
        client.write("*IDN?\n");
        // The expected reply is 16 characters and a line feed, which is the 17 B in the Send
        // record below. That record must already be in the log once the client has the reply.
        QTRY_VERIFY(client.bytesAvailable() > 0);
        QCOMPARE(client.readAll(), QByteArray("SERVER_NOT_READY\n"));
        QVERIFY(lastLine(dialog).contains(
            QStringLiteral("Send  17 B  0 ms  not_ready  payload=SERVER_NOT_READY\\n")));
        saveGrab(dialog, QStringLiteral("dialog-client"));

        client.disconnectFromHost();
        // The closed connection is noticed through the event loop and has to be waited for,
        // whereas stop() must have changed the label by the time it returns.
        QTRY_COMPARE(status->text(), QStringLiteral("Status: Listening"));
        server.stop();
        QCOMPARE(status->text(), QStringLiteral("Status: Stopped"));
    }
};

// Creates the QApplication that widgets need, then runs each private slot as a test, once per row
// where a _data slot exists. The .moc include below is required because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_MAIN(TestForwardingDialog)
#include "tst_forwardingdialog.moc"
