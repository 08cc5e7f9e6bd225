#ifndef LUMETRA_DISPLAY_PLOTCONTEXTMANAGER_H
#define LUMETRA_DISPLAY_PLOTCONTEXTMANAGER_H

#include "display/rectangular/rectangulardisplay.h"
#include "display/rectangular/rectplotcontext.h"
#include "display/settings/plotsettingspages.h"
#include "markers/markermanager.h"
#include "runtime/framepresentationsink.h"
#include "traces/tracemanager.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QVector>
#include <array>
#include <cstdint>
#include <functional>
#include <profilevalues/numprofile.h>
#include <profilevalues/profile.h>

class DeviceConnectionHandler;
class QCPAxis;
class QJsonArray;
class QWidget;
class TdrController;
class VnaAsyncConfigurator;
class VnaPropertyManager;

namespace Graph {
class AbstractGraph;
class LayoutManager;
class LayoutManagerProifle;
} // namespace Graph

struct PlotDescriptor
{
    QString title;
    QString id;
    int defaultSParam;
};

// The plots of the main program: PlotA to PlotD and the hidden memory plot. Builds them,
// routes every presented frame and sweep change to them and publishes which S-parameters
// the visible plots need.
class PlotContextManager : public QObject, public IFramePresentationSink, public PlotScaleActions
{
    Q_OBJECT
public:
    static constexpr int PlotCount = 4;
    static const PlotDescriptor &descriptor(int index);
    static QMap<int, QString> traceFormatNames();

    explicit PlotContextManager(QObject *parent = nullptr);
    ~PlotContextManager() override;

    void createContexts(VnaAsyncConfigurator *configurator, QWidget *parent, QWidget *host = nullptr);
    RectPlotContext *context(int index);
    RectPlotContext *memoryContext() { return &m_memoryContext; }
    RectPlotContext *contextForDisplay(RectangularDisplay *display);
    void forEachContext(const std::function<void(RectPlotContext &)> &action);
    int visibleContextCount() const override;
    TdrController *tdrController() const { return m_tdrController; }
    // The settings model and pages of plot index (0 to 3), or of the memory plot for any other
    // index, built now if they were not yet; empty before createContexts.
    PlotSettingsPages settingsPages(int index) const;

    // Hands the published values to their users: the mask to the property manager, the
    // authoritative-frames flag to the connection handler (both may be null).
    void connectFramePresentation(DeviceConnectionHandler *handler, VnaPropertyManager *properties);

    void setLayoutManager(Graph::LayoutManager *manager);
    void setLayoutProfile(Graph::LayoutManagerProifle *profile);
    void setTouchGesturesEnabled(bool on);
    void setRenderThrottled(bool on);
    void setPerformanceOverlayVisible(bool on);
    void setPlotPageActive(bool active);
    bool isPlotPageActive() const { return m_plotPageActive; }
    void autoscaleAllPlots() override;
    void resetAllPlotScales() override;

    // Published values.
    uint8_t computeRequiredSParamMask() const;
    void refreshRequiredSParamMask();
    bool isAuthoritativeMathRequired() const override;

    // IFramePresentationSink
    void resetTraceData() override;
    void resetTracesForNewSweep() override;
    void clearTracesForNewSweep();
    void applyPresentationSnapshot(const QVector<TraceFrame> &snapshot, bool stopCaptures) override;
    void applyTraceFrames(const QVector<TraceFrame> &frames, bool complete = false) override;
    void setSweepProgress(double position, bool flag, bool value) override;
    void handleTdrResult(const VnaAsyncConfigurator::StreamingFrame &frame) override;
    void setSweepMetrics(double speedHzPerSecond, double sweepTimeSeconds) override;
    void setFrequencySweepAxis(double startHz, double stopHz, bool logarithmic) override;
    void setPowerSweepAxis(double startDbm, double stopDbm, quint32 points) override;
    void setCwAxis() override;
    void setCwTimeOffset(double seconds) override;
    void setCwPointInterval(double seconds) override;
    void setCwPointCount(int points) override;
    void setProgressiveRenderingEnabled(bool enabled) override;
    void setSweepProgressVisible(bool visible) override;
    void completeProgressiveSweep() override;
    void resetProgressiveCurves() override;
    void applySweepType(TraceManager::SweepType sweepType, bool changed, int origin) override;
    double totalReplotTime() const override;

