#ifndef LUMETRA_MARKERS_MARKER_H
#define LUMETRA_MARKERS_MARKER_H

#include <QHash>
#include <QHashFunctions>
#include <QMetaType>
#include <QVector>
#include <QtGlobal>
#include <cmath>
#include <limits>

// The enum lives in a base so that MarkerManager::Reference / MarkerManager::Delta name it while the
// marker record below stays free of the manager's header.
struct MarkerTypeEnums
{
    enum Type : int { Reference = 0, Delta = 1 };
};

namespace MarkerTypes {

struct Key
{
    int curveId = -1;
    int localId = -1;

    friend bool operator==(const Key &a, const Key &b)
    {
        return a.curveId == b.curveId && a.localId == b.localId;
    }
    friend bool operator!=(const Key &a, const Key &b) { return !(a == b); }
    friend bool operator<(const Key &a, const Key &b)
    {
        return a.curveId != b.curveId ? a.curveId < b.curveId : a.localId < b.localId;
    }
};

inline uint qHash(const Key &key, uint seed = 0)
{
    const qint64 mixed = (qint64(key.curveId) << 16) ^ qint64(quint16(key.localId));
    return ::qHash(mixed, seed);
}

} // namespace MarkerTypes

namespace MarkerFormat {

struct DisplayOptions
{
    int decimals = 3;
    double z0 = 50.0;
    bool degreeSign = true;
};

} // namespace MarkerFormat

// One marker of one trace. Positions and caches only; meaning and upkeep belong to MarkerDataSync.
struct Marker
{
    static constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

    int curveId = -1;
    int localId = -1;
    MarkerTypeEnums::Type type = MarkerTypeEnums::Reference;
    int anchorLocalId = -1;
    bool active = false;
    double dataIndex = -1.0;
    double keyValue = 0.0;
    double sampleRe = 0.0;
    double sampleIm = 0.0;

    int peakPointIndex = -1;
    double peakDataIndex = -1.0;
    double peakKeys[3] = {0.0, 0.0, 0.0};
    quint64 peakGridIdentity = 0;
    int peakGridCount = 0;
    double peakGridFirstKey = 0.0;
    double peakGridLastKey = 0.0;
    bool keyPositioned = false;
    bool sampleValid = false;
    int samplePointCount = 0;
    double sampleFirstKey = NaN;
    double sampleLastKey = NaN;
    bool displayValid = false;
    double displayKey = 0.0;
    double displayValue = 0.0;
    bool renderedValid = false;
    double renderedKey = 0.0;
    double renderedValue = 0.0;
    int renderedCount = 0;
    double renderedFirstKey = NaN;
    double renderedLastKey = NaN;

    MarkerFormat::DisplayOptions displayOptions;
    int traceDisplayFormat = 0; // TraceManager::TraceDataFormat

    MarkerTypes::Key key() const { return {curveId, localId}; }
    bool hasPeakFit() const { return peakPointIndex >= 0; }
};

// A peak found on the display side, handed to MarkerManager::setMarkerToPeak.
namespace PeakInterpolationPolicy {
struct Result
{
    bool valid = false;
    bool interpolated = false;
    bool onRenderedCurve = false;
    int pointIndex = -1;
    double position = -1.0;
};
} // namespace PeakInterpolationPolicy

// Index maps key a marker as curveId * 100 + localId.
inline int markerKey(int curveId, int localId)
{
    return curveId * 100 + localId;
}
inline MarkerTypes::Key splitMarkerKey(int key)
{
    const int curve = key / 100;
    return {curve, key - 100 * curve};
}

Q_DECLARE_METATYPE(MarkerTypes::Key)
Q_DECLARE_METATYPE(MarkerTypeEnums::Type)

#endif
