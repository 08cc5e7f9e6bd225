/*
 * Builds a marker status row, the bottom bar and the display panel as real widgets, drives them
 * through setters and synthetic mouse events, and compares texts, sizes and pictures with expected
 * values. Inner labels are found by object name, so renaming one inside a widget breaks its test.
 * The wrapping tests compute expected widths from the label's own font metrics, so they do not
 * depend on one particular font. Two tests switch process-wide state, the theme manager and the
 * GUI context, and leave it dark for whatever runs next.
 */
#include "graph/layoutmanager.h"
#include "graph/layoutmanagerprofile.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/displaypanel.h"
#include "presentation/widgets/markerstatusitem.h"
#include "presentation/widgets/rectangularbottomwidget.h"
#include "presentationtestsupport.h"
#include "profile/tabletcombobox.h"
#include "utils/guicontext.h"

#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>

class PanelsTest : public QObject
{
    Q_OBJECT
private slots:
    void preferredWidth();
    void narrowRowWraps();
    void widthSetters();
    void wrapBreaksBetweenValues();
    void pressesAreRoutedOrClicked();
    void selectionMark();
    void selectionMarkFollowsTheme();

    void bottomBar();
    void displayPanelFollowsTheme();
};

// The preferred width depends on which values are filled: a name with two values asks for 250 px,
// and filling the last two as well raises that to 390.
void PanelsTest::preferredWidth()
{
    MarkerStatusItem item;
    item.setText(QStringLiteral("M1:"), QStringLiteral("1.5GHz"), QStringLiteral("-3dB"), QString(),
                 QString());
    QCOMPARE(item.preferredSingleLineWidth(), 250);
    item.setText(QStringLiteral("M1:"), QStringLiteral("1.5GHz"), QStringLiteral("-3dB"),
                 QStringLiteral("12deg"), QStringLiteral("Ls=1nH"));
    QCOMPARE(item.preferredSingleLineWidth(), 390);
    // 400 px is more than the 390 asked for, so the row stays on one line with separate value
    // labels. The row must be shown first, because isVisible() is true only when the parents are
    // visible too.
    item.setLayoutWidth(400);
    item.show();
    auto *value2 = item.findChild<QLabel *>(QStringLiteral("valueLabel2"));
    QVERIFY(value2->isVisible());
    QCOMPARE(value2->text(), QStringLiteral("12deg"));
    QCOMPARE(item.findChild<QLabel *>(QStringLiteral("keyLabel"))->width(), 130);
    PresentationTest::saveGrab(&item, QStringLiteral("marker-row"));
}

// When the row is too narrow, keyLabel takes over all four values, joined by spaces and line
// breaks, and the three value labels are hidden. The name "M1R:" is not part of that text.
void PanelsTest::narrowRowWraps()
{
    MarkerStatusItem item;
    item.setText(QStringLiteral("M1R:"), QStringLiteral("1.234567890123GHz"), QStringLiteral("-100.33dBm"),
                 QStringLiteral("-179.99deg"), QStringLiteral("Ls=100.000nH"));
    item.setLayoutWidth(200);
    auto *key = item.findChild<QLabel *>(QStringLiteral("keyLabel"));
    // The row has not been shown yet, so isVisible() would be false for every label. isHidden()
    // tells whether the row itself hid them.
    for (const char *name : {"valueLabel1", "valueLabel2", "valueLabel3"})
        QVERIFY(item.findChild<QLabel *>(QLatin1String(name))->isHidden());
    const QFontMetrics metrics(key->font());
    // Wrapped to 150 px, or wider where one value alone needs more: a value is never cut.
    const int widest = std::max({metrics.horizontalAdvance(QStringLiteral("1.234567890123GHz")),
                                 metrics.horizontalAdvance(QStringLiteral("Ls=100.000nH")),
                                 metrics.horizontalAdvance(QStringLiteral("-179.99deg"))});
    // Mark and name take 50 px, so a 200 px row leaves 150 for the text. The widest value needs 2
    // px more than its advance: at 170 px the label would be 172 wide and the row 222.
    QCOMPARE(key->width(), std::max(150, widest + 2));
    QCOMPARE(item.width(), std::max(200, widest + 52));
    const QStringList lines = key->text().split(QLatin1Char('\n'));
    QVERIFY(lines.size() >= 2);
    // Lines break between values, never inside one, and each line fits the box.
    for (const QString &line : lines)
        QVERIFY2(metrics.horizontalAdvance(line) <= key->width(), qPrintable(line));
    // Turning the breaks back into spaces must give the four values in their original order, which
    // shows that wrapping neither drops, repeats nor reorders one.
    QCOMPARE(QString(key->text()).replace(QLatin1Char('\n'), QLatin1Char(' ')),
             QStringLiteral("1.234567890123GHz -100.33dBm -179.99deg Ls=100.000nH"));
    for (const QString &line : lines)
        for (const QString &word : line.split(QLatin1Char(' ')))
            QVERIFY2(QStringList({QStringLiteral("1.234567890123GHz"), QStringLiteral("-100.33dBm"),
                                  QStringLiteral("-179.99deg"), QStringLiteral("Ls=100.000nH")})
                         .contains(word),
                     qPrintable(word));
    // As tall as its lines are drawn (this font draws them a pixel taller than its line spacing).
    const int drawn =
        metrics.boundingRect(QRect(0, 0, key->width(), 10000), int(Qt::AlignTop | Qt::AlignLeft), key->text())
            .height();
    QCOMPARE(item.height(), std::max(metrics.lineSpacing() * int(lines.size()), drawn) + 2);
    item.show();
    // The label gets its final geometry from the layout once the row is shown, so this polls while
    // events are processed instead of checking once.
    QTRY_VERIFY(key->contentsRect().height() >= drawn);
    PresentationTest::saveGrab(&item, QStringLiteral("marker-row-wrapped"));
}

