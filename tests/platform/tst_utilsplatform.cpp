/*
 * Checks the utility layer on real widgets, files and the running application: window placement,
 * number texts, folder creation, the theme flag and style sheets, dragging, and the frameless
 * window agent. Placement and number texts are table driven, so a new case there is one more row.
 * GUIContext and the application's style sheet are process-wide, so the tests that touch them
 * begin from a known state and put the light theme and the empty sheet back. The drag and
 * placement tests wait for the window to be exposed before relying on its place on the screen.
 */
#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <qwk/widgetwindowagent.h>
#include <utils/guicontext.h>
#include <utils/numberformat.h>
#include <utils/stylehelper.h>
#include <utils/widgetgeometry.h>
#include <utils/widgetmousemovetool.h>

// Qt Test pairs a slot with the slot of the same name ending in _data and runs it once for each
// row.
class TestUtilsPlatform : public QObject
{
    Q_OBJECT

private slots:
    void boundedTopLeft_data();
    void boundedTopLeft();
    void centreAndClamp();
    void numberTexts_data();
    void numberTexts();
    void mkdirs();
    void darkFlag();
    void themes();
    void mouseMoveTool();
    void windowAgent();
};

void TestUtilsPlatform::boundedTopLeft_data()
{
    // The column names must match the QFETCH names in boundedTopLeft(), since they are looked up
    // as strings at run time.
    QTest::addColumn<QPoint>("wanted");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("expected");
    // Bounds (0, 0) 1920 x 1080, margin 5.
    QTest::newRow("inside stays") << QPoint(100, 100) << QSize(200, 100) << QPoint(100, 100);
    // The right limit is 1920 - 5 - 200 = 1715.
    QTest::newRow("past the right edge") << QPoint(1800, 100) << QSize(200, 100) << QPoint(1715, 100);
    // The bottom limit is 1080 - 5 - 100 = 975.
    QTest::newRow("past the bottom edge") << QPoint(100, 1000) << QSize(200, 100) << QPoint(100, 975);
    QTest::newRow("above and left") << QPoint(-50, -3) << QSize(200, 100) << QPoint(5, 5);
    // The right limit would be 1920 - 5 - 2000 = -85, left of the margin; the left edge wins, so
    // the start of the window stays reachable.
    QTest::newRow("too wide keeps the left edge") << QPoint(300, 0) << QSize(2000, 100) << QPoint(5, 5);
}

void TestUtilsPlatform::boundedTopLeft()
{
    QFETCH(QPoint, wanted);
    QFETCH(QSize, size);
    QFETCH(QPoint, expected);
    QCOMPARE(Utils::boundedTopLeft(wanted, size, QRect(0, 0, 1920, 1080), 5), expected);
}

void TestUtilsPlatform::centreAndClamp()
{
    QWidget host;
    host.resize(800, 600);
    auto *child = new QWidget(&host);
    child->resize(300, 100);
    Utils::centerWidgetInHost(child, &host);
    // (800 - 300) / 2 = 250 across and (600 - 100) / 2 = 250 down.
    QCOMPARE(child->pos(), QPoint(250, 250));
    child->move(700, 550);
    Utils::clampWidgetToHost(child, &host);
    // Clamping has no margin: the last position that fits is 800 - 300 = 500 and 600 - 100 = 500.
    QCOMPARE(child->pos(), QPoint(500, 500));
    child->move(-20, 40);
    Utils::clampWidgetToHost(child, &host);
    // Each axis is clamped on its own, so only x changes here.
    QCOMPARE(child->pos(), QPoint(0, 40));

    // A top-level window centres over the host's place on the screen.
    host.move(100, 50);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QWidget window;
    window.resize(200, 100);
    Utils::centerWidgetInHost(&window, &host);
    // Read back from the shown window, because a window manager may place it somewhere other than
    // the position asked for. The offset added below is (800 - 200) / 2 = 300 and (600 - 100) / 2
    // = 250.
    const QPoint hostOrigin = host.mapToGlobal(QPoint(0, 0));
    QCOMPARE(window.pos(), hostOrigin + QPoint(300, 250));

    Utils::centerWidgetInHost(nullptr, &host); // no crash on null
    Utils::clampWidgetToHost(child, nullptr);
}

