/*
 * Builds the settings profile of one plot first, because the trace and graph pages are constructed
 * on it, then the three pages, and returns them together as plain pointers. The marker page works
 * from the plot context instead of the profile. Clearing markers from the graph page is wired to
 * the marker manager before the display's settings manager is given the pages.
 */
#include "display/settings/plotsettingspages.h"

#include "display/rectangular/rectangulardisplay.h"
#include "display/rectangular/rectplotcontext.h"
#include "display/settings/markersettingswidget.h"
#include "display/settings/rectangulargraphsettingswidget.h"
#include "display/settings/rectangularprofile.h"
#include "display/settings/rectangulartracesettingswidget.h"
#include "markers/markermanager.h"

#include <graph/tabletgraphsettingsmanager.h>

PlotSettingsPages createPlotSettingsPages(PlotScaleActions *manager, RectPlotContext *context, QWidget *host)
{
    // All four pointers start as null, so a null context or display yields an empty result the
    // caller can test.
    PlotSettingsPages pages;
    if (!context || !context->display)
        return pages;
    RectangularDisplay *display = context->display;
    pages.profile = new RectangularProfile(display, manager);
    pages.tracePage = new RectangularTraceSettingsWidget(pages.profile, host);
    pages.graphPage = new RectangularGraphSettingsWidget(pages.profile, host);
    pages.graphPage->hide();
    pages.tracePage->hide();
    pages.markerPage = new MarkerSettingsWidget(context, host);
    // They float over the plot in the theme's ground, with its border to show where they end.
    for (QWidget *page : {static_cast<QWidget *>(pages.graphPage), static_cast<QWidget *>(pages.tracePage),
                          static_cast<QWidget *>(pages.markerPage)})
        page->setAttribute(Qt::WA_StyledBackground);
    // The marker manager is optional; without one the graph page's clear request has no receiver
    // here.
    MarkerManager *markers = context->markerManager;
    if (markers) {
        QObject::connect(pages.graphPage, &RectangularGraphSettingsWidget::clearMarkersRequest, markers,
                         [markers](bool) { markers->deActiveAllMarkers(); });
    }
    if (Graph::TabletGraphSettingsManager *settings = display->tabletGraphSettingsManager()) {
        // Initialisation happens once per manager; one that is already set up is not given these
        // pages.
        if (!settings->isInitialized())
            settings->init(pages.graphPage, pages.tracePage, pages.markerPage, true);
    }
    return pages;
}