void PanelsTest::widthSetters()
{
    MarkerStatusItem item;
    // The key column has a lower limit: 5 is raised to 20. The number label widths are limited one
    // by one at 0, so -1 and -3 become 0 while the 10 between them is kept.
    item.setKeyColumnWidth(5);
    QCOMPARE(item.keyColumnWidth(), 20);
    item.setNumLabelWidth(-1, 10, -3);
    QCOMPARE(item.numLabelWidths(), (QVector<int>{0, 10, 0}));
}

void PanelsTest::wrapBreaksBetweenValues()
{
    MarkerStatusItem item;
    // Empty text stays empty, and a width of 0 hands the word back unchanged.
    QCOMPARE(item.wrapTextToWidth(QString(), 50), QString());
    QCOMPARE(item.wrapTextToWidth(QStringLiteral("abc"), 0), QStringLiteral("abc"));
    // A value wider than the width is never cut; it keeps a line of its own.
    QCOMPARE(item.wrapTextToWidth(QStringLiteral("WWW"), 1), QStringLiteral("WWW"));
    QCOMPARE(item.wrapTextToWidth(QStringLiteral("59.589\u03a9 +j41.096\u03a9 Ls=6.541nH"), 1),
             QStringLiteral("59.589\u03a9\n+j41.096\u03a9\nLs=6.541nH"));
    const QFontMetrics metrics(item.findChild<QLabel *>(QStringLiteral("keyLabel"))->font());
    // This width is exactly that of the first two values with their space, so the fit test must
    // include equality. Only the third value moves to a new line; one pixel less would separate
    // the first two as well.
    const int two = metrics.horizontalAdvance(QStringLiteral("59.589\u03a9 +j41.096\u03a9"));
    QCOMPARE(item.wrapTextToWidth(QStringLiteral("59.589\u03a9 +j41.096\u03a9 Ls=6.541nH"), two),
             QStringLiteral("59.589\u03a9 +j41.096\u03a9\nLs=6.541nH"));

    // A long impedance in a narrow box: the row widens to its widest value and nothing spills.
    item.setText(QStringLiteral("M1R:"), QStringLiteral("2.411GHz"), QStringLiteral("59.589\u03a9"),
                 QStringLiteral("+j41.096\u03a9"), QStringLiteral("Ls=6.541nH"));
    // 60 px less the 50 for mark and name leaves 10, too little for these values, so the row takes
    // minimumWrappedWidth() instead of the requested width.
    item.setLayoutWidth(60);
    auto *key = item.findChild<QLabel *>(QStringLiteral("keyLabel"));
    QCOMPARE(item.width(), item.minimumWrappedWidth());
    QVERIFY(item.width() > 60);
    for (const QString &line : key->text().split(QLatin1Char('\n')))
        QVERIFY2(metrics.horizontalAdvance(line) <= key->width(), qPrintable(line));
    QVERIFY(key->width() + 50 <= item.width()); // mark and name take 50 px
}

