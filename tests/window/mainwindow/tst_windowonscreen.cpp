#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "lookwalk.h"
#include "mainwindow/mainwindow.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "testpaths.h"
#include "traces/tracemanager.h"
#include "utils/stylehelper.h"
#include "virtualdisplay.h"
#include "windowtestsupport.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <graph/tabletgraphsettingsmanager.h>
#include <memory>
#include <qcustomplot.h>
#include <utils/widgetgeometry.h>

namespace {

const QString GrabFolder = TestPaths::grabFolder(QStringLiteral("windowonscreen"));
// Wider than the window, so that a page centred over the window is not one centred on the screen.
constexpr int ScreenWidth = 1400;
constexpr int ScreenHeight = 900;

VirtualDisplay *virtualDisplay = nullptr;

QRect globalRect(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// Where the trace page stands over its host: centred over it, 5 px inside the screen's free area.
QPoint placeOverHost(const QWidget *page, const QWidget *host)
{
    const QRect hostRect = globalRect(host);
    const QPoint centred(hostRect.x() + (hostRect.width() - page->width()) / 2,
                         hostRect.y() + (hostRect.height() - page->height()) / 2);
    return Utils::boundedTopLeft(centred, page->size(), host->screen()->availableGeometry(), 5);
}

// Opens the plot's trace page from its menu, as the user does.
QWidget *openTracePage(RectangularDisplay *display)
{
    std::unique_ptr<QMenu> menu(display->buildContextMenu(display->axisRect()->rect().center()));
    for (QAction *action : menu->actions()) {
        if (action->text() == QCoreApplication::translate("RectangularDisplay", "Trace") &&
            action->isEnabled()) {
            action->trigger();
            return display->tabletGraphSettingsManager()->tracePage();
        }
    }
    return nullptr;
}

} // namespace

// The four-plot window at its smallest size on a real window system: where its floating pages
// stand on the screen.
class WindowOnScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tracePageStandsOverItsWindow();

private:
    QTemporaryDir m_root;
};

void WindowOnScreenTest::initTestCase()
{
    QVERIFY2(virtualDisplay->error.isEmpty(), qPrintable(virtualDisplay->error));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TestPaths::useInstalledConfiguration();
    QVERIFY(loadInstalledLanguages());
    Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English"));
    QVERIFY(m_root.isValid());
    QString error;
    QVERIFY2(prepareSimulatedDeviceRoot(m_root.path(), &error), qPrintable(error));
}

void WindowOnScreenTest::cleanupTestCase()
{
    restoreDefaultLook();
    releaseSimulatedDevice();
}

// The trace page of each plot in turn, opened from the plot's menu, stands where it goes back to
// whenever the window moves: centred over the window, on the screen. It does not first open over
// its own plot and then jump at the window's first move.
void WindowOnScreenTest::tracePageStandsOverItsWindow()
{
    QString error;
    std::unique_ptr<ExternalProcessManager> manager = startInstanceServer(&error);
    QVERIFY2(manager, qPrintable(error));
    MainWindow window(manager, true);
    window.resize(1280, 850);
    window.move(0, 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 30000);
    QCOMPARE(window.size(), QSize(1280, 850));
    const QRect screen = window.screen()->availableGeometry();
    QVERIFY(screen.width() > window.width());
    PlotContextManager *plots = window.plotContextManager();
    for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
        TraceManager *traces = plots->context(i)->traceManager;
        QVERIFY(plots->context(i)->display->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(traces->traceData(traces->activeTraceId()), 30000);
    }

    LookWalk walk;
    for (const Look &look : walk.looks()) {
        walk.apply(look);
        for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
            RectangularDisplay *display = plots->context(i)->display;
            QWidget *page = openTracePage(display);
            QVERIFY(page);
            QTRY_VERIFY(page->isVisible());
            QVERIFY(QTest::qWaitForWindowExposed(page));
            const QString where = QStringLiteral("plot %1, %2: page %3,%4 %5x%6")
                                      .arg(i)
                                      .arg(look.name())
                                      .arg(page->x())
                                      .arg(page->y())
                                      .arg(page->width())
                                      .arg(page->height());
            QVERIFY2(screen.adjusted(5, 5, -5, -5).contains(page->frameGeometry()), qPrintable(where));
            QVERIFY2(page->pos() == placeOverHost(page, &window), qPrintable(where));
            QVERIFY2(qAbs(page->frameGeometry().center().x() - globalRect(&window).center().x()) <= 1,
                     qPrintable(where));
            if (i == 0 || i == 3) {
                QCoreApplication::processEvents();
                QDir().mkpath(GrabFolder);
                window.screen()->grabWindow(0).save(
                    GrabFolder + QStringLiteral("/trace-page-plot%1-%2.png").arg(i).arg(look.name()));
            }
            // Where it opened is where the window's moves keep it.
            if (i == 1) {
                window.move(60, 20);
                QTRY_COMPARE(window.pos(), QPoint(60, 20));
                QTRY_COMPARE(page->pos(), placeOverHost(page, &window));
                window.move(0, 0);
                QTRY_COMPARE(window.pos(), QPoint(0, 0));
                QTRY_COMPARE(page->pos(), placeOverHost(page, &window));
            }
            page->hide();
            QTRY_VERIFY(!page->isVisible());
        }
    }
}

int main(int argc, char *argv[])
{
    VirtualDisplay display;
    virtualDisplay = &display;
    if (display.start(ScreenWidth, ScreenHeight)) {
        qputenv("DISPLAY", display.display.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // The window draws without OpenGL; Mesa's GLX set-up, loaded otherwise, keeps blocks until
        // exit that the leak check of the sanitized build cannot trace to a library.
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    QApplication app(argc, argv);
    WindowOnScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowonscreen.moc"
