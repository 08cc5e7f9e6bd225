#ifndef LUMETRA_TESTS_WINDOWSTARTUP_H
#define LUMETRA_TESTS_WINDOWSTARTUP_H

// The main window on a simulated server the test runs (for tests that link the application library).

#include "mainwindow/mainwindow.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "tessoradfixture.h"

#include <QByteArrayList>
#include <QDebug>
#include <QString>
#include <QtTest>
#include <functional>
#include <memory>

// The window reaches the server the fixture runs instead of launching its own.
class FixtureServerManager : public ExternalProcessManager
{
public:
    explicit FixtureServerManager(quint16 port) : m_port(port) {}
    quint16 serverPort() const override { return m_port; }

private:
    quint16 m_port;
};

// A simulated RQ-14 with its factory calibration; `settings` are the control lines run before the
// calibration is made. Null, with a warning, where the server does not come up as asked.
inline std::unique_ptr<TessoradFixture> startRq14Server(const QString &serial, const QByteArrayList &settings)
{
    TessoradFixture::Options options;
    options.serial = serial;
    options.devicesJson =
        QStringLiteral("[{\"serial\":\"%1\",\"driver\":\"Corvane Z38\",\"model\":\"RQ-14\"}]")
            .arg(serial)
            .toUtf8();
    auto server = std::make_unique<TessoradFixture>(options);
    if (!server->start()) {
        qWarning() << server->errorString();
        return nullptr;
    }
    for (const QByteArray &line : settings)
        if (server->control(line) != "OK")
            return nullptr;
    if (server->control("FACTORYCAL GENERATE", 60000) != "OK")
        return nullptr;
    return server;
}

// The window of the instrument `serial` on the server, shown; null where it cannot start.
// `beforeShow` sees the window built but not yet shown. What the window must have reached before
// the test goes on is the test's own wait.
inline std::unique_ptr<MainWindow> showWindowOn(const TessoradFixture &server, const QString &serial,
                                                const std::function<void(MainWindow *)> &beforeShow = {})
{
    QString error;
    if (!InstanceContext::switchDevice(serial, QStringLiteral("Corvane Z38"), &error)) {
        qWarning() << error;
        return nullptr;
    }
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<FixtureServerManager>(server.port());
    auto window = std::make_unique<MainWindow>(manager, true);
    if (beforeShow)
        beforeShow(window.get());
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

#endif
