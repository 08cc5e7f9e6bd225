#ifndef LUMETRA_MARKERS_MARKERDATASYNC_H
#define LUMETRA_MARKERS_MARKERDATASYNC_H

#include "markers/marker.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>
#include <functional>
#include <limits>

class ITraceDataProvider;
class MarkerCore;
struct TraceSamples;

// Keeps one plot's markers on the data they stand on: placement, sample and display caches,
// pending restored indices, the point on the drawn curve, and the readout texts.
class MarkerDataSync : public QObject
{
    Q_OBJECT
public:
    struct Readout
    {
        bool valid = false;
        bool isDelta = false;
        double key = 0.0;
        double deltaKey = 0.0;
        QString name;
        QString valueText;
        QString message;
    };

    using RenderedValueAt = std::function<bool(int traceId, double key, double &value)>;
    using ProviderSource = std::function<const ITraceDataProvider *()>;

    MarkerDataSync(MarkerCore *core, QObject *parent = nullptr);

    // The manager hands out its provider through this, so a later change is seen at once.
    void setProviderSource(ProviderSource source) { m_providerSource = std::move(source); }
    void setRenderedValueAt(RenderedValueAt fn) { m_renderedValueAt = std::move(fn); }
    bool hasRenderedValueAt() const { return bool(m_renderedValueAt); }

    bool interpolationEnabled() const { return m_interpolationEnabled; }
    void setInterpolationEnabled(bool enabled);
    int expectedPoints() const { return m_expectedPoints; }
    void setExpectedPoints(int points) { m_expectedPoints = points; }
    // Pending indices wait for data whose first and last stimulus are these (NaN: any data).
    void setExpectedKeys(double first, double last)
    {
        m_expectedFirstKey = first;
        m_expectedLastKey = last;
    }
    bool hasPendingIndices(int traceId) const { return m_pendingIndices.contains(traceId); }
    // True while indices restored or remapped for a new sweep are being announced: each plot
    // finds its own, so they are nothing to copy to another plot.
    bool applyingDeferredIndices() const { return m_applyingDeferred; }
    // The restored index a marker still waits to be placed at, or -1.
    double pendingIndex(int curveId, int localId) const
    {
        return m_pendingIndices.value(curveId).value(markerKey(curveId, localId), -1.0);
    }

    bool setMarkerPosByDataIndex(int curveId, int localId, double dataIndex);
    bool setMarkerPosByKey(int curveId, int localId, double key);
    bool setMarkerPosByKeyInterpolated(int curveId, int localId, double key);
    bool setMarkerToPeak(int curveId, int localId, const PeakInterpolationPolicy::Result &peak);
    bool setMarkerDisplayPosition(int curveId, int localId, double displayPosition);
    bool fittedMarkerDisplayValue(int curveId, int localId, double &value) const;
    void setDisplayOptions(int curveId, int localId, const MarkerFormat::DisplayOptions &opts);
    bool setTraceDisplayFormat(int curveId, int localId, int format);
    bool refreshMarker(int curveId, int localId);
    void placeMarkerAtCenter(int curveId, int localId);

    Readout readout(int curveId, int localId) const;
    QString readableText(int curveId, int localId) const;
    static QString markerName(int localId, MarkerTypeEnums::Type type);

    static bool approxEqual(double a, double b, double absTol);
    static bool sampleAtIndex(const TraceSamples *data, double index, double &key, double &re, double &im);
    static bool keyAtIndex(const QVector<double> &keys, double index, double &key, double &spacing);
    static bool cachedSample(const Marker &m, const TraceSamples *data, double &key, double &re, double &im);

public slots:
    void onTraceDataChanged(int traceId);
    void onTraceDataUpdated(int traceId, const QVector<double> &key, const QVector<double> &real,
                            const QVector<double> &imag);
    void onPresentationTraceRendered(int traceId, const QVector<double> &key, const QVector<double> &value,
                                     int updatedThroughIndex = 2147483647, qulonglong gridIdentity = 0);
    void onRenderedTraceGeometryChanged(int traceId);
    void onDeferredIndicesReady(int traceId, const QHash<int, double> &indexMap);
    void onAllDeferredIndicesFlushed();
    void onTraceDisplayFormatChanged(int traceId, int prevFormat, int newFormat);

signals:
    void indicesChanged(const QHash<int, double> &indexMap);
    void visualIndicesRefreshRequested(const QHash<int, double> &indexMap);
    void readoutsChanged(const QVector<MarkerTypes::Key> &markers);

private:
    const ITraceDataProvider *provider() const { return m_providerSource ? m_providerSource() : nullptr; }
    const TraceSamples *dataOf(int curveId) const;
    bool refreshMarkerCache(Marker &m, const TraceSamples *data);
    bool placeMarkerAtIndex(int curveId, int localId, double index, int peakPointIndex, bool forceClear,
                            bool keyPositioned);
    bool placeMarkerAtKey(int curveId, int localId, double key, bool interpolate);
    void clearFit(Marker &m, bool force = false);
    QVector<MarkerTypes::Key> readoutKeysFor(int curveId, int localId) const;
    void emitReadoutsFor(int curveId, int localId);
    void emitActiveReadouts(int traceId);
    void emitPlacement(const Marker &m, double oldIndex);
    // Scalar value of a marker for the general readout route (rendered, provider, cached display).
    bool scalarValue(const Marker &m, const TraceSamples *data, double &value) const;
    struct ReadoutInputs;
    Readout tdrReadout(const ReadoutInputs &in, Readout out) const;
    bool drawnReadout(const ReadoutInputs &in, Readout *out) const;
    Readout sampleReadout(const ReadoutInputs &in, Readout out) const;

    MarkerCore *m_core = nullptr;
    ProviderSource m_providerSource;
    bool m_interpolationEnabled = true;
    RenderedValueAt m_renderedValueAt;
    QHash<int, QHash<int, double>> m_pendingIndices;
    QHash<int, quint64> m_gridIdentityByTrace;
    int m_expectedPoints = 0;
    bool m_applyingDeferred = false;
    double m_expectedFirstKey = std::numeric_limits<double>::quiet_NaN();
    double m_expectedLastKey = std::numeric_limits<double>::quiet_NaN();
};

#endif
