/*
 * Gives the display tests known inputs and a way to check what was drawn. Settings go to an ini
 * file whose path is published as an application property, and computed S-parameter frames serve
 * as trace data. Widget grabs can be saved as PNG, and images searched for pixels near a given
 * colour.
 */
#include "displaytestsupport.h"

#include "testpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QVariant>
#include <QWidget>
#include <cmath>

namespace DisplayTest {

QVector<QColor> testPalette()
{
    return {QColor("#ff0000"), QColor("#00ff00"), QColor("#0000ff"), QColor("#ffff00"),
            QColor("#ff00ff"), QColor("#00ffff"), QColor("#ff8000"), QColor("#8000ff")};
}

bool prepareSettings(const QString &folder)
{
    const QString path = folder + QStringLiteral("/settings.ini");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QStringList names;
    for (const QColor &c : testPalette())
        names << c.name();
    // The quotes written around this list keep it one string; QSettings would split unquoted
    // commas into a list.
    const QByteArray palette = names.join(QStringLiteral(", ")).toLatin1();
    file.write("[ThemeColors]\nDark/tracePalette=\"" + palette + "\"\nLight/tracePalette=\"" + palette +
               "\"\n");
    file.write("[PlotB]\nTrace1/SParam=S11\nTrace1/Format=FormatSWR\n");
    file.write("[PlotC]\nTrace1/Format=NoSuchFormat\n");
    file.write("[Interaction]\nMarkerHitTolerancePx=7.6\nDoubleClickPeakHalfWidthPx=-5\n");
    file.close();
    // Set after the close, so whoever reads the property finds the file complete; the application
    // object must already exist.
    QCoreApplication::instance()->setProperty("vnaSettingsPath", path);
    return true;
}

void saveGrab(QWidget *widget, const QString &name)
{
    const QString folder = TestPaths::grabFolder(QStringLiteral("plots"));
    QDir().mkpath(folder);
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QVector<TraceFrame> bandPassFrames(int points, double start, double stop, double centre)
{
    QVector<TraceFrame> frames;
    for (int sParam : {1, 4, 8, 2}) {
        TraceFrame f;
        f.sParam = sParam;
        f.completeSnapshot = true;
        f.authoritative = true;
        const bool transmission = sParam == 4 || sParam == 8;
        for (int i = 0; i < points; ++i) {
            // The divisor is at least 1, so a single point lands on start instead of dividing by
            // zero.
            const double x = start + (stop - start) * i / std::max(points - 1, 1);
            // Detune reaches 1 at 5 % off centre: with 2.4 GHz that is 2.52 GHz, where t is about
            // 0.707.
            const double detune = (x - centre) / (0.05 * centre);
            // A second-order band-pass: |S21| = 1/sqrt(1 + d^4), reflection the rest.
            const double t = 1.0 / std::sqrt(1.0 + detune * detune * detune * detune);
            // The floor keeps reflection at 0.001 or more where t is 1, so its logarithm stays
            // finite.
            const double mag = transmission ? t : std::sqrt(std::max(1.0 - t * t, 1e-6));
            f.x << x;
            f.re << mag;
            f.im << 0.0;
        }
        frames << f;
    }
    return frames;
}

int countColour(const QImage &image, const QColor &colour, const QRect &area, int tolerance)
{
    // An area wholly outside the image leaves an empty rectangle and a count of 0.
    const QRect r = area.isNull() ? image.rect() : area.intersected(image.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++n;
        }
    }
    return n;
}

} // namespace DisplayTest
