#include "device/vnaasyncconfigurator.h"
#include "display/legends/rectangularlegend.h"
#include "display/rectangular/rectangulardisplay.h"
#include "lookwalk.h"
#include "testpaths.h"

#include <QDir>
#include <QLabel>
#include <QTranslator>
#include <QtTest>
#include <memory>
#include <presentation/theme/thememanager.h>

using SParam = VnaAsyncConfigurator::SParam;

namespace {

// Events that mean work on a widget or its children: new text, fonts, styles, layouts, paints.
struct EventCount : QObject
{
    QWidget *root;
    int count = 0;
    explicit EventCount(QWidget *r) : root(r) { qApp->installEventFilter(this); }
    ~EventCount() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        static const QSet<QEvent::Type> work{
            QEvent::Paint,  QEvent::LayoutRequest, QEvent::FontChange, QEvent::StyleChange,
            QEvent::Polish, QEvent::Resize,        QEvent::Move,       QEvent::DynamicPropertyChange};
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && (w == root || root->isAncestorOf(w)) && work.contains(event->type()))
            ++count;
        return false;
    }
};

} // namespace

class TestLegends : public QObject
{
    Q_OBJECT

    enum Change { Format, SParameter, RefLevel, MathOn, MathOperation, Catalog, Theme };

    // A catalog of its own, installed beside the language table: one format named otherwise.
    struct FormatCatalog : QTranslator
    {
        bool isEmpty() const override { return false; }
        QString translate(const char *context, const char *sourceText, const char *, int) const override
        {
            if (QByteArray(context) == "TraceTableModel" && QByteArray(sourceText) == "Mag (dB)")
                return QStringLiteral("Betrag (dB)");
            return QString();
        }
    };

    struct Bench
    {
        std::unique_ptr<TraceManager> traces{new TraceManager};
        std::unique_ptr<RectangularDisplay> display{new RectangularDisplay};
        RectangularLegend *legend = nullptr;
        Bench()
        {
            for (SParam s : {SParam::S11, SParam::S21, SParam::S12}) {
                TraceDescription d;
                d.sParam = s;
                d.enabled = true;
                d.scale = s == SParam::S21 ? 0.01 : 10.0;
                d.refLevel = -20.0;
                traces->addTrace(d);
            }
            traces->selectTrace(1);
            display->setTraceManager(traces.get());
            display->resize(900, 450);
            legend = new RectangularLegend({Qt::yellow, Qt::cyan, Qt::magenta, Qt::green}, display.get());
            display->setRightWidget(legend);
        }
        ~Bench() { display.reset(); }
    };

private slots:
    void rowsFollowTheTraceModel()
    {
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        b.legend->refresh();
        QVERIFY(b.legend->rowLabel(0)->isVisible());
        QVERIFY(b.legend->rowLabel(2)->isVisible());
        QVERIFY(!b.legend->rowLabel(3)->isVisible());
        // Three rows shown: scale and reference level in columns; the active row carries the glyph.
        QVERIFY(b.legend->rowLabel(0)->property("legendUsesColumns").toBool());
        QCOMPARE(b.legend->rowLabel(0)->property("legendRangeText").toString(),
                 QStringLiteral("10.00/-20.00"));
        QCOMPARE(b.legend->rowLabel(1)->property("legendRangeText").toString(),
                 QStringLiteral("0.01/-20.000"));
        QVERIFY(b.legend->rowLabel(0)->property("legendIndicatorVisible").toBool());
        QVERIFY(b.legend->rowLabel(1)->property("legendNameText").toString().startsWith("T2 S21 Mag (dB)"));
        b.legend->grab().save(TestPaths::grabFolder(QStringLiteral("interaction")) +
                              QStringLiteral("/trace-legend.png"));

        // A removed trace leaves no row behind; two rows still show their values.
        QVERIFY(b.traces->removeTrace(3));
        b.legend->refresh();
        QVERIFY(!b.legend->rowLabel(2)->isVisible());
        QVERIFY(b.legend->rowLabel(0)->property("legendUsesColumns").toBool());
        // Hidden trace: hidden row; a single row shows no values.
        b.traces->setTraceEnabled(2, false);
        b.legend->refresh();
        QVERIFY(!b.legend->rowLabel(1)->isVisible());
        QVERIFY(!b.legend->rowLabel(0)->property("legendUsesColumns").toBool());
    }