// Without a router, a press ends in clicked(). Once a router is set and returns true, it receives
// the events and clicked() stays silent.
void PanelsTest::pressesAreRoutedOrClicked()
{
    MarkerStatusItem item;
    item.setText(QStringLiteral("M1:"), QStringLiteral("1GHz"), QStringLiteral("0dB"), QString(), QString());
    item.resize(300, 20);
    item.show();
    QSignalSpy clicked(&item, &MarkerStatusItem::clicked);
    // The right button counts as a click just as the left one does, so the count goes to 1 and
    // then to 2.
    QTest::mouseClick(&item, Qt::RightButton, {}, QPoint(5, 5));
    QCOMPARE(clicked.count(), 1);
    QTest::mouseClick(&item, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(clicked.count(), 2);

    QList<QEvent::Type> routed;
    // Returning true reports the event as handled. The click count must therefore still be 2 after
    // the press, move and release below.
    item.setMouseEventRouter([&routed](QMouseEvent *event) {
        routed << event->type();
        return true;
    });
    auto *key = item.findChild<QLabel *>(QStringLiteral("keyLabel"));
    // The events go to the inner label, not to the row, so this also checks that the router sees
    // what happens over a child widget.
    QTest::mousePress(key, Qt::LeftButton, {}, QPoint(3, 3));
    // Built by hand so that the move carries the held left button; no button changes during a
    // move, hence NoButton. sendEvent() delivers it before returning, so the event can live on the
    // stack.
    QMouseEvent move(QEvent::MouseMove, QPointF(8, 3), QPointF(key->mapToGlobal(QPoint(8, 3))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(key, &move);
    QTest::mouseRelease(key, Qt::LeftButton, {}, QPoint(8, 3));
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(routed,
             (QList<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease}));
}

void PanelsTest::selectionMark()
{
    MarkerStatusItem item;
    auto *mark = item.findChild<QLabel *>(QStringLiteral("selectedStatusLabel"));
    item.setSelectedStatus(true);
    // The mark keeps the path of its picture in a property, which lets the test name the file
    // without comparing pixels.
    QCOMPARE(mark->property("PixmapPath").toString(), QStringLiteral(":/image/resource/marker_selected.svg"));
    QVERIFY(!mark->pixmap(Qt::ReturnByValue).isNull());
    // Deselecting must remove the picture itself; the label is still there with a null pixmap.
    item.setSelectedStatus(false);
    QVERIFY(mark->pixmap(Qt::ReturnByValue).isNull());
    item.setColor(QColor(255, 0, 0));
    QCOMPARE(item.styleSheet(), QStringLiteral("color:#ff0000;"));
    item.setBold(true);
    // The weight is compared as a plain number, so this line depends on the weight scale of the Qt
    // in use.
    QCOMPARE(item.font().weight(), 75);
}

// The selected row's mark stands 3 : 1 from the ground of the theme shown now, also after the
// theme changed under a row that was already selected.
void PanelsTest::selectionMarkFollowsTheme()
{
    Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    // A failing QVERIFY2 returns from the function at once. The guard still puts the shared theme
    // manager back to dark, which the theme tests expect when they start.
    auto restore = qScopeGuard([theme] { theme->setTheme(Controls::ThemeManager::Dark); });
    theme->setTheme(Controls::ThemeManager::Dark);
    MarkerStatusItem item;
    auto *mark = item.findChild<QLabel *>(QStringLiteral("selectedStatusLabel"));
    // Selected once, before the loop: the mark has to be redrawn by the theme change alone, as no
    // setter of the row is called again.
    item.setSelectedStatus(true);
    for (const Controls::ThemeManager::Theme look :
         {Controls::ThemeManager::Light, Controls::ThemeManager::Dark, Controls::ThemeManager::Light}) {
        theme->setTheme(look);
        const QImage picture =
            mark->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
        // The legend's ground (this run overrides the light plot ground).
        const QColor ground = theme->getColor(QStringLiteral("listItemDefaultColor"));
        // 1.0 is the lowest contrast two colours can have, so a missing or fully translucent
        // picture leaves it there and fails the 3.0 check.
        double best = 1.0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(picture.pixel(x, y)) == 255)
                    best = std::max(best, Controls::contrastRatio(QColor(picture.pixel(x, y)), ground));
        QVERIFY2(best >= 3.0, qPrintable(QStringLiteral("theme %1: %2 : 1 on %3")
                                             .arg(int(look))
                                             .arg(best, 0, 'f', 2)
                                             .arg(ground.name())));
    }
}

void PanelsTest::bottomBar()
{
    RectangularBottomWidget bar;
    const auto text = [&bar](const char *name) {
        return bar.findChild<QLabel *>(QLatin1String(name))->text();
    };
    // These are the texts the bar has right after construction, before updateRange() is called.
    QCOMPARE(text("label"), QStringLiteral("Start(GraphLabel)"));
    QCOMPARE(text("label_2"), QStringLiteral(": "));
    QCOMPARE(text("startLabel"), QStringLiteral("1MHz"));
    QCOMPARE(text("label_6"), QStringLiteral("Stop(GraphLabel)"));
    QCOMPARE(text("stopLabel"), QStringLiteral("2GHz"));
    bar.show();
    auto *speed = bar.findChild<QLabel *>(QStringLiteral("sweepSpeedLabel"));
    QVERIFY(!speed->isVisible());
    // Setting the text must not reveal the label; only setSweepSpeedVisible() does. The text given
    // while hidden has to be there when it appears.
    bar.setSweepSpeedText(QStringLiteral("Speed: 12 ms"));
    QVERIFY(!speed->isVisible());
    bar.setSweepSpeedVisible(true);
    QVERIFY(speed->isVisible());
    QCOMPARE(speed->text(), QStringLiteral("Speed: 12 ms"));
    bar.updateRange(QStringLiteral("10MHz"), QStringLiteral("6GHz"));
    QCOMPARE(text("startLabel"), QStringLiteral("10MHz"));
    QCOMPARE(text("stopLabel"), QStringLiteral("6GHz"));
    PresentationTest::saveGrab(&bar, QStringLiteral("bottom-bar"));
}

void PanelsTest::displayPanelFollowsTheme()
{
    // The profile points to the manager and the panel to the profile. Declared in this order, they
    // are destroyed in reverse, so each pointer outlives its user.
    Graph::LayoutManager manager;
    Graph::LayoutManagerProifle profile(&manager);
    profile.disableAutoType();
    Utils::GUIContext *context = Utils::GUIContext::instance();
    // Set before the panel is built, so the first icon list is the dark one whatever the context
    // held before.
    context->setIsDarkTheme(true);
    DisplayPanel panel(&profile);
    auto *combo = panel.findChild<Profile::TabletComboBox2 *>(QStringLiteral("layoutSelectEdit"));
    QVERIFY(combo);
    QCOMPARE(combo->comboBox()->icons(), (QStringList{":/Graph/Image/layout1", ":/Graph/Image/layout2",
                                                      ":/Graph/Image/layout3", ":/Graph/Image/layout4"}));
    // The existing panel must swap its icons on this call. Light names are the dark ones with
    // "_light" added; first and last stand for the list.
    context->setIsDarkTheme(false);
    QCOMPARE(combo->comboBox()->icons().first(), QStringLiteral(":/Graph/Image/layout1_light"));
    QCOMPARE(combo->comboBox()->icons().last(), QStringLiteral(":/Graph/Image/layout4_light"));
    context->setIsDarkTheme(true);
    QCOMPARE(combo->comboBox()->icons().first(), QStringLiteral(":/Graph/Image/layout1"));

    // Choosing an entry sets the layout profile.
    QCOMPARE(combo->comboBox()->count(), profile.layoutTypeProfile()->entries.size());
    combo->comboBox()->setCurrentIndex(2);
    // QComboBox emits activated() for a user's choice, not for setCurrentIndex(), so the signal is
    // emitted by hand. Index 2 must store the first member of the third entry as the profile's
    // value.
    emit combo->comboBox()->activated(2);
    QCOMPARE(profile.layoutTypeProfile()->value(), profile.layoutTypeProfile()->entries.at(2).first);
}

// The .moc include has to follow the class: a Q_OBJECT class declared in a .cpp file gets its
// meta-object code from there.
PRESENTATION_TEST(PanelsTest)
#include "tst_panels.moc"
