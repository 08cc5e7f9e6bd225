/*
 * Declares the panel together with the two interfaces that keep it apart from the rest of the
 * window. SearchPlots hands out the graph, trace manager and marker manager of a plot by number,
 * while SearchController holds search settings and results by trace id. A user's edit changes a
 * panel member and emits a panel signal, which is routed to the target plot's controller; the
 * controller's own signals lead back to the panel, which reloads its controls. Plot numbers run
 * from 0 to 3, and -1 stands for no plot or no trace.
 */
#ifndef LUMETRA_SIDEPAGES_SEARCHPANEL_H
#define LUMETRA_SIDEPAGES_SEARCHPANEL_H

#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QVector>
#include <QWidget>
#include <functional>

class EnumTextButton;
class LabelButton;
class MarkerManager;
class PanelNumProfile;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class TraceManager;
namespace Graph {
class AbstractGraph;
class LayoutManager;
} // namespace Graph

// What the search panel needs of the window's four plot contexts.
class SearchPlots
{
public:
    virtual ~SearchPlots();
    virtual Graph::AbstractGraph *display(int plot) const = 0;
    virtual TraceManager *traceManager(int plot) const = 0;
    virtual MarkerManager *markerManager(int plot) const = 0;
    // 0 frequency, 1 power, 2 CW, 3 time domain.
    virtual int xAxisMode(int plot) const = 0;
    virtual void setTdrDistanceAxis(int plot, bool time) = 0;
    virtual bool setTdrDisplayRange(int plot, double lower, double upper) = 0;
};

// What the panel drives of one plot's bandwidth and x-dB search; settings live per trace.
class SearchController : public QObject
{
    Q_OBJECT
public:
    // One struct serves both searches, each with its own copy: searchSettings() returns the
    // bandwidth values and xDbSettings() the x dB values.
    struct Settings
    {
        double levelDb = -3.0;
        int reference = 0; // 0 peak, else marker
        int direction = 2; // x-dB only: 0 left, 1 right, 2 both
    };

    using QObject::QObject;
    // The argument is a trace id, not a plot number; the panel calls this before it reads that
    // trace's settings.
    virtual void setContextIndex(int traceId) = 0;
    virtual Settings searchSettings(int traceId) const = 0;
    virtual Settings xDbSettings(int traceId) const = 0;
    virtual bool hasResult(int traceId) const = 0;
    virtual bool hasXDbResult(int traceId) const = 0;
    virtual void setReference(int traceId, int reference) = 0;
    virtual void setLevel(int traceId, double levelDb) = 0;
    virtual void setXDbReference(int traceId, int reference) = 0;
    virtual void setXDbLevel(int traceId, double levelDb) = 0;
    virtual void setXDbDirection(int traceId, int direction) = 0;
    virtual void search(int traceId) = 0;
    virtual void searchXDb(int traceId) = 0;
    virtual void clearResult(int traceId) = 0;
    virtual void clearXDbResult(int traceId) = 0;

signals:
    // The panel reacts only if the signal comes from the target plot's controller and names the
    // trace that searchTraceId() currently returns.
    void stateChanged(int traceId);
    void resultChanged(int traceId, bool available);
    void xDbResultChanged(int traceId, bool available);
};

// The Analysis page: bandwidth and x-dB searches on the selected plot and trace, and the DTF
// (time-domain transform) page.
class SearchPanel : public QWidget
{
    Q_OBJECT
public:
    // The values double as button entry values and as the integers sent to the controller, so
    // renumbering them means changing both.
    enum Reference { Peak = 0, Marker = 1 };
    Q_ENUM(Reference)
    enum Direction { Left = 0, Right = 1, Both = 2 };
    Q_ENUM(Direction)

    // Makes the search controller of one plot (null: that plot cannot search).
    using ControllerFactory = std::function<SearchController *(int plot, TraceManager *, MarkerManager *,
                                                               Graph::AbstractGraph *, QObject *parent)>;

    // Either pointer may be null, which leaves no plots to choose from. With an empty factory
    // plots can still be chosen, but no controller stores settings or runs a search.
    SearchPanel(Graph::LayoutManager *layoutManager, SearchPlots *plots, QWidget *parent = nullptr,
                ControllerFactory factory = ControllerFactory());
    ~SearchPanel() override;

