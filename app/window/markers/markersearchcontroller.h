#ifndef LUMETRA_MARKERS_MARKERSEARCHCONTROLLER_H
#define LUMETRA_MARKERS_MARKERSEARCHCONTROLLER_H

#include "markers/markersearchtypes.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVector>
#include <array>
#include <functional>

class MarkerCoupler;
class MarkerManager;
class TraceManager;
class QWidget;

// Hands search results to the plot's marker legend, found once among the display's children.
class BandwidthSearchOverlay : public QObject
{
    Q_OBJECT
public:
    BandwidthSearchOverlay(QWidget *display, QObject *parent);

    void clear();
    void showBandwidthResult(const BandwidthSearchResult &result);
    void showXDbResult(const XDbSearchResult &result);

private:
    QPointer<QObject> m_legendObject;
    SearchResultView *m_legend = nullptr;
};

// Bandwidth and x-dB searches on the traces of one plot. A result goes to four markers the search
// takes for itself among the trace's free ones (reference, left, right, centre); the markers the
// user has on stay as they are.
class MarkerSearchController : public QObject, public SearchPanelEnums
{
    Q_OBJECT
public:
    // The x-axis sweep type of the display (0 frequency, 1 power, 2 CW, 3 time domain).
    using SweepTypeReader = std::function<int()>;

    MarkerSearchController(QWidget *display, TraceManager *traceManager, MarkerManager *markerManager,
                           MarkerCoupler *coupler, QObject *parent = nullptr);

    void setSweepTypeReader(SweepTypeReader reader) { m_sweepType = std::move(reader); }

    void setLevel(int traceId, double level);
    void setReference(int traceId, Reference reference);
    void setXDbLevel(int traceId, double level);
    void setXDbReference(int traceId, Reference reference);
    void setXDbDirection(int traceId, Direction direction);
    BandwidthSearchSettings searchSettings(int traceId) const;
    XDbSearchSettings xDbSettings(int traceId) const;
    bool hasResult(int traceId) const;
    bool hasXDbResult(int traceId) const;
    BandwidthSearchResult result(int traceId) const;
    XDbSearchResult xDbResult(int traceId) const;

    void search(int traceId);
    void searchXDb(int traceId);
    void clearResult(int traceId);
    void clearXDbResult(int traceId);
    void setCurrentTrace(int traceId);
    int currentTraceId() const { return m_currentTraceId; }

    // The results in force, for the plot's saved state, and their return on loading it: the
    // result block shows again over the markers the state puts back.
    QJsonObject saveState() const;
    void restoreState(const QJsonObject &saved);

    // The search arithmetic, for the controller and for tests.
    struct TraceWindow
    {
        qint32 status = SearchNoResult;
        qint32 traceId = -1;
        QVector<double> x;
        QVector<double> y;
        quint64 dataRevision = 0;
    };
    struct Point
    {
        bool found = false;
        double index = -1.0;
        double x = BandwidthSearchResult::NaN;
        double y = BandwidthSearchResult::NaN;
    };
    struct Crossings
    {
        bool leftFound = false;
        bool rightFound = false;
        double leftX = BandwidthSearchResult::NaN;
        double rightX = BandwidthSearchResult::NaN;
    };
    static Point interpolateAt(const QVector<double> &x, const QVector<double> &y, double s);
    static Point findExtremum(const QVector<double> &x, const QVector<double> &y, bool maximum);
    static Crossings findLevelCrossings(const QVector<double> &x, const QVector<double> &y, double reference,
                                        double target);
    static XDbSearchResult computeXDbBandwidth(const TraceWindow &window, double level, Reference reference,
                                               Direction direction, double referenceStimulus);
    static BandwidthSearchResult computeBandwidthSearch(const TraceWindow &window, double level,
                                                        Reference reference, double referenceStimulus);

signals:
    void stateChanged(int traceId);
    void resultChanged(int traceId, const BandwidthSearchResult &result, bool available);
    void xDbResultChanged(int traceId, const XDbSearchResult &result, bool available);

private:
    struct TraceSearchState
    {
        double levelDb = -3.0;
        Reference reference = Peak;
        BandwidthSearchResult result;
        double xDbLevelDb = -3.0;
        Reference xDbReference = Peak;
        Direction xDbDirection = Both;
        XDbSearchResult xDbResult;
        bool bandwidthShown = false;
        bool xDbShown = false;
        bool resultAvailable = false;
        SearchKind lastKind = SearchKind::None;
        // Local ids of the result markers the search holds (0: none), by role.
        std::array<int, 4> resultIds{{0, 0, 0, 0}};
        // Result markers taken out of coupling.
        QVector<int> excludedIds;
        // Restored from a saved state: the markers' own return does not withdraw it.
        bool restored = false;
    };
    // One entry per role: 0 reference, 1 left, 2 right, 3 centre.
    struct ResultMarker
    {
        int role = 0;
        bool active = false;
        double position = 0.0;
    };
    using ResultMarkerPlacement = std::array<ResultMarker, 4>;

    TraceSearchState &state(int traceId);
    TraceWindow buildTraceWindow(int traceId) const;
    bool referenceMarkerX(int traceId, const TraceWindow &window, double &x) const;
    bool placeResultMarkers(int traceId, const ResultMarkerPlacement &placement);
    bool takeResultMarkers(int traceId, TraceSearchState &s);
    int resultRole(int traceId, int localId) const;
    static ResultMarkerPlacement inactivePlacement();
    void storeResult(int traceId, const BandwidthSearchResult &result, bool available);
    void storeXDbResult(int traceId, const XDbSearchResult &result, bool available);
    void setResultMarkersExcluded(int traceId, bool excluded);
    void releaseResult(int traceId);
    void resetTrace(int traceId);
    void refreshOverlay();
    void onMarkerChanged(int traceId, int localId);
    void onTraceRemoved(int traceId);

public:
    // The local ids holding the last result of a trace, by role (0 where none); for tests.
    std::array<int, 4> resultMarkerIds(int traceId) const;

private:
    quint64 currentRevision(int traceId) const;

    QPointer<QWidget> m_display;
    QPointer<TraceManager> m_traceManager;
    QPointer<MarkerManager> m_markerManager;
    QPointer<MarkerCoupler> m_coupler;
    BandwidthSearchOverlay *m_overlay = nullptr;
    QHash<qint32, TraceSearchState> m_states;
    qint32 m_currentTraceId = -1;
    bool m_placing = false;
    SweepTypeReader m_sweepType;
};

#endif
