#ifndef LUMETRA_DISPLAY_PLOTSETTINGSPAGES_H
#define LUMETRA_DISPLAY_PLOTSETTINGSPAGES_H

class MarkerSettingsWidget;
class PlotScaleActions;
class QWidget;
class RectangularGraphSettingsWidget;
class RectangularProfile;
class RectangularTraceSettingsWidget;
struct RectPlotContext;

// The settings model and the three settings pages of one plot.
struct PlotSettingsPages
{
    RectangularProfile *profile = nullptr;
    RectangularTraceSettingsWidget *tracePage = nullptr;
    RectangularGraphSettingsWidget *graphPage = nullptr;
    MarkerSettingsWidget *markerPage = nullptr;
};

// Builds the profile (a child of the display) and the pages of a plot whose default traces
// exist, and hands the pages to the display's settings manager. The trace and graph pages
// float over host; the marker page over the main window. Nothing without a display.
PlotSettingsPages createPlotSettingsPages(PlotScaleActions *manager, RectPlotContext *context, QWidget *host);

#endif