    // --- saved plot states and limit-table files (plotstate.cpp)
    QJsonArray serializePlotStates() const;
    bool restorePlotStates(const QJsonArray &plots);
    bool saveLimitTables(QHash<QString, QByteArray> *files, QString *error) const;
    bool restoreLimitTables(const QHash<QString, QByteArray> &files);

    // --- settings all plots share, and the plot actions (plotactions.cpp)
    void setSmoothingEnabled(bool on);
    void setDoubleSmoothing(bool on);
    void setSmoothCurveInterpolation(bool on);
    void setSmoothingAperture(double percent);
    bool smoothingEnabled() const { return m_smoothingEnabled; }
    bool doubleSmoothing() const { return m_doubleSmoothing; }
    bool smoothCurveInterpolation() const { return m_smoothCurveInterpolation; }
    double smoothingAperture() const { return m_smoothingAperture; }
    void setMarkerDiscreteMode(bool discrete);
    bool markerDiscreteMode() const { return m_markerDiscreteMode; }
    bool discreteModeSyncActive() const { return m_discreteModeSyncActive; }
    void reloadPlotSettings();
    void resetPlotToDefaults(int index);
    static void placeMarkerAtStimulus(RectPlotContext &context, double stimulus);
    static void moveSelectedMarkerToTrace(RectPlotContext &context, int targetTraceId);
    static void markActiveTracePeak(RectPlotContext context);

signals:
    void requiredSParamMaskChanged(uint8_t mask);
    void authoritativeTraceFramesRequiredChanged(bool required);
    void limitConfigurationChanged();

private:
    void createContext(RectPlotContext &context, int index, const PlotDescriptor &descriptor,
                       VnaAsyncConfigurator *configurator, QWidget *parent, QWidget *host, bool memory);
    // The pages of a plot are built the first time one of them is asked for, not with the plot.
    void deferSettingsPages(RectPlotContext &context, PlotSettingsPages &pages, QWidget *parent);
    void bindGraphPage(RectangularGraphSettingsWidget *page) const;
    void queueMaskRefresh();
    void queueAuthoritativeRefresh();
    void onVisibleGraphsChanged();
    template <typename F> void forDisplays(bool withMemory, F f);

    TdrController *m_tdrController = nullptr;
    std::array<RectPlotContext, PlotCount> m_contexts;
    RectPlotContext m_memoryContext;
    std::array<PlotSettingsPages, PlotCount> m_pages;
    PlotSettingsPages m_memoryPages;
    Graph::LayoutManagerProifle *m_layoutProfile = nullptr;
    bool m_touchGesturesEnabled = true;
    bool m_smoothCurveInterpolation = false;
    double m_smoothingAperture = 1.5;
    QPointer<Graph::LayoutManager> m_layoutManager;
    QList<Graph::AbstractGraph *> m_activeGraphs;
    bool m_plotPageActive = true;
    bool m_maskRefreshQueued = false;
    bool m_maskEmitted = false;
    uint8_t m_lastMask = 0;
    bool m_authoritativeRefreshQueued = false;
    bool m_authoritativeEmitted = false;
    bool m_lastAuthoritative = false;
    bool m_smoothingEnabled = false;
    bool m_doubleSmoothing = false;
    bool m_markerDiscreteMode = false;
    bool m_discreteModeSyncActive = false;
    Profile::Profile<bool> *m_smoothEnableProfile = nullptr;
    Profile::Profile<bool> *m_weightedSmoothProfile = nullptr;
    Profile::Profile<bool> *m_pchipSmoothProfile = nullptr;
    Profile::NumProfile<double> *m_smoothingApertureProfile = nullptr;
};

// Switches the main axes between the rectangular curves and the embedded Smith chart.
void applyAxisFrameMode(QCPAxis *keyAxis, QCPAxis *valueAxis, bool rectangular);

// The four default traces of a plot from the settings group of its id.
QVector<TraceDescription> buildTraceDescriptions(const QString &group, int defaultSParam);
void applyTraceDescriptions(TraceManager *manager, const QVector<TraceDescription> &descriptions);

// Binds a plot's models to its display: the display draws the trace model, the markers are
// wired to the display and its Smith chart (with the plot's marker coupler as a child of host),
// the palette colours the traces.
void connectPlotMarkers(RectPlotContext *context, QWidget *host);

#endif
