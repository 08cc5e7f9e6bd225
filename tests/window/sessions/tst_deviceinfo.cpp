/*
 * Tests DeviceInfoWidget, the narrow strip with sweep values, notices, temperature, serial number
 * and calibration state. Its labels are read by object name, and clipped text is found by
 * comparing ink in a picture of the strip with the same text drawn freely. Layout passes, delays
 * and worker signals need the event loop, so their checks wait, while changes that must be
 * immediate are compared at once. One slot connects the strip to a worker and a simulated server;
 * the others hand it values directly.
 */
#include "device/vnaasyncconfigurator.h"
#include "mainwindow/deviceinfowidget.h"
#include "presentation/widgets/textfit.h"
#include "sessionfixture.h"
#include "tessoradfixture.h"
#include "testpaths.h"
#include "utils/translator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

QString text(const DeviceInfoWidget &strip, const char *name)
{
    const auto *label = strip.findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<none>");
}

// isVisibleTo() tells whether the child would be visible if the strip were, so it also works on a
// strip that is not on screen. A missing child counts as hidden, which means a negated check
// passes on a misspelled name as well.
bool shown(const DeviceInfoWidget &strip, const char *name)
{
    const auto *widget = strip.findChild<QWidget *>(QLatin1String(name));
    return widget && widget->isVisibleTo(&strip);
}

vna_device_info infoWith(const char *model, const char *serial)
{
    // The structure starts zeroed and at most size - 1 characters are copied, so both fields stay
    // terminated and a longer text is cut.
    vna_device_info info{};
    std::strncpy(info.model, model, sizeof(info.model) - 1);
    std::strncpy(info.serial, serial, sizeof(info.serial) - 1);
    return info;
}