void TestUtilsPlatform::numberTexts_data()
{
    // The texts are formatted while the table is built, which lets one comparison serve both
    // functions and all their overloads.
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    QTest::newRow("GHz") << Utils::normalizeFrequency(1.5e9, 6) << "1.500000GHz";
    // The prefix follows the magnitude, and the sign is kept.
    QTest::newRow("kHz") << Utils::normalizeFrequency(-2500.0, 2) << "-2.50kHz";
    QTest::newRow("just below a prefix") << Utils::normalizeFrequency(999.0, 1) << "999.0Hz";
    QTest::newRow("zero") << Utils::normalizeFrequency(0.0, 3) << "0.000Hz";
    // Two bools pick another overload than an int does: the first trims trailing zeros, the second
    // puts a space before the unit.
    QTest::newRow("trimmed, spaced") << Utils::normalizeFrequency(2.45e9, true, true) << "2.45 GHz";
    QTest::newRow("trimmed integer") << Utils::normalizeFrequency(1e6, true, false) << "1MHz";
    QTest::newRow("not finite") << Utils::normalizeFrequency(qInf(), 3) << "--";
    // Two decimals give "12.50", and trimming leaves "12.5"; the next row keeps its zeros.
    QTest::newRow("ns") << Utils::normalizeTimeSpan(12.5e-9, 2, true) << "12.5ns";
    QTest::newRow("ms kept zeros") << Utils::normalizeTimeSpan(0.0012, 2, false) << "1.20ms";
    QTest::newRow("s") << Utils::normalizeTimeSpan(3.0, 1, true) << "3s";
    // Zero has no magnitude to choose a prefix by and takes the plain unit.
    QTest::newRow("zero time") << Utils::normalizeTimeSpan(0.0, 1, true) << "0s";
}

void TestUtilsPlatform::numberTexts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void TestUtilsPlatform::mkdirs()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString made = Utils::mkdirs(dir.filePath(QStringLiteral("data/LimitTableData/")));
    // Both missing levels are created, and the result is the cleaned path with exactly one slash
    // at the end.
    QCOMPARE(made, QDir::cleanPath(dir.filePath(QStringLiteral("data/LimitTableData"))) + QLatin1Char('/'));
    QVERIFY(QFileInfo(made).isDir());
    QCOMPARE(Utils::mkdirs(made), made); // existing folder: same path

    QFile file(dir.filePath(QStringLiteral("plain")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A regular file cannot hold a folder, so creation fails, which is reported as an empty
    // string.
    QCOMPARE(Utils::mkdirs(dir.filePath(QStringLiteral("plain/sub"))), QString());
    QCOMPARE(Utils::mkdirs(QString()), QString());
}

void TestUtilsPlatform::darkFlag()
{
    Utils::GUIContext *context = Utils::GUIContext::instance();
    // The context is shared by the whole process, so the flag is set to a known value before the
    // spy starts counting.
    context->setIsDarkTheme(false);
    QSignalSpy changed(context, &Utils::GUIContext::darkThemeChanged);
    context->setIsDarkTheme(false);
    QCOMPARE(changed.count(), 0);
    context->setIsDarkTheme(true);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), true);
    QVERIFY(context->getIsDarkTheme());
    context->setIsDarkTheme(false);

    QWidget window;
    context->setMainWindow(&window);
    QCOMPARE(context->mainWindow(), &window);
}

