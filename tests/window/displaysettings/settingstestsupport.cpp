/*
 * Makes a synthetic band-pass sweep, feeds it to a set of plots and saves widget pictures for the
 * display settings tests.
 */
#include "settingstestsupport.h"

#include "display/contexts/plotcontextmanager.h"
#include "testpaths.h"

#include <QDir>
#include <QWidget>
#include <cmath>
#include <complex>

namespace SettingsTest {

void saveGrab(QWidget *widget, const QString &name)
{
    const QString folder = TestPaths::grabFolder(QStringLiteral("displaysettings"));
    // Saving does not create folders, so the path is made first.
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
            // Both ends are included, so points must be at least 2.
            const double hz = start + (stop - start) * i / (points - 1);
            // Zero at the centre, where t is 1 and the reflection 0. At half the centre frequency
            // q is -12 and |t| about 0.083.
            const double q = 8.0 * (hz / centre - centre / hz);
            const std::complex<double> t = 1.0 / std::complex<double>(1.0, q);
            // Power adds up to 1 at each frequency, as in a lossless filter.
            const std::complex<double> s = transmission ? t : 1.0 - t;
            f.x.append(hz);
            f.re.append(s.real());
            f.im.append(s.imag());
        }
        frames.append(f);
    }
    return frames;
}

void feedSweep(PlotContextManager &plots, int points)
{
    plots.setFrequencySweepAxis(1e9, 3e9, false);
    plots.applyTraceFrames(bandPassFrames(points, 1e9, 3e9, 2e9), true);
}

} // namespace SettingsTest
