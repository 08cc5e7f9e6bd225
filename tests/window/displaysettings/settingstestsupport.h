#ifndef LUMETRA_TESTS_SETTINGSTESTSUPPORT_H
#define LUMETRA_TESTS_SETTINGSTESTSUPPORT_H

#include "traces/tracesamples.h"

#include <QString>
#include <QVector>

class PlotContextManager;
class QWidget;

namespace SettingsTest {

// Saves a grab in the grab folder "displaysettings" (TestPaths::grabFolder).
void saveGrab(QWidget *widget, const QString &name);
// A band-pass response over start..stop for the four S-parameters.
QVector<TraceFrame> bandPassFrames(int points, double start, double stop, double centre);

// One complete band-pass sweep of 1 to 3 GHz for every plot, as the frame routing hands it on.
void feedSweep(PlotContextManager &plots, int points);

} // namespace SettingsTest

#endif