void TestUtilsPlatform::themes()
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.css"));
    const QString b = dir.filePath(QStringLiteral("b.css"));
    for (const auto &[path, text] :
         {std::pair{a, "QLabel { color: red; }"}, std::pair{b, "QWidget#x { margin: 1px; }"}}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QVERIFY(Utils::StyleHelper::defaultThemeFiles(true).isEmpty());
    // This has to come before the call that warns. Qt Test also fails the test if the expected
    // message never appears.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[Theme\\] style sheet not readable")));
    // The result counts the sheets that were read. The missing file in the middle is skipped, and
    // the one after it still loads.
    QCOMPARE(Utils::StyleHelper::setThemes({a, dir.filePath(QStringLiteral("missing.css")), b}), 2);
    const QString sheet = qApp->styleSheet();
    QVERIFY(sheet.indexOf(QLatin1String("color: red")) >= 0);
    // The order of the list must survive, because among equally specific rules a later one
    // overrides an earlier one.
    QVERIFY(sheet.indexOf(QLatin1String("color: red")) < sheet.indexOf(QLatin1String("margin: 1px")));
    QCOMPARE(Utils::StyleHelper::currentStyleSheet(), sheet);
    // An empty list clears the sheet, which would otherwise style the widgets of later tests.
    Utils::StyleHelper::setThemes({});
    QVERIFY(qApp->styleSheet().isEmpty());
}

void TestUtilsPlatform::mouseMoveTool()
{
    QWidget host;
    host.resize(600, 400);
    auto *moved = new QWidget(&host);
    moved->setGeometry(10, 10, 100, 60);
    // The tool becomes a child of the widget it moves and is deleted along with it.
    auto *tool = new Utils::WidgetMouseMoveTool(moved);
    QCOMPARE(tool->parent(), moved);
    QSignalSpy clicked(tool, &Utils::WidgetMouseMoveTool::clicked);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    QTest::mouseClick(moved, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(moved->pos(), QPoint(10, 10));

    auto drag = [moved](const QPoint &by) {
        QTest::mousePress(moved, Qt::LeftButton, {}, QPoint(20, 20));
        // Built by hand so that the event says the left button is held during the move.
        // sendEvent() delivers it at once, so the widget has moved before the release follows.
        QMouseEvent move(QEvent::MouseMove, QPointF(20, 20) + by, moved->mapToGlobal(QPoint(20, 20) + by),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(moved, &move);
        QTest::mouseRelease(moved, Qt::LeftButton, {}, QPoint(20, 20) + by);
    };
    drag(QPoint(50, 30));
    // The widget moves by the same distance as the pointer: (10, 10) + (50, 30).
    QCOMPARE(moved->pos(), QPoint(60, 40));
    QCOMPARE(clicked.count(), 1); // a drag is no click
    // With moving switched off the same gesture must leave the position alone and still not count
    // as a click.
    tool->canMove = false;
    drag(QPoint(50, 30));
    QCOMPARE(moved->pos(), QPoint(60, 40));
    QCOMPARE(clicked.count(), 1);
}

void TestUtilsPlatform::windowAgent()
{
    QWidget window;
    auto *titleBar = new QWidget(&window);
    auto *button = new QWidget(titleBar);
    QWK::WidgetWindowAgent agent(&window);
    // A refused null window must not use up the one setup the agent accepts; the valid call after
    // it still succeeds, and a repeat fails.
    QVERIFY(!agent.setup(nullptr));
    QVERIFY(agent.setup(&window));
    QVERIFY(!agent.setup(&window));
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    agent.setTitleBar(titleBar);
    QCOMPARE(agent.titleBar(), titleBar);
    // Set twice on purpose: the mark is a state and not a counter, so the single false below has
    // to clear it.
    agent.setHitTestVisible(button, true);
    agent.setHitTestVisible(button, true);
    QVERIFY(agent.isHitTestVisible(button));
    agent.setHitTestVisible(button, false);
    QVERIFY(!agent.isHitTestVisible(button));
}

QTEST_MAIN(TestUtilsPlatform)
#include "tst_utilsplatform.moc"