    // The legend refreshes on a timer: with nothing changed its rows receive nothing (no font,
    // style, text or layout work), and the next change is shown at the next refresh.
    void unchangedRowsAreLeftAlone()
    {
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        for (int i = 0; i < 3; ++i) {
            b.legend->refresh();
            QCoreApplication::processEvents();
        }
        EventCount events(b.legend);
        const int builds = b.legend->rowTextBuilds();
        for (int i = 0; i < 10; ++i) {
            b.legend->refresh();
            QCoreApplication::processEvents();
        }
        QCOMPARE(events.count, 0);
        QCOMPARE(b.legend->rowTextBuilds(), builds);
        b.traces->setScale(1, 5.0);
        b.legend->refresh();
        QCOMPARE(b.legend->rowLabel(0)->property("legendRangeText").toString(),
                 QStringLiteral("5.00/-20.00"));
        b.traces->selectTrace(2);
        b.legend->refresh();
        QVERIFY(b.legend->rowLabel(1)->property("legendIndicatorVisible").toBool());
        QVERIFY(!b.legend->rowLabel(0)->property("legendIndicatorVisible").toBool());
    }

    // A legend refreshed with nothing changed builds no row text; whatever a row is made of still
    // shows at the next refresh after such quiet ones.
    void rowsFollowEachChangeAfterQuietRefreshes_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("range"); // not compared when empty
        const QString mag = QStringLiteral(" Mag (dB)");
        QTest::newRow("format") << int(Format) << QString::fromUtf8("T1 S11 Phase (\u00b0)") << QString();
        QTest::newRow("S-parameter") << int(SParameter) << QStringLiteral("T1 S22") + mag
                                     << QStringLiteral("10.00/-20.00");
        QTest::newRow("reference level")
            << int(RefLevel) << QStringLiteral("T1 S11") + mag << QStringLiteral("10.00/-30.00");
        QTest::newRow("data/memory maths on")
            << int(MathOn) << QStringLiteral("[D/M] T1 S11") + mag << QStringLiteral("10.00/-20.00");
        QTest::newRow("data/memory operation")
            << int(MathOperation) << QStringLiteral("[D+M] T1 S11") + mag << QStringLiteral("10.00/-20.00");
        QTest::newRow("translation catalog installed")
            << int(Catalog) << QStringLiteral("T1 S11 Betrag (dB)") << QStringLiteral("10.00/-20.00");
        QTest::newRow("theme") << int(Theme) << QStringLiteral("T1 S11") + mag
                               << QStringLiteral("10.00/-20.00");
    }

    void rowsFollowEachChangeAfterQuietRefreshes()
    {
        QFETCH(int, change);
        QFETCH(QString, name);
        QFETCH(QString, range);
        Bench b;
        if (change == MathOn || change == MathOperation) {
            TraceFrame frame;
            frame.sParam = int(SParam::S11);
            for (int i = 0; i < 11; ++i) {
                frame.x.append(1e9 + i * 1e6);
                frame.re.append(0.5);
                frame.im.append(0.0);
            }
            frame.authoritative = true;
            frame.completeSnapshot = true;
            QVERIFY(b.traces->applyTraceDataBatch({frame}));
            QVERIFY(b.traces->storeDataToMemory(1) > 0);
            if (change == MathOperation)
                QVERIFY(b.traces->enableDataMemoryMath(1, TraceManager::Divide));
        }
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        QLabel *row = b.legend->rowLabel(0);
        const QString darkColour = RectangularDisplay::traceTextColor(Qt::yellow).name();
        for (int i = 0; i < 3; ++i) {
            b.legend->refresh();
            QCoreApplication::processEvents();
        }
        QVERIFY(row->text().contains(darkColour));

        FormatCatalog catalog;
        auto restore = qScopeGuard([&catalog] {
            QCoreApplication::removeTranslator(&catalog);
            Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
        });
        switch (change) {
        case Format:
            QVERIFY(b.traces->setTraceDisplayFormat(1, TraceManager::FormatPhaseDeg));
            break;
        case SParameter:
            QVERIFY(b.traces->setTraceSParam(1, SParam::S22));
            break;
        case RefLevel:
            QVERIFY(b.traces->setRefLevel(1, -30.0));
            break;
        case MathOn:
            QVERIFY(b.traces->enableDataMemoryMath(1, TraceManager::Divide));
            break;
        case MathOperation:
            QVERIFY(b.traces->enableDataMemoryMath(1, TraceManager::Add));
            break;
        case Catalog:
            QVERIFY(QCoreApplication::installTranslator(&catalog));
            QCoreApplication::processEvents(); // the widgets hear of it as a posted event
            break;
        case Theme:
            Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Light);
            break;
        }
        b.legend->refresh();
        QVERIFY2(row->property("legendNameText").toString() == name,
                 qPrintable(row->property("legendNameText").toString()));
        if (!range.isEmpty())
            QCOMPARE(row->property("legendRangeText").toString(), range);
        const QString colour = RectangularDisplay::traceTextColor(Qt::yellow).name();
        QVERIFY(row->text().contains(colour));
        if (change == Theme)
            QVERIFY(colour != darkColour);
    }

    // The rows name the formats in the interface language of the moment: drawn in English first,
    // they follow a switch to Chinese and back, in either theme.
    // Rows sit on the plot and repaint with it: each is drawn once for its text and look and shown
    // from that picture, which must look as the row drawn by itself, also after a change.
    void rowsRepaintFromTheirPicture()
    {
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        auto settle = [&b]() {
            for (int i = 0; i < 3; ++i) {
                b.display->repaint();
                QCoreApplication::processEvents();
            }
        };
        // Each shown row as its picture shows it, and as the label itself draws it.
        auto rows = [&b](bool own) {
            QVector<QImage> images;
            for (int r = 0; r < 3; ++r) {
                QLabel *label = b.legend->rowLabel(r);
                QImage image(label->size(), QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                if (own) {
                    // The label's own drawing, without its picture in the way.
                    auto *pictures = b.legend->findChild<QObject *>(QStringLiteral("labelPictures"));
                    label->removeEventFilter(pictures);
                    label->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
                    label->installEventFilter(pictures);
                } else {
                    label->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
                }
                images.push_back(image);
            }
            return images;
        };
        b.legend->refresh();
        settle();
        const int rendered = b.legend->rowPictureRenders();
        QVERIFY(rendered >= 3);
        QCOMPARE(rows(false), rows(true));
        for (int i = 0; i < 5; ++i)
            b.display->repaint();
        QCoreApplication::processEvents();
        QCOMPARE(b.legend->rowPictureRenders(), rendered);

        // New text, the active row moved and another look: the rows are drawn anew.
        const QImage before = rows(false).at(0);
        b.traces->setScale(1, 5.0);
        b.traces->selectTrace(2);
        b.legend->refresh();
        settle();
        QVERIFY(b.legend->rowPictureRenders() > rendered);
        QVERIFY(rows(false).at(0) != before);
        QCOMPARE(rows(false), rows(true));
        const int afterText = b.legend->rowPictureRenders();
        b.legend->rowLabel(1)->setStyleSheet(QStringLiteral("color: #ff0000; font: 9pt;"));
        settle();
        QVERIFY(b.legend->rowPictureRenders() > afterText);
        QCOMPARE(rows(false), rows(true));
    }

    void namesFollowALanguageSwitch()
    {
        LookWalk walk;
        QVERIFY(walk.loadLanguages());
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        b.legend->refresh();
        const auto name = [&b] { return b.legend->rowLabel(0)->property("legendNameText").toString(); };
        QVERIFY2(name().startsWith(QStringLiteral("T1 S11 Mag (dB)")), qPrintable(name()));
        for (const Look &look : walk.looks()) {
            walk.apply(look);
            b.legend->refresh();
            const QString format = QCoreApplication::translate("TraceTableModel", "Mag (dB)");
            QVERIFY(look.languageTag == QLatin1String("en") || format != QLatin1String("Mag (dB)"));
            QVERIFY2(name() == QStringLiteral("T1 S11 ") + format, qPrintable(name()));
            b.legend->grab().save(TestPaths::grabFolder(QStringLiteral("interaction")) +
                                  QStringLiteral("/trace-legend-%1.png").arg(look.name()));
        }
    }

    // The column is as wide as its rows at their own size when the plot has room, a quarter of a
    // narrower plot with the rows' font fitted into it, and never less than the rows at 8 pt.
    void columnTakesItsRowsWidth_data()
    {
        QTest::addColumn<int>("plotWidth");
        QTest::addColumn<bool>("ownSize");
        QTest::newRow("wide plot: the rows' own size") << 1400 << true;
        QTest::newRow("a quarter of a half-width plot") << 700 << false;
    }

    void columnTakesItsRowsWidth()
    {
        QFETCH(int, plotWidth);
        QFETCH(bool, ownSize);
        Bench b;
        b.display->resize(plotWidth, 450);
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        auto settled = [&b]() {
            b.legend->refresh();
            QCoreApplication::processEvents();
            return b.legend->width() == std::min(b.legend->sizeHint().width(), b.display->width() / 3);
        };
        QTRY_VERIFY(settled());
        b.legend->refresh();
        int widest = 0;
        for (int r = 0; r < 3; ++r) {
            QLabel *row = b.legend->rowLabel(r);
            QVERIFY(row->isVisible());
            const int text = row->property("legendGroupWidth").toInt();
            QVERIFY2(
                text <= row->contentsRect().width(),
                qPrintable(
                    QStringLiteral("row %1: %2 in %3").arg(r).arg(text).arg(row->contentsRect().width())));
            widest = std::max(widest, text);
            const double size = row->font().pointSizeF();
            QVERIFY(size >= 8.0);
            QCOMPARE(size == row->property("legendBasePointSize").toDouble(), ownSize);
        }
        const QString layout =
            QStringLiteral("plot %1, column %2, rows %3").arg(plotWidth).arg(b.legend->width()).arg(widest);
        // No room left beside the rows but their margin and the table's rounding.
        QVERIFY2(b.legend->width() <= widest + 16, qPrintable(layout));
        if (!ownSize && b.legend->rowLabel(0)->font().pointSizeF() > 8.0)
            QVERIFY2(b.legend->width() <= plotWidth / 4, qPrintable(layout));
        b.legend->grab().save(TestPaths::grabFolder(QStringLiteral("interaction")) +
                              QStringLiteral("/trace-legend-%1.png").arg(plotWidth));
    }

    void clickOnRowTextSelectsTrace()
    {
        Bench b;
        b.display->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.display.get()));
        b.legend->refresh();
        QLabel *row = b.legend->rowLabel(1);
        const QRect contents = row->contentsRect();
        const QPoint onText(contents.right() - 3, contents.center().y());
        QTest::mousePress(row, Qt::LeftButton, {}, onText);
        QTest::mouseRelease(row, Qt::LeftButton, {}, onText);
        QCOMPARE(b.traces->activeTraceId(), 2);
        // Press on one row and release on another: nothing.
        QTest::mousePress(b.legend->rowLabel(2), Qt::LeftButton, {}, onText);
        QTest::mouseRelease(b.legend->rowLabel(0), Qt::LeftButton, {}, onText);
        QCOMPARE(b.traces->activeTraceId(), 2);
        // Left of the text: no selection.
        QTest::mousePress(b.legend->rowLabel(2), Qt::LeftButton, {},
                          QPoint(contents.left() + 1, contents.center().y()));
        QTest::mouseRelease(b.legend->rowLabel(2), Qt::LeftButton, {},
                            QPoint(contents.left() + 1, contents.center().y()));
        QCOMPARE(b.traces->activeTraceId(), 2);
    }
};

QTEST_MAIN(TestLegends)
#include "tst_legends.moc"
