/*
 * Implements SearchPlots on top of a PlotContextManager that it watches but does not own.
 */
#ifndef LUMETRA_MAINWINDOW_PLOTCONTEXTSEARCHPLOTS_H
#define LUMETRA_MAINWINDOW_PLOTCONTEXTSEARCHPLOTS_H

#include "mainwindow/searchpanel.h"

#include <QPointer>

class PlotContextManager;

// The Analysis page's view of the window's four plot contexts.
class PlotContextSearchPlots : public SearchPlots
{
public:
    explicit PlotContextSearchPlots(PlotContextManager *manager);

    Graph::AbstractGraph *display(int plot) const override;
    TraceManager *traceManager(int plot) const override;
    MarkerManager *markerManager(int plot) const override;
    int xAxisMode(int plot) const override;
    void setTdrDistanceAxis(int plot, bool time) override;
    bool setTdrDisplayRange(int plot, double lower, double upper) override;

private:
    // Becomes null by itself when the manager is destroyed, so later calls give null, 0 or false
    // instead of using a dangling pointer.
    QPointer<PlotContextManager> m_manager;
};

#endif