// The columns a text's ink covers: drawn in the label's font with room to spare, and as the label
// shows it, read from the strip's own picture.
int inkColumns(const QImage &picture, const QRect &area)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    // The top left pixel is taken as background, so no text may touch that corner. A column counts
    // as ink when one of its pixels differs by more than 60 grey levels, which leaves out faint
    // smoothed edges and works for light on dark and dark on light.
    const QRgb ground = rgb.pixel(area.topLeft());
    int first = -1;
    int last = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (qAbs(qGray(rgb.pixel(x, y)) - qGray(ground)) > 60) {
                // first is set once and last moves on, so the result is the span from first to
                // last inked column, gaps between letters included: ink at 20 and 25 gives 6.
                // Without ink it is 0.
                first = first < 0 ? x : first;
                last = x;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

// Reference for inkColumns(): the label's text in the label's font, drawn where nothing can clip
// it.
int freeInkColumns(const QLabel *label)
{
    const QFontMetrics metrics(label->font());
    // The extra 40 px become 20 on either side and the extra 8 become 4 above and below, which
    // keeps the text off the corner used as background.
    QImage image(metrics.horizontalAdvance(label->text()) + 40, metrics.height() + 8, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setFont(label->font());
    painter.setPen(Qt::white);
    painter.drawText(QPoint(20, 4 + metrics.ascent()), label->text());
    // Drawing is finished before the image is read.
    painter.end();
    return inkColumns(image, image.rect());
}

} // namespace

// Each slot makes its own strip. The translator's language is the one setting here that outlives a
// slot, and the slot that changes it also resets it.
class DeviceInfoTest : public QObject
{
    Q_OBJECT

private slots:
    void formats_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        // Values are cut, not rounded. Rounding 999.96 to one decimal would give 1000 with the
        // unit still Hz.
        QTest::newRow("hz truncated") << "f" << 999.96 << "999.9Hz";
        // A decimal of zero is dropped, so this is 10kHz and not 10.0kHz.
        QTest::newRow("khz") << "f" << 10000.0 << "10kHz";
        QTest::newRow("1.5khz") << "f" << 1500.0 << "1.5kHz";
        QTest::newRow("ghz") << "f" << 6e9 << "6GHz";
        QTest::newRow("thz") << "f" << 1e12 << "1THz";
        QTest::newRow("999") << "f" << 999.0 << "999Hz";
        // The unit follows the magnitude without its sign; -1500 scales just like 1500.
        QTest::newRow("negative") << "f" << -1500.0 << "-1.5kHz";
        // Cutting goes towards zero: -10.25 becomes -10.2, where rounding down would give -10.3.
        QTest::newRow("power truncated") << "p" << -10.25 << "-10.2dBm";
        QTest::newRow("power zero") << "p" << 0.0 << "0dBm";
        QTest::newRow("ms") << "t" << 0.0254 << "25.4ms";
        QTest::newRow("us") << "t" << 0.00025 << "250us";
        QTest::newRow("ns") << "t" << 5e-8 << "50ns";
        QTest::newRow("s") << "t" << 2.0 << "2s";
    }

    void formats()
    {
        QFETCH(QString, kind);
        QFETCH(double, value);
        QFETCH(QString, expected);
        // Kind "f" selects frequency and "p" power; anything else, here "t", is formatted as a
        // duration in seconds.
        const QString got = kind == "f"   ? DeviceInfoWidget::formatFrequency(value)
                            : kind == "p" ? DeviceInfoWidget::formatPower(value)
                                          : DeviceInfoWidget::formatDuration(value);
        QCOMPARE(got, expected);
    }

    void stripShowsTheSweepSummary()
    {
        DeviceInfoWidget strip;
        strip.resize(116, 600);
        strip.show();
        // The sweep settings are shown even though the strip is not connected yet.
        strip.setSweepSummary(-10.25, 801, 999.96);
        QCOMPARE(text(strip, "powerSummary"), QStringLiteral("-10.2dBm"));
        QCOMPARE(text(strip, "pointsSummary"), QStringLiteral("801pts"));
        QCOMPARE(text(strip, "ifbwSummary"), QStringLiteral("999.9Hz"));
        strip.setSweepTime(0.0254);
        // A sweep time is a measured value and is not shown without a connection, so the label
        // keeps its dashes. The value is therefore given again after setConnected(true).
        QCOMPARE(text(strip, "sweepTimeSummary"), QStringLiteral("--"));
        strip.setConnected(true);
        strip.setSweepTime(0.0254);
        QCOMPARE(text(strip, "sweepTimeSummary"), QStringLiteral("25.4ms"));
        // Zero, negative, infinite and NaN durations all count as unknown. The first round also
        // proves that the 25.4ms already on display is replaced and does not stay behind.
        for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
            strip.setSweepTime(bad);
            QCOMPARE(text(strip, "sweepTimeSummary"), QStringLiteral("--"));
        }
        QVERIFY(shown(strip, "sweepSummaryWidget"));
        // Losing the connection brings up the notice and hides the model, whatever was shown
        // before.
        strip.setConnected(false);
        QVERIFY(shown(strip, "disconnectedNotice"));
        QCOMPARE(text(strip, "disconnectedNotice"), QStringLiteral("DISCON-\nNECTED"));
        QVERIFY(!shown(strip, "model"));
    }

    // Every acquisition cycle brings a state, also while the sweeps are held: a state that shows
    // nothing new (only its ages moved on) gives the strip no work; a new temperature is shown.
    void unchangedStateGivesNoWork()
    {
        DeviceInfoWidget strip;
        strip.resize(116, 600);
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        strip.setConnected(true);
        VnaAsyncConfigurator::DeviceState state;
        state.temperaturesValid = true;
        // Entry 2 is the temperature that the strip displays, as the change from 41 to 42 at the
        // end shows.
        state.temperature[2] = 41;
        strip.applyDeviceState(state);
        // Lets the layout and paint caused by the first state run out before counting starts;
        // otherwise they would be charged to the unchanged states.
        QCoreApplication::processEvents();
        int work = 0;
        struct Filter : QObject
        {
            QWidget *root;
            int *count;
            Filter(QWidget *r, int *c) : root(r), count(c) {}
            // Installed on the application, the filter sees the events of all widgets and counts
            // those for the strip and its descendants. Only event types that mean drawing, layout
            // or restyling are counted. It returns false so that each event still reaches its
            // receiver and the strip behaves as usual.
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                auto *w = qobject_cast<QWidget *>(watched);
                const QEvent::Type t = event->type();
                if (w && (w == root || root->isAncestorOf(w)) &&
                    (t == QEvent::Paint || t == QEvent::LayoutRequest || t == QEvent::FontChange ||
                     t == QEvent::Resize || t == QEvent::Move || t == QEvent::StyleChange))
                    ++*count;
                return false;
            }
        } filter(&strip, &work);
        qApp->installEventFilter(&filter);
        // Ten states differ only in their ages, which reach 450 and 900 ms in the last round.
        // Events are processed after each one, so posted work is counted too.
        for (int poll = 0; poll < 10; ++poll) {
            state.statusAgeMs = 50 * poll;
            state.telemetryAgeMs = 100 * poll;
            strip.applyDeviceState(state);
            QCoreApplication::processEvents();
        }
        // Removed before the temperature changes, since that update is meant to cause work.
        qApp->removeEventFilter(&filter);
        QCOMPARE(work, 0);
        state.temperature[2] = 42;
        strip.applyDeviceState(state);
        QCOMPARE(text(strip, "temperature"), QStringLiteral("42") + QChar(0x2103));
    }

    void unlockIsShownOnlyAfterItsDelay()
    {
        DeviceInfoWidget strip;
        strip.resize(116, 600);
        strip.show();
        strip.setConnected(true);
        VnaAsyncConfigurator::DeviceState state;
        state.unlocked = 1;
        state.overload = 1;
        QElapsedTimer clock;
        // Started before the state is applied, so the time measured at the end cannot come out
        // shorter than the strip's own wait.
        clock.start();
        strip.applyDeviceState(state);
        // With both faults reported, the overload notice appears at once and takes the place of
        // the sweep summary, while the unlock notice has to wait.
        QVERIFY(!shown(strip, "unlockNotice"));
        QVERIFY(shown(strip, "adcOverloadNotice"));
        QVERIFY(!shown(strip, "sweepSummaryWidget"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(strip, "unlockNotice"), 5000);
        // The allowance of 20 ms covers timers that fire slightly early, as Qt's coarse timers
        // may.
        QVERIFY(clock.elapsed() >= DeviceInfoWidget::unlockDelayMs - 20);
        strip.grab().save(TestPaths::grabFolder(QStringLiteral("sessions")) +
                          QStringLiteral("/strip-unlock.png"));
        // Once the delay is over, the unlock notice replaces the overload notice, although the
        // state still reports both.
        QVERIFY(!shown(strip, "adcOverloadNotice"));
        // A state without the fault before the delay cancels it.
        state.overload = 0;
        state.unlocked = 0;
        strip.applyDeviceState(state);
        QVERIFY(!shown(strip, "unlockNotice"));
        QVERIFY(shown(strip, "sweepSummaryWidget"));
        // The fault comes and goes without the event loop running in between, so the delay has
        // begun but cannot have ended.
        state.unlocked = 1;
        strip.applyDeviceState(state);
        state.unlocked = 0;
        strip.applyDeviceState(state);
        // Twice the delay is enough for a timer left running by mistake to fire and make the
        // notice visible.
        QTest::qWait(2 * DeviceInfoWidget::unlockDelayMs);
        QVERIFY(!shown(strip, "unlockNotice"));
    }

    void serialTailAndModel_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("shown");
        // About and *IDN? give the whole serial; the strip shows it whole whenever it fits.
        QTest::newRow("simulator") << QStringLiteral("SIM0001") << QStringLiteral("SIM0001");
        // Eight characters still appear whole. With nine, the strip shows an ellipsis and the last
        // six, so 123456789 becomes …456789.
        QTest::newRow("eight") << QStringLiteral("12345678") << QStringLiteral("12345678");
        QTest::newRow("nine") << QStringLiteral("123456789") << QString::fromUtf8("…456789");
        QTest::newRow("ten") << QStringLiteral("AB12345678") << QString::fromUtf8("…345678");
        // A serial of spaces counts as none and is shown as a dash, with no tooltip.
        QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("-");
    }

    void serialTailAndModel()
    {
        QFETCH(QString, serial);
        QFETCH(QString, shown);
        DeviceInfoWidget strip;
        strip.setConnected(true);
        strip.setDeviceInfo(infoWith("Z38-6", serial.toLatin1().constData()));
        QCOMPARE(text(strip, "uid"), shown);
        // The tooltip carries the complete serial, so nothing is lost when the label shows just
        // its tail.
        QCOMPARE(strip.findChild<QLabel *>(QStringLiteral("uid"))->toolTip(),
                 serial.trimmed().isEmpty() ? QString() : QStringLiteral("Serial number: ") + serial);
        QCOMPARE(text(strip, "model"), QStringLiteral("Z38-6"));
        QCOMPARE(strip.findChild<QLabel *>(QStringLiteral("model"))->toolTip(),
                 QStringLiteral("Model: Z38-6"));
        // An empty model falls back to the plain text Z38.
        strip.setDeviceInfo(infoWith("", "   "));
        QCOMPARE(text(strip, "model"), QStringLiteral("Z38"));
    }

    // Every value of the strip says what it is when the pointer rests on it.
    void valuesExplainThemselves()
    {
        // This strip is neither shown nor connected, so the tooltips must be there from
        // construction. The label's name is passed as the failure message to tell which one lacks
        // its text.
        DeviceInfoWidget strip;
        for (const char *name : {"powerSummary", "pointsSummary", "ifbwSummary", "sweepTimeSummary",
                                 "guiVersion", "temperature", "temperatureLabel"})
            QVERIFY2(!strip.findChild<QLabel *>(QLatin1String(name))->toolTip().isEmpty(), name);
        QCOMPARE(strip.findChild<QLabel *>(QStringLiteral("guiVersion"))->toolTip(),
                 QStringLiteral("Software version %1").arg(QCoreApplication::applicationVersion()));
    }

    // A temperature caption too wide to stand beside its value goes above it, never over it.
    void temperatureRowNeverOverlaps()
    {
        // As narrow as the window keeps it, inside a host as in the window.
        QWidget host;
        auto *row = new QHBoxLayout(&host);
        auto *stripPointer = new DeviceInfoWidget(&host);
        DeviceInfoWidget &strip = *stripPointer;
        // Holds the strip at no more than 82 px; the stretch added after it takes up the rest of
        // the host's width.
        strip.setMaximumWidth(82);
        row->addWidget(stripPointer);
        row->addStretch(1);
        host.resize(400, 600);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        auto *caption = strip.findChild<QLabel *>(QStringLiteral("temperatureLabel"));
        auto *value = strip.findChild<QLabel *>(QStringLiteral("temperature"));
        caption->setText(QStringLiteral("Radio frequency unit:"));
        value->setText(QString::fromUtf8("33℃"));
        // Guards the test itself: the caption must really be wider than the strip, or stacking
        // would not be needed and the checks below would prove little.
        QVERIFY(caption->fontMetrics().horizontalAdvance(caption->text()) > 100);
        // The texts were put straight into the labels, past the strip's own methods. A new height
        // for the host resizes the strip, so that it arranges the row for these texts.
        host.resize(400, 620);
        // QRect::bottom() is the last row inside the caption, so a value starting anywhere beyond
        // it does not overlap. The message prints both positions for a failure on another font or
        // platform.
        QTRY_VERIFY2(value->geometry().top() > caption->geometry().bottom(),
                     qPrintable(QStringLiteral("caption %1,%2 %3x%4, value %5,%6")
                                    .arg(caption->x())
                                    .arg(caption->y())
                                    .arg(caption->width())
                                    .arg(caption->height())
                                    .arg(value->x())
                                    .arg(value->y())));
        // The value belongs directly under its caption, so the gap has to be smaller than one
        // caption height.
        QVERIFY(value->geometry().top() - caption->geometry().bottom() < caption->height());
        QVERIFY(value->width() >= value->fontMetrics().horizontalAdvance(value->text()));
    }

    // Caption and value of the temperature row read whole: beside each other only when both fit
    // as laid out, else stacked, a caption still wider than the strip a little smaller.
    void temperatureRowReadsWhole_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("slack"); // strip width beyond both texts side by side; -1: 82 px
        QTest::newRow("beside with room") << QStringLiteral("RFU:") << 40;
        QTest::newRow("just the texts' width") << QStringLiteral("RFU:") << 0;
        QTest::newRow("two pixels more") << QStringLiteral("RFU:") << 2;
        QTest::newRow("chinese caption wider than the strip") << QString::fromUtf8("射频单元：") << -1;
    }

    // At the width the window gives the strip, the temperature row shows every pixel of its text
    // ("RFU: 25\u2103" lost the end of its unit), in both languages.
    void temperatureRowShowsItsInk_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("English");
        QTest::newRow("Chinese") << QString::fromUtf8("中文(全)");
    }

    void temperatureRowShowsItsInk()
    {
        QFETCH(QString, language);
        Utils::Translator *translator = Utils::Translator::instance();
        QVERIFY(translator->setLanguageFilePath(TestPaths::installTree() +
                                                QStringLiteral("/configuration/Language.xlsx")));
        translator->setCurrentLanguage(language);
        // The translator is shared by the whole process and QVERIFY leaves the function when it
        // fails. The guard resets the language on that path too, so later tests do not meet
        // translated texts.
        auto untranslated = qScopeGuard([translator] { translator->setCurrentLanguage(QString()); });
        QWidget host;
        auto *row = new QHBoxLayout(&host);
        auto *strip = new DeviceInfoWidget(&host);
        // Minimum and maximum together fix the width at 82 px, whatever the layout would prefer.
        strip->setMinimumSize(82, 200);
        strip->setMaximumWidth(82);
        row->addWidget(strip);
        row->addStretch(1);
        host.resize(400, 600);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        strip->setConnected(true);
        VnaAsyncConfigurator::DeviceState state;
        state.temperaturesValid = true;
        state.temperature[2] = 25;
        // Drawn at once, before any posted relayout runs, as a repaint between the two would show it.
        strip->applyDeviceState(state);
        auto *caption = strip->findChild<QLabel *>(QStringLiteral("temperatureLabel"));
        auto *value = strip->findChild<QLabel *>(QStringLiteral("temperature"));
        QCOMPARE(value->text(), QString::fromUtf8("25℃"));
        const QImage picture = strip->grab().toImage();
        picture.save(TestPaths::grabFolder(QStringLiteral("sessions")) +
                     QStringLiteral("/strip-temperature-%1.png")
                         .arg(language == QLatin1String("English") ? "en" : "zh"));
        for (QLabel *label : {caption, value}) {
            // A part of a label beyond the strip's edge is not in the picture, so the search is
            // limited to what both have in common.
            const QRect area = label->geometry().intersected(strip->rect());
            // Fewer columns than in the free drawing mean that part of the text was cut off. More
            // are accepted, since smoothing may differ a little between the two pictures.
            QVERIFY2(inkColumns(picture, area) >= freeInkColumns(label),
                     qPrintable(QStringLiteral("\"%1\" shows %2 of %3 ink columns in %4 px (advance %5)")
                                    .arg(label->text())
                                    .arg(inkColumns(picture, area))
                                    .arg(freeInkColumns(label))
                                    .arg(area.width())
                                    .arg(label->fontMetrics().horizontalAdvance(label->text()))));
        }
    }

    void temperatureRowReadsWhole()
    {
        QFETCH(QString, caption);
        QFETCH(int, slack);
        QWidget host;
        auto *row = new QHBoxLayout(&host);
        // Without margins the row offers its full width to the strip, so the widths computed below
        // are the ones laid out.
        row->setContentsMargins(0, 0, 0, 0);
        auto *strip = new DeviceInfoWidget(&host);
        row->addWidget(strip);
        row->addStretch(1);
        auto *captionLabel = strip->findChild<QLabel *>(QStringLiteral("temperatureLabel"));
        auto *value = strip->findChild<QLabel *>(QStringLiteral("temperature"));
        captionLabel->setText(caption);
        value->setText(QString::fromUtf8("25℃"));
        const int texts = captionLabel->fontMetrics().horizontalAdvance(caption) + 2 +
                          value->fontMetrics().horizontalAdvance(value->text());
        // Example: texts of 30 and 28 px make texts 60, and a slack of 40 gives a strip of 103 px.
        // The widths come from the fonts in use, so the rows keep their meaning on any machine; a
        // negative slack selects the fixed 82 px.
        strip->setFixedWidth(slack < 0 ? 82 : 3 + texts + slack);
        host.resize(400, 600);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // As the texts were set directly on the labels, this resize makes the strip arrange the
        // row again with the final texts.
        host.resize(400, 620);
        // Compares the text's advance with the room that the label has for text. It runs again on
        // each retry, so fonts and geometry are read fresh.
        auto whole = [](QLabel *label) {
            return label->fontMetrics().horizontalAdvance(label->text()) <= labelTextRoom(label);
        };
        QTRY_VERIFY2(whole(captionLabel) && whole(value),
                     qPrintable(QStringLiteral("strip %1: caption %2 of %3 px, value %4 of %5 px")
                                    .arg(strip->width())
                                    .arg(captionLabel->fontMetrics().horizontalAdvance(caption))
                                    .arg(labelTextRoom(captionLabel))
                                    .arg(value->fontMetrics().horizontalAdvance(value->text()))
                                    .arg(labelTextRoom(value))));
        const QRect c = captionLabel->geometry();
        const QRect v = value->geometry();
        // Either arrangement is accepted, value to the right or value below, as long as the two
        // rectangles do not share a pixel.
        QVERIFY(v.left() > c.right() || v.top() > c.bottom());
        // Shrunk only as a last resort, never below three quarters.
        QVERIFY(captionLabel->font().pointSizeF() >= strip->font().pointSizeF() * 0.75 - 1e-9);
        // With 40 px to spare there is no reason to shrink, so the caption has to keep the strip's
        // font.
        if (slack == 40)
            QCOMPARE(captionLabel->font(), strip->font());
    }

    void calibrationLabel()
    {
        DeviceInfoWidget strip;
        strip.setConnected(true);
        QCOMPARE(text(strip, "calibrationStatus"), QStringLiteral("OFF"));
        VnaAsyncConfigurator::AppliedConfig calibrated;
        calibrated.mode = VnaAsyncConfigurator::Mode::FreqSweep;
        calibrated.profile = QVariant::fromValue(VnaAsyncConfigurator::FreqSweepProfile());
        // Stores the configuration that later ones are compared with; the comparison decides
        // between C and C? in the label.
        strip.markCalibrationSuccessful(calibrated);
        VnaAsyncConfigurator::CalibrationState state;
        state.connected = true;
        state.type = VnaAsyncConfigurator::CalibrationType::SOLT_12;
        // Isolation adds the letter I. Source 2 is the one that the tooltip describes as measured
        // by the user.
        state.hasIsolation = true;
        state.isolationSource = 2;
        strip.applyCalibrationState(state, calibrated);
        QCOMPARE(text(strip, "calibrationStatus"), QStringLiteral("CI"));
        VnaAsyncConfigurator::AppliedConfig other = calibrated;
        VnaAsyncConfigurator::FreqSweepProfile moved;
        // The point count alone differs from the calibrated profile, which is enough for the
        // question mark. The isolation letter stays, giving C?I.
        moved.points = 11;
        other.profile = QVariant::fromValue(moved);
        strip.onAppliedConfigChanged(other);
        QCOMPARE(text(strip, "calibrationStatus"), QStringLiteral("C?I"));
        QCOMPARE(strip.findChild<QLabel *>(QStringLiteral("calibrationStatus"))->toolTip(),
                 QStringLiteral("Calibration on (C?): the sweep differs from the calibrated one\n"
                                "I: isolation measured by the user"));
        // Going back to the calibrated sweep removes the question mark without a new calibration,
        // so the strip must keep the stored configuration while another one is applied.
        strip.onAppliedConfigChanged(calibrated);
        QCOMPARE(text(strip, "calibrationStatus"), QStringLiteral("CI"));
        QCOMPARE(strip.findChild<QLabel *>(QStringLiteral("calibrationStatus"))->toolTip(),
                 QStringLiteral("Calibration on (C)\nI: isolation measured by the user"));
        // A default calibration counts as none: the label reads OFF although type and isolation
        // are still set in the state.
        state.defaultCalibration = true;
        strip.applyCalibrationState(state, calibrated);
        QCOMPARE(text(strip, "calibrationStatus"), QStringLiteral("OFF"));
        QCOMPARE(strip.findChild<QLabel *>(QStringLiteral("calibrationStatus"))->toolTip(),
                 QStringLiteral("Calibration off"));
    }

    // Against the simulated server: the connected instrument's model and serial, and an
    // unlocked reference (the simulator's status knob) shown only after the delay.
    void stripFollowsTheSimulatedInstrument()
    {
        // The server and the log folder are declared before the worker, so they still exist while
        // the worker is being destroyed.
        TessoradFixture server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QTemporaryDir logs;
        VnaAsyncConfigurator configurator(false);
        configurator.setServerEndpoint(server.host(), server.port());
        configurator.setDeviceOpenLogFolder(logs.path());
        DeviceInfoWidget strip;
        strip.resize(116, 600);
        strip.show();
        // Connected before start(), because the device information may arrive as soon as the
        // worker runs.
        QSignalSpy info(&configurator, &VnaAsyncConfigurator::deviceInfoUpdated);
        connect(&configurator, &VnaAsyncConfigurator::connectionStateChanged, &strip,
                &DeviceInfoWidget::setConnected);
        // Giving the strip as context makes the lambda run in the strip's thread. The signal comes
        // from the worker thread, and widgets may be touched only from the GUI thread.
        connect(&configurator, &VnaAsyncConfigurator::deviceInfoUpdated, &strip,
                [&] { strip.setDeviceInfo(configurator.currentDeviceInfo()); });
        configurator.start();
        // Emitted on the worker thread, possibly before a wait would start; the strip hears it
        // through a queued call, so its text comes a moment after the spy's entry.
        QTRY_VERIFY_WITH_TIMEOUT(!info.isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(configurator.isConnected(), 20000);
        const vna_device_info device = configurator.currentDeviceInfo();
        const QString model = QString::fromLatin1(device.model).trimmed();
        QVERIFY(!model.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(text(strip, "model"), model, 20000);
        // Needs no waiting of its own: model and serial are set by the same setDeviceInfo() call,
        // and the model has just been seen.
        QCOMPARE(text(strip, "uid"),
                 DeviceInfoWidget::serialText(QString::fromLatin1(device.serial).trimmed()));
        QVERIFY(shown(strip, "model"));

        configurator.startPolling(50);
        configurator.startAcquisition();
        QTimer feed;
        connect(&feed, &QTimer::timeout, &strip, [&] {
            VnaAsyncConfigurator::StreamingFrame frame;
            // Takes all waiting frames at each tick, so the strip ends up with the latest state
            // and no backlog grows between ticks.
            while (configurator.takeStreamingFrame(&frame))
                strip.applyDeviceState(frame.deviceState);
        });
        feed.start(20);
        QCOMPARE(server.control("SET status.unlocked 1"), QByteArray("OK"));
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(shown(strip, "unlockNotice"), 20000);
        // The delay holds for states from the worker too, with the same allowance for early
        // timers.
        QVERIFY(clock.elapsed() >= DeviceInfoWidget::unlockDelayMs - 20);
        QCOMPARE(server.control("SET status.unlocked 0"), QByteArray("OK"));
        QTRY_VERIFY_WITH_TIMEOUT(!shown(strip, "unlockNotice"), 20000);
        // Stops taking frames before the worker is shut down. The wait for shutdownFinished then
        // keeps the configurator alive until the worker has reported its end.
        feed.stop();
        QSignalSpy finished(&configurator, &VnaAsyncConfigurator::shutdownFinished);
        configurator.shutdown();
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
    }
};

QObject *makeDeviceInfoTest()
{
    // The caller receives an object without a parent and has to delete it.
    return new DeviceInfoTest;
}

#include "tst_deviceinfo.moc"
