/*
 * Declares the two adapters that keep the search panel independent of the plot classes.
 * PlotContextSearchPlots answers questions about a plot by its index and supplies the factory;
 * PlotSearchController, made by that factory, runs the searches of one plot by trace id.
 */
#ifndef LUMETRA_SIDEPAGES_PLOTCONTEXTSEARCHPLOTS_H
#define LUMETRA_SIDEPAGES_PLOTCONTEXTSEARCHPLOTS_H

#include "sidepages/searchpanel.h"

#include <QPointer>

class MarkerSearchController;
class PlotContextManager;

// The Analysis page's view of the window's four plot contexts.
class PlotContextSearchPlots : public SearchPlots
{
public:
    // The manager is not owned and may be null; the lookups then find no plot.
    explicit PlotContextSearchPlots(PlotContextManager *manager);

    Graph::AbstractGraph *display(int plot) const override;
    TraceManager *traceManager(int plot) const override;
    MarkerManager *markerManager(int plot) const override;
    int xAxisMode(int plot) const override;
    void setTdrDistanceAxis(int plot, bool time) override;
    bool setTdrDisplayRange(int plot, double lower, double upper) override;

    // The controller factory of the Analysis page: one marker search controller per plot.
    SearchPanel::ControllerFactory controllerFactory() const;

private:
    // Guarded, so destroying the manager first turns later lookups into empty answers.
    QPointer<PlotContextManager> m_manager;
};

// The panel's view of one plot's marker search controller.
class PlotSearchController : public SearchController
{
    Q_OBJECT
public:
    // Takes ownership of `controller` by becoming its parent.
    PlotSearchController(MarkerSearchController *controller, QObject *parent);

    MarkerSearchController *controller() const { return m_controller; }

    // The number is a trace id, which becomes the controller's current trace.
    void setContextIndex(int traceId) override;
    Settings searchSettings(int traceId) const override;
    Settings xDbSettings(int traceId) const override;
    bool hasResult(int traceId) const override;
    bool hasXDbResult(int traceId) const override;
    void setReference(int traceId, int reference) override;
    void setLevel(int traceId, double levelDb) override;
    void setXDbReference(int traceId, int reference) override;
    void setXDbLevel(int traceId, double levelDb) override;
    void setXDbDirection(int traceId, int direction) override;
    void search(int traceId) override;
    void searchXDb(int traceId) override;
    void clearResult(int traceId) override;
    void clearXDbResult(int traceId) override;

private:
    // A plain pointer is enough while the controller, a child of this object, is not deleted
    // elsewhere.
    MarkerSearchController *m_controller;
};

#endif