    int targetPlotIndex() const { return m_targetPlotIndex; }
    // The trace a search would use, which need not be the active one; -1 when no trace qualifies.
    int searchTraceId() const;
    bool canSearch() const;
    int selectedPlotIndex() const;
    int dtfPlotIndex() const { return m_dtfPlotIndex; }
    int dtfTraceId() const { return m_dtfTraceId; }
    double velocityFactor() const { return m_velocityFactor; }
    QStackedWidget *stack() const { return m_stack; }
    // Returns null when no descendant has both this object name and this type, so the type asked
    // for must fit the widget made in setupForm().
    template <typename T> T *control(const char *name) const { return findChild<T *>(QLatin1String(name)); }

    // The velocity-factor keypad's result: a value in (0, 1] applies when accepted for the
    // trace the keypad was opened for.
    void editVelocityFactor(double value, bool accepted);

public slots:
    // For a caller that learns about results by itself; the flag is overwritten at the next load
    // from the controller.
    void setCurrentResultAvailable(bool available);
    void setCurrentXDbResultAvailable(bool available);
    void reloadTransformTraces();
    void refreshTransformPage();

signals:
    // When the target moves, this is emitted before targetTraceChanged, and contextIndex is the
    // plot number.
    void targetPlotChanged(int contextIndex);
    void targetTraceChanged(int contextIndex, int traceId);
    void referenceChanged(SearchPanel::Reference reference);
    void levelChanged(double levelDb);
    // Emitted after the trace has been made active, so listeners can rely on the id being above 0.
    void searchRequested(int contextIndex, int traceId);
    void clearResultRequested(int contextIndex, int traceId);
    void xDbReferenceChanged(SearchPanel::Reference reference);
    void xDbLevelChanged(double levelDb);
    void xDbDirectionChanged(SearchPanel::Direction direction);
    void xDbSearchRequested(int contextIndex, int traceId);
    void xDbClearResultRequested(int contextIndex, int traceId);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setupForm();
    void setupSearchPages();
    void setupTransformPage();
    void connectSearchControllers();
    void refreshPlotChoices();
    void setTargetPlot(int plot, bool notify);
    void connectTraceManager();
    void disconnectTraceManager();
    void syncFromController();
    void refreshTexts();
    void refreshEnabledStates();
    int activateSearchTrace();
    void selectLayoutAreaForPlot(int plot);
    int plotIndexForGraph(Graph::AbstractGraph *graph) const;
    SearchController *targetController() const;
    SearchController *controllerAt(int plot) const;
    TraceManager *transformTraceManager() const;
    void refreshTransformAxis();
    void applyTransformIntent(const QString &mode, const QString &window, double velocityFactor);
    void openRangeKeypad(bool start);
    void onTransformTracePicked(int traceId);
    void onTransformModePicked(int value);
    void onTransformWindowPicked(int index);
    void onTransformFormatPicked(int format);
    void onTransformEnabledClicked();
    void onTransformAxisPicked(int value);

    // Turns null by itself if the layout manager is destroyed first, hence the checks before use.
    QPointer<Graph::LayoutManager> m_layoutManager;
    // Not owned and not tracked, so the object must stay alive for as long as the panel is used.
    SearchPlots *m_plots;
    // Indexed by plot number, with null where a plot has no controller.
    QVector<SearchController *> m_searchControllers;
    // Holds connections to the target plot's trace manager only; they are replaced whenever the
    // target changes.
    QVector<QMetaObject::Connection> m_traceManagerConnections;
    int m_targetPlotIndex = -1;
    Reference m_reference = Peak;
    // These settings mirror the target trace. The controller keeps the lasting values, and
    // syncFromController() overwrites the ones here.
    double m_levelDb = -3.0;
    Reference m_xDbReference = Peak;
    double m_xDbLevelDb = -3.0;
    Direction m_xDbDirection = Both;
    bool m_currentResultAvailable = false;
    bool m_currentXDbResultAvailable = false;
    PanelNumProfile *m_levelProfile = nullptr;
    PanelNumProfile *m_xDbLevelProfile = nullptr;

    // DTF page
    int m_dtfPlotIndex = -1;
    int m_dtfTraceId = -1;
    double m_velocityFactor = 0.76;
    bool m_vfEditing = false;
    QPair<int, int> m_vfEditTarget{-1, -1};
    PanelNumProfile *m_vfProfile = nullptr;
    bool m_rangeEditing = false;
    QPair<int, int> m_rangeEditTarget{-1, -1};
    double m_rangeEditValue = 0.0;
    PanelNumProfile *m_rangeProfile = nullptr;
    bool m_retryVisible = false;

    QStackedWidget *m_stack = nullptr;
};

#endif
