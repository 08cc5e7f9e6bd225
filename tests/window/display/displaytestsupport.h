#ifndef LUMETRA_TESTS_DISPLAYTESTSUPPORT_H
#define LUMETRA_TESTS_DISPLAYTESTSUPPORT_H

#include "traces/tracesamples.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>

class QWidget;

namespace DisplayTest {

// The eight trace colours the run's settings file gives the theme.
QVector<QColor> testPalette();
// Writes the run's settings file (palette, PlotB defaults, interaction tolerances) and
// publishes it; call before anything reads the theme.
bool prepareSettings(const QString &folder);
void saveGrab(QWidget *widget, const QString &name);
// A band-pass response over start..stop for the four S-parameters.
QVector<TraceFrame> bandPassFrames(int points, double start, double stop, double centre);
// Pixels of the image inside area (all when null) that have the colour within a tolerance.
int countColour(const QImage &image, const QColor &colour, const QRect &area = QRect(), int tolerance = 40);

} // namespace DisplayTest

#endif
