/*
 * Holds the values that marker searches exchange: settings carry a level, a reference and, for the
 * x dB search, a direction, while results carry a status and the positions found. SearchResultView
 * is the interface through which results reach a display and are cleared again. Results start as
 * SearchNoResult with NaN in their measured numbers, so an unfilled field cannot pass for a real
 * zero.
 */
#ifndef LUMETRA_MARKERS_MARKERSEARCHTYPES_H
#define LUMETRA_MARKERS_MARKERSEARCHTYPES_H

#include <QMetaType>
#include <QtGlobal>
#include <limits>

// The search panel's enumerations; the panel derives from this so they read SearchPanel::Peak.
struct SearchPanelEnums
{
    enum Reference : int { Peak = 0, Marker = 1 };
    enum Direction : int { Left = 0, Right = 1, Both = 2 };
};

enum class SearchKind : int { None = 0, Bandwidth = 1, XDb = 2 };

// SearchOk is the only zero value, so a nonzero status means the search did not succeed. The
// qint32 base matches the status fields of the result structs.
enum SearchStatus : qint32 {
    SearchOk = 0,
    SearchNoResult = 1,
    SearchUnsupportedAxis = 2,
    SearchUnsupportedFormat = 3,
    SearchTooFewPoints = 4,
    SearchInvalidStimulus = 5,
    SearchInvalidLevel = 6,
    SearchMarkerUnavailable = 7,
    SearchNoReferencePoint = 8,
    SearchNoLeftCrossing = 9,
    SearchNoRightCrossing = 10,
    SearchNoCrossing = 11,
    SearchInvalidBandwidth = 12
};

struct BandwidthSearchResult
{
    // NaN compares unequal even to itself, so test these fields with std::isnan and not with ==.
    static constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    qint32 status = SearchNoResult;
    qint32 traceId = -1;
    quint64 dataRevision = 0;
    double referenceX = NaN;
    double referenceValue = NaN;
    double targetValue = NaN;
    double leftX = NaN;
    double rightX = NaN;
    double centerX = NaN;
    double bandwidth = NaN;
    double q = NaN;
    double centerValue = NaN;
};

struct XDbSearchResult
{
    static constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    qint32 status = SearchNoResult;
    qint32 traceId = -1;
    quint64 dataRevision = 0;
    // Held as a plain integer, unlike the enum in XDbSearchSettings, though both start at Both.
    qint32 direction = SearchPanelEnums::Both;
    double levelDb = NaN;
    double referenceX = NaN;
    double referenceValue = NaN;
    double targetValue = NaN;
    double leftX = NaN;
    double rightX = NaN;
};

struct BandwidthSearchSettings
{
    double levelDb = -3.0;
    SearchPanelEnums::Reference reference = SearchPanelEnums::Peak;
};

struct XDbSearchSettings
{
    double levelDb = -3.0;
    SearchPanelEnums::Reference reference = SearchPanelEnums::Peak;
    SearchPanelEnums::Direction direction = SearchPanelEnums::Both;
};

// What a plot's marker legend offers the search overlay.
class SearchResultView
{
public:
    // Virtual so that an implementation can be deleted through this interface.
    virtual ~SearchResultView() = default;
    virtual void setBandwidthSearchResult(const BandwidthSearchResult &result) = 0;
    virtual void setXDbSearchResult(const XDbSearchResult &result) = 0;
    virtual void clearSearchResults() = 0;
};

// Lets QVariant carry the results. The macro needs the complete types and must stand outside any
// namespace.
Q_DECLARE_METATYPE(BandwidthSearchResult)
Q_DECLARE_METATYPE(XDbSearchResult)

#endif
