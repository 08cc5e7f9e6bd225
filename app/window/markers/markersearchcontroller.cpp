#include "markers/markersearchcontroller.h"

#include "markers/markercoupler.h"
#include "markers/markermanager.h"
#include "traces/tracemanager.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {

constexpr double NaN = BandwidthSearchResult::NaN;

bool isFiniteValue(double v)
{
    return std::isfinite(v);
}

bool equalWithin(double a, double b)
{
    return isFiniteValue(a) && isFiniteValue(b) &&
           std::abs(a - b) <= 1e-12 * std::max({1.0, std::abs(a), std::abs(b)});
}

// First index with x[k] >= s over the first n values.
int lowerBound(const QVector<double> &x, int n, double s)
{
    return int(std::lower_bound(x.constBegin(), x.constBegin() + n, s) - x.constBegin());
}

// Candidate crossing of a segment; `preferFirst` picks (x0, y0) when both ends lie on the level.
bool segmentCandidate(double x0, double y0, double x1, double y1, double target, bool preferFirst,
                      double &out)
{
    const bool on0 = equalWithin(y0, target);
    const bool on1 = equalWithin(y1, target);
    if (on0 && on1) {
        out = preferFirst ? x0 : x1;
        return true;
    }
    if (on0) {
        out = x0;
        return true;
    }
    if (on1) {
        out = x1;
        return true;
    }
    const double d0 = y0 - target;
    const double d1 = y1 - target;
    if ((d0 < 0 && d1 < 0) || (d0 > 0 && d1 > 0) || equalWithin(y0, y1))
        return false;
    const double t = (target - y0) / (y1 - y0);
    if (t < 0.0 || t > 1.0)
        return false;
    out = x0 + (x1 - x0) * t;
    return isFiniteValue(out);
}

} // namespace

BandwidthSearchOverlay::BandwidthSearchOverlay(QWidget *display, QObject *parent) : QObject(parent)
{
    if (!display)
        return;
    for (QObject *child : display->children()) {
        if (auto *view = dynamic_cast<SearchResultView *>(child)) {
            m_legendObject = child;
            m_legend = view;
            break;
        }
    }
}

void BandwidthSearchOverlay::clear()
{
    if (m_legendObject)
        m_legend->clearSearchResults();
}

void BandwidthSearchOverlay::showBandwidthResult(const BandwidthSearchResult &result)
{
    if (m_legendObject)
        m_legend->setBandwidthSearchResult(result);
}

void BandwidthSearchOverlay::showXDbResult(const XDbSearchResult &result)
{
    if (m_legendObject)
        m_legend->setXDbSearchResult(result);
}

MarkerSearchController::MarkerSearchController(QWidget *display, TraceManager *traceManager,
                                               MarkerManager *markerManager, MarkerCoupler *coupler,
                                               QObject *parent)
    : QObject(parent), m_display(display), m_traceManager(traceManager), m_markerManager(markerManager),
      m_coupler(coupler), m_sweepType([] { return 0; })
{
    qRegisterMetaType<BandwidthSearchResult>();
    qRegisterMetaType<XDbSearchResult>();
    m_overlay = new BandwidthSearchOverlay(display, this);
    if (traceManager) {
        connect(traceManager, &TraceManager::axisDomainChanged, this, [this](bool distance) {
            if (!distance)
                return;
            const QList<qint32> ids = m_states.keys();
            for (qint32 id : ids) {
                clearResult(id);
                clearXDbResult(id);
            }
            m_overlay->clear();
        });
        connect(traceManager, &TraceManager::selectedTraceChanged, this,
                &MarkerSearchController::setCurrentTrace);
        connect(traceManager, &TraceManager::traceRemoved, this, &MarkerSearchController::onTraceRemoved);
        connect(traceManager, &TraceManager::traceDisplayFormatChanged, this,
                [this](int id, TraceManager::TraceDataFormat, TraceManager::TraceDataFormat) {
                    auto it = m_states.constFind(id);
                    if (it == m_states.constEnd() || !it->resultAvailable)
                        return;
                    if (it->lastKind == SearchKind::Bandwidth)
                        clearResult(id);
                    else if (it->lastKind == SearchKind::XDb)
                        clearXDbResult(id);
                });
        m_currentTraceId = traceManager->activeTraceId();
    }
    if (markerManager) {
        connect(markerManager, &MarkerManager::markerIndicesChanged, this,
                [this](const QHash<int, double> &map) {
                    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
                        onMarkerChanged(it.key() / 100, it.key() % 100);
                });
        connect(markerManager, &MarkerManager::markerActiveChanged, this,
                [this](int c, int l, bool) { onMarkerChanged(c, l); });
        connect(markerManager, &MarkerManager::markerRemoved, this,
                [this](int c, int l) { onMarkerChanged(c, l); });
        connect(
            markerManager, &MarkerManager::markerTypeChanged, this,
            [this](int c, int l, MarkerTypeEnums::Type, MarkerTypeEnums::Type) { onMarkerChanged(c, l); });
        connect(markerManager, &MarkerManager::markersCleared, this, [this](int c) {
            if (!m_placing)
                resetTrace(c);
        });
        connect(markerManager, &MarkerManager::markerStatesReset, this, [this](int c) {
            if (!m_placing)
                resetTrace(c);
        });
        connect(markerManager, &MarkerManager::cleared, this, [this] {
            if (m_placing)
                return;
            const QList<qint32> ids = m_states.keys();
            for (qint32 id : ids)
                resetTrace(id);
        });
    }
    refreshOverlay();
}

MarkerSearchController::TraceSearchState &MarkerSearchController::state(int traceId)
{
    auto it = m_states.find(traceId);
    if (it == m_states.end())
        it = m_states.insert(traceId, TraceSearchState{});
    it->result.traceId = traceId;
    it->xDbResult.traceId = traceId;
    return *it;
}

void MarkerSearchController::setLevel(int traceId, double level)
{
    if (traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    if (s.levelDb == level || (std::isnan(s.levelDb) && std::isnan(level)))
        return;
    s.levelDb = level;
    emit stateChanged(traceId);
}

void MarkerSearchController::setReference(int traceId, Reference reference)
{
    if (traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    if (s.reference == reference)
        return;
    s.reference = reference;
    emit stateChanged(traceId);
}

void MarkerSearchController::setXDbLevel(int traceId, double level)
{
    if (traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    if (s.xDbLevelDb == level || (std::isnan(s.xDbLevelDb) && std::isnan(level)))
        return;
    s.xDbLevelDb = level;
    emit stateChanged(traceId);
}

void MarkerSearchController::setXDbReference(int traceId, Reference reference)
{
    if (traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    if (s.xDbReference == reference)
        return;
    s.xDbReference = reference;
    emit stateChanged(traceId);
}

void MarkerSearchController::setXDbDirection(int traceId, Direction direction)
{
    if (traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    if (s.xDbDirection == direction)
        return;
    s.xDbDirection = direction;
    emit stateChanged(traceId);
}

BandwidthSearchSettings MarkerSearchController::searchSettings(int traceId) const
{
    BandwidthSearchSettings out;
    auto it = m_states.constFind(traceId);
    if (traceId >= 1 && it != m_states.constEnd()) {
        out.levelDb = it->levelDb;
        out.reference = it->reference;
    }
    return out;
}

XDbSearchSettings MarkerSearchController::xDbSettings(int traceId) const
{
    XDbSearchSettings out;
    auto it = m_states.constFind(traceId);
    if (traceId >= 1 && it != m_states.constEnd()) {
        out.levelDb = it->xDbLevelDb;
        out.reference = it->xDbReference;
        out.direction = it->xDbDirection;
    }
    return out;
}

bool MarkerSearchController::hasResult(int traceId) const
{
    auto it = m_states.constFind(traceId);
    return traceId >= 1 && it != m_states.constEnd() && it->lastKind == SearchKind::Bandwidth &&
           it->resultAvailable;
}

bool MarkerSearchController::hasXDbResult(int traceId) const
{
    auto it = m_states.constFind(traceId);
    return traceId >= 1 && it != m_states.constEnd() && it->lastKind == SearchKind::XDb &&
           it->resultAvailable;
}

BandwidthSearchResult MarkerSearchController::result(int traceId) const
{
    return m_states.value(traceId).result;
}

XDbSearchResult MarkerSearchController::xDbResult(int traceId) const
{
    return m_states.value(traceId).xDbResult;
}

quint64 MarkerSearchController::currentRevision(int traceId) const
{
    return m_traceManager ? m_traceManager->traceDataRevision(traceId) : 0;
}

MarkerSearchController::TraceWindow MarkerSearchController::buildTraceWindow(int traceId) const
{
    TraceWindow w;
    w.traceId = traceId;
    if (!m_traceManager || !m_display || traceId < 1)
        return w;
    if (m_sweepType() != 0) {
        w.status = SearchUnsupportedAxis;
        return w;
    }
    if (!m_traceManager->findTrace(traceId))
        return w;
    if (m_traceManager->traceFormat(traceId) != TraceManager::FormatMagnitudeDb) {
        w.status = SearchUnsupportedFormat;
        return w;
    }
    const TraceSamples *data = m_traceManager->traceData(traceId);
    QVector<double> values;
    if (!data || !m_traceManager->displayValues(traceId, values))
        return w;
    const int n = std::min(data->x.size(), values.size());
    if (n < 3) {
        w.status = SearchTooFewPoints;
        return w;
    }
    w.x = data->x.mid(0, n);
    w.y = values.mid(0, n);
    w.dataRevision = m_traceManager->traceDataRevision(traceId);
    w.status = SearchOk;
    return w;
}

MarkerSearchController::Point MarkerSearchController::interpolateAt(const QVector<double> &x,
                                                                    const QVector<double> &y, double s)
{
    Point p;
    const int n = std::min(x.size(), y.size());
    if (n < 2 || !isFiniteValue(s) || s < x[0] || s > x[n - 1])
        return p;
    const int k = lowerBound(x, n, s);
    if (k < n && equalWithin(x[k], s)) {
        if (!isFiniteValue(y[k]))
            return p;
        return Point{true, double(k), x[k], y[k]};
    }
    if (k == 0 || k == n)
        return p;
    if (!isFiniteValue(x[k - 1]) || !isFiniteValue(y[k - 1]) || !isFiniteValue(x[k]) ||
        !isFiniteValue(y[k]) || !(x[k] - x[k - 1] > 0))
        return p;
    const double t = (s - x[k - 1]) / (x[k] - x[k - 1]);
    return Point{true, (k - 1) + t, s, y[k - 1] + (y[k] - y[k - 1]) * t};
}

MarkerSearchController::Point MarkerSearchController::findExtremum(const QVector<double> &x,
                                                                   const QVector<double> &y, bool maximum)
{
    Point p;
    const int n = std::min(x.size(), y.size());
    int best = -1;
    for (int i = 0; i < n; ++i) {
        if (!isFiniteValue(x[i]) || !isFiniteValue(y[i]))
            continue;
        if (best < 0 || (maximum ? y[i] > y[best] : y[i] < y[best]))
            best = i;
    }
    if (best < 0)
        return p;
    const double v = y[best];
    int lo = best;
    while (lo > 0 && isFiniteValue(x[lo - 1]) && isFiniteValue(y[lo - 1]) && equalWithin(y[lo - 1], v))
        --lo;
    int hi = best;
    while (hi + 1 < n && isFiniteValue(x[hi + 1]) && isFiniteValue(y[hi + 1]) && equalWithin(y[hi + 1], v))
        ++hi;
    const double c = (lo + hi) / 2.0;
    double xs = x[best];
    if (lo != hi) {
        const int f = int(std::floor(c));
        const int ce = int(std::ceil(c));
        xs = x[f] + (x[ce] - x[f]) * (c - f);
    }
    return Point{true, c, xs, v};
}

MarkerSearchController::Crossings MarkerSearchController::findLevelCrossings(const QVector<double> &x,
                                                                             const QVector<double> &y,
                                                                             double reference, double target)
{
    Crossings c;
    const int n = std::min(x.size(), y.size());
    if (n < 2 || !isFiniteValue(reference) || !isFiniteValue(target))
        return c;
    const int k = lowerBound(x, n, reference);
    int leftStart;
    int rightStart;
    if (k < n && equalWithin(x[k], reference)) {
        leftStart = k - 1;
        rightStart = k;
    } else {
        leftStart = rightStart = std::clamp(k - 1, 0, n - 2);
    }
    leftStart = std::min(leftStart, n - 2);
    rightStart = std::clamp(rightStart, 0, n - 1);

    auto segmentFinite = [&](int i) {
        return isFiniteValue(x[i]) && isFiniteValue(y[i]) && isFiniteValue(x[i + 1]) &&
               isFiniteValue(y[i + 1]);
    };
    for (int i = leftStart; i >= 0; --i) {
        if (!segmentFinite(i))
            break;
        double cand;
        if (segmentCandidate(x[i], y[i], x[i + 1], y[i + 1], target, false, cand) && cand < reference &&
            !equalWithin(cand, reference)) {
            c.leftFound = true;
            c.leftX = cand;
            break;
        }
    }
    for (int i = rightStart; i <= n - 2; ++i) {
        if (!segmentFinite(i))
            break;
        double cand;
        if (segmentCandidate(x[i], y[i], x[i + 1], y[i + 1], target, true, cand) && cand > reference &&
            !equalWithin(cand, reference)) {
            c.rightFound = true;
            c.rightX = cand;
            break;
        }
    }
    return c;
}

XDbSearchResult MarkerSearchController::computeXDbBandwidth(const TraceWindow &window, double level,
                                                            Reference reference, Direction direction,
                                                            double referenceStimulus)
{
    XDbSearchResult r;
    r.traceId = window.traceId;
    r.dataRevision = window.dataRevision;
    r.direction = direction;
    r.levelDb = level;
    const QVector<double> &x = window.x;
    const QVector<double> &y = window.y;
    if (x.size() < 3 || y.size() < 3 || x.size() != y.size()) {
        r.status = SearchTooFewPoints;
        return r;
    }
    for (int i = 0; i < x.size(); ++i) {
        if (!isFiniteValue(x[i]) || (i > 0 && !(x[i] > x[i - 1]))) {
            r.status = SearchInvalidStimulus;
            return r;
        }
    }
    if (!isFiniteValue(level) || level == 0.0) {
        r.status = SearchInvalidLevel;
        return r;
    }
    Point ref;
    if (reference == Peak) {
        ref = findExtremum(x, y, level < 0);
    } else {
        if (!isFiniteValue(referenceStimulus)) {
            r.status = SearchMarkerUnavailable;
            return r;
        }
        ref = interpolateAt(x, y, std::clamp(referenceStimulus, x.first(), x.last()));
    }
    if (!ref.found) {
        r.status = SearchNoReferencePoint;
        return r;
    }
    r.referenceX = ref.x;
    r.referenceValue = ref.y;
    r.targetValue = ref.y + level;
    const Crossings c = findLevelCrossings(x, y, r.referenceX, r.targetValue);
    if ((direction == Left || direction == Both) && c.leftFound)
        r.leftX = c.leftX;
    if ((direction == Right || direction == Both) && c.rightFound)
        r.rightX = c.rightX;
    switch (direction) {
    case Left:
        r.status = isFiniteValue(r.leftX) ? SearchOk : SearchNoLeftCrossing;
        break;
    case Right:
        r.status = isFiniteValue(r.rightX) ? SearchOk : SearchNoRightCrossing;
        break;
    case Both:
        if (isFiniteValue(r.leftX) && isFiniteValue(r.rightX))
            r.status = SearchOk;
        else if (isFiniteValue(r.leftX))
            r.status = SearchNoRightCrossing;
        else if (isFiniteValue(r.rightX))
            r.status = SearchNoLeftCrossing;
        else
            r.status = SearchNoCrossing;
        break;
    }
    return r;
}

BandwidthSearchResult MarkerSearchController::computeBandwidthSearch(const TraceWindow &window, double level,
                                                                     Reference reference,
                                                                     double referenceStimulus)
{
    BandwidthSearchResult r;
    r.traceId = window.traceId;
    r.dataRevision = window.dataRevision;
    const XDbSearchResult x = computeXDbBandwidth(window, level, reference, Both, referenceStimulus);
    r.referenceX = x.referenceX;
    r.referenceValue = x.referenceValue;
    r.targetValue = x.targetValue;
    r.leftX = x.leftX;
    r.rightX = x.rightX;
    r.status = x.status;
    if (r.status != SearchOk)
        return r;
    r.centerX = (r.rightX + r.leftX) * 0.5;
    r.bandwidth = r.rightX - r.leftX;
    r.status = SearchInvalidBandwidth;
    if (!(r.bandwidth > 0) || !isFiniteValue(r.bandwidth) || !isFiniteValue(r.centerX))
        return r;
    r.q = r.centerX / r.bandwidth;
    if (!isFiniteValue(r.q))
        return r;
    const Point centre = interpolateAt(window.x, window.y, r.centerX);
    if (!centre.found || !isFiniteValue(centre.y))
        return r;
    r.centerValue = centre.y;
    r.status = SearchOk;
    return r;
}

bool MarkerSearchController::referenceMarkerX(int traceId, const TraceWindow &window, double &x) const
{
    const int n = window.x.size();
    if (!m_markerManager || n == 0)
        return false;
    auto stimulusOf = [&](int localId, bool needActive, double &out) {
        const ::Marker *m = m_markerManager->get(traceId, localId);
        if (!m || (needActive && !m->active))
            return false;
        const double d = m->dataIndex;
        if (!isFiniteValue(d) || d < 0 || d > n - 1)
            return false;
        const int lo = std::clamp(int(std::floor(d)), 0, n - 1);
        const int hi = std::clamp(int(std::ceil(d)), 0, n - 1);
        const double frac = lo == hi ? 0.0 : d - lo;
        out = window.x[lo] + (window.x[hi] - window.x[lo]) * frac;
        return isFiniteValue(out);
    };
    int c = -1;
    int l = -1;
    if (m_markerManager->selectedMarker(c, l) && c == traceId && stimulusOf(l, true, x))
        return true;
    if (stimulusOf(2, false, x))
        return true;
    x = window.x[0] + (window.x[n - 1] - window.x[0]) * 0.5;
    return isFiniteValue(x);
}

MarkerSearchController::ResultMarkerPlacement MarkerSearchController::inactivePlacement()
{
    return {{{2, false, 0.0}, {3, false, 0.0}, {4, false, 0.0}, {5, false, 0.0}}};
}

bool MarkerSearchController::placeResultMarkers(int traceId, const ResultMarkerPlacement &placement)
{
    MarkerManager *mm = m_markerManager;
    if (!mm || traceId < 1)
        return false;
    const bool anyActive =
        std::any_of(placement.begin(), placement.end(), [](const ResultMarker &e) { return e.active; });
    if (anyActive) {
        for (int l = 1; l <= 5; ++l) {
            while (!mm->get(traceId, l)) {
                const int id = mm->addRef(traceId, -1.0);
                if (id < 0 || id > l)
                    return false;
            }
        }
    }
    const bool wasSuppressed = m_coupler ? m_coupler->isSuppressed() : false;
    if (m_coupler)
        m_coupler->setSuppressed(true);
    m_placing = true;

    bool ok = true;
    for (const ResultMarker &e : placement) {
        if (!mm->get(traceId, e.localId))
            continue;
        mm->setActive(traceId, e.localId, false);
        if (!mm->makeReference(traceId, e.localId))
            ok = false;
    }
    if (ok) {
        for (const ResultMarker &e : placement) {
            if (e.active && !mm->setMarkerPosByKeyInterpolated(traceId, e.localId, e.position)) {
                ok = false;
                break;
            }
        }
    }
    if (ok) {
        for (const ResultMarker &e : placement) {
            if (mm->get(traceId, e.localId) && !mm->setActive(traceId, e.localId, e.active))
                ok = false;
        }
    }
    if (ok) {
        if (placement[0].active)
            mm->selectMarker(traceId, 2);
    } else {
        for (const ResultMarker &e : placement)
            if (mm->get(traceId, e.localId))
                mm->setActive(traceId, e.localId, false);
    }
    m_placing = false;
    if (m_coupler)
        m_coupler->setSuppressed(wasSuppressed);
    return ok;
}

void MarkerSearchController::setResultMarkersExcluded(int traceId, bool excluded)
{
    if (!m_coupler || traceId < 1)
        return;
    for (int l = 2; l <= 5; ++l)
        m_coupler->setExcluded(traceId, l, excluded);
}

void MarkerSearchController::search(int traceId)
{
    if (traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    const TraceWindow w = buildTraceWindow(traceId);
    BandwidthSearchResult r;
    r.traceId = traceId;
    bool failure = true;
    if (w.status != SearchOk) {
        r.status = w.status;
        r.dataRevision = currentRevision(traceId);
    } else {
        double refX = NaN;
        if (s.reference == Marker && !referenceMarkerX(traceId, w, refX)) {
            r.status = SearchMarkerUnavailable;
            r.dataRevision = w.dataRevision;
        } else {
            r = computeBandwidthSearch(w, s.levelDb, s.reference, refX);
            if (r.status == SearchOk) {
                const ResultMarkerPlacement p{
                    {{2, true, r.referenceX}, {3, true, r.leftX}, {4, true, r.rightX}, {5, true, r.centerX}}};
                if (placeResultMarkers(traceId, p)) {
                    XDbSearchResult none;
                    TraceSearchState &st = state(traceId);
                    if (st.xDbShown || st.lastKind == SearchKind::XDb) {
                        st.xDbShown = false;
                        st.xDbResult = none;
                        emit xDbResultChanged(traceId, none, false);
                    }
                    st.xDbResult = none;
                    st.xDbResult.traceId = traceId;
                    st.result = r;
                    st.bandwidthShown = true;
                    st.resultAvailable = true;
                    st.lastKind = SearchKind::Bandwidth;
                    setResultMarkersExcluded(traceId, true);
                    if (traceId == m_currentTraceId)
                        m_overlay->showBandwidthResult(r);
                    emit resultChanged(traceId, r, true);
                    return;
                }
                r.status = SearchMarkerUnavailable;
            } else if ((r.status == SearchNoLeftCrossing || r.status == SearchNoRightCrossing ||
                        r.status == SearchNoCrossing) &&
                       isFiniteValue(r.referenceX)) {
                const ResultMarkerPlacement p{
                    {{2, true, r.referenceX}, {3, false, 0.0}, {4, false, 0.0}, {5, false, 0.0}}};
                storeResult(traceId, r, placeResultMarkers(traceId, p));
                failure = false;
            }
        }
    }
    if (failure) {
        placeResultMarkers(traceId, inactivePlacement());
        storeResult(traceId, r, false);
    }
}

void MarkerSearchController::searchXDb(int traceId)
{
    if (traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    const TraceWindow w = buildTraceWindow(traceId);
    XDbSearchResult r;
    r.traceId = traceId;
    r.direction = s.xDbDirection;
    r.levelDb = s.xDbLevelDb;
    if (w.status != SearchOk) {
        r.status = w.status;
        r.dataRevision = currentRevision(traceId);
    } else {
        double refX = NaN;
        if (s.xDbReference == Marker && !referenceMarkerX(traceId, w, refX)) {
            r.status = SearchMarkerUnavailable;
            r.dataRevision = w.dataRevision;
        } else {
            r = computeXDbBandwidth(w, s.xDbLevelDb, s.xDbReference, s.xDbDirection, refX);
            if (isFiniteValue(r.referenceX) && isFiniteValue(r.referenceValue)) {
                const ResultMarkerPlacement p{{{2, true, r.referenceX},
                                               {3, s.xDbDirection != Right && isFiniteValue(r.leftX),
                                                isFiniteValue(r.leftX) ? r.leftX : 0.0},
                                               {4, s.xDbDirection != Left && isFiniteValue(r.rightX),
                                                isFiniteValue(r.rightX) ? r.rightX : 0.0},
                                               {5, false, 0.0}}};
                if (placeResultMarkers(traceId, p)) {
                    storeXDbResult(traceId, r, true);
                    return;
                }
                r.status = SearchMarkerUnavailable;
            }
        }
    }
    placeResultMarkers(traceId, inactivePlacement());
    storeXDbResult(traceId, r, false);
}

void MarkerSearchController::storeResult(int traceId, const BandwidthSearchResult &result, bool available)
{
    TraceSearchState &s = state(traceId);
    if (s.xDbShown || s.lastKind == SearchKind::XDb) {
        s.xDbShown = false;
        s.xDbResult = XDbSearchResult{};
        emit xDbResultChanged(traceId, s.xDbResult, false);
        s.xDbResult.traceId = traceId;
    }
    s.result = result;
    s.bandwidthShown = false;
    s.resultAvailable = available;
    s.lastKind = available ? SearchKind::Bandwidth : SearchKind::None;
    setResultMarkersExcluded(traceId, available);
    if (traceId == m_currentTraceId)
        m_overlay->clear();
    emit resultChanged(traceId, result, available);
}

void MarkerSearchController::storeXDbResult(int traceId, const XDbSearchResult &result, bool available)
{
    TraceSearchState &s = state(traceId);
    if (s.bandwidthShown || s.lastKind == SearchKind::Bandwidth) {
        s.bandwidthShown = false;
        s.result = BandwidthSearchResult{};
        emit resultChanged(traceId, s.result, false);
        s.result.traceId = traceId;
    }
    s.xDbResult = result;
    s.xDbShown = available && isFiniteValue(result.referenceX) && isFiniteValue(result.referenceValue);
    s.resultAvailable = available;
    s.lastKind = available ? SearchKind::XDb : SearchKind::None;
    setResultMarkersExcluded(traceId, available);
    if (traceId == m_currentTraceId) {
        if (s.xDbShown)
            m_overlay->showXDbResult(result);
        else
            m_overlay->clear();
    }
    emit xDbResultChanged(traceId, result, available);
}

void MarkerSearchController::clearResult(int traceId)
{
    if (traceId < 1)
        return;
    placeResultMarkers(traceId, inactivePlacement());
    storeResult(traceId, BandwidthSearchResult{}, false);
}

void MarkerSearchController::clearXDbResult(int traceId)
{
    if (traceId < 1)
        return;
    placeResultMarkers(traceId, inactivePlacement());
    storeXDbResult(traceId, XDbSearchResult{}, false);
}

void MarkerSearchController::setCurrentTrace(int traceId)
{
    m_currentTraceId = traceId;
    refreshOverlay();
}

void MarkerSearchController::refreshOverlay()
{
    auto it = m_states.constFind(m_currentTraceId);
    if (it != m_states.constEnd() && it->lastKind == SearchKind::Bandwidth && it->bandwidthShown)
        m_overlay->showBandwidthResult(it->result);
    else if (it != m_states.constEnd() && it->lastKind == SearchKind::XDb && it->xDbShown)
        m_overlay->showXDbResult(it->xDbResult);
    else
        m_overlay->clear();
}

void MarkerSearchController::onMarkerChanged(int traceId, int localId)
{
    if (m_placing || localId < 2 || localId > 5)
        return;
    auto it = m_states.constFind(traceId);
    if (it == m_states.constEnd() || it->lastKind == SearchKind::None)
        return;
    if (it->lastKind == SearchKind::XDb && localId == 5)
        return;
    releaseResult(traceId);
}

void MarkerSearchController::releaseResult(int traceId)
{
    auto it = m_states.find(traceId);
    if (it == m_states.end() || it->lastKind == SearchKind::None)
        return;
    TraceSearchState &s = *it;
    const SearchKind kind = s.lastKind;
    bool anyActive = false;
    if (m_markerManager)
        for (int l = 2; l <= 5; ++l)
            anyActive = anyActive || m_markerManager->isActive(traceId, l);
    s.resultAvailable = anyActive;
    if (!anyActive)
        s.lastKind = SearchKind::None;
    setResultMarkersExcluded(traceId, s.resultAvailable);
    const bool current = traceId == m_currentTraceId;
    if (kind == SearchKind::Bandwidth) {
        s.bandwidthShown = false;
        s.result = BandwidthSearchResult{};
        s.result.traceId = traceId;
        if (current)
            m_overlay->clear();
        BandwidthSearchResult empty;
        emit resultChanged(traceId, empty, s.resultAvailable);
    } else {
        s.xDbShown = false;
        s.xDbResult = XDbSearchResult{};
        s.xDbResult.traceId = traceId;
        if (current)
            m_overlay->clear();
        XDbSearchResult empty;
        emit xDbResultChanged(traceId, empty, s.resultAvailable);
    }
}

void MarkerSearchController::resetTrace(int traceId)
{
    auto it = m_states.find(traceId);
    if (it == m_states.end())
        return;
    TraceSearchState &s = *it;
    const bool anySet = s.bandwidthShown || s.xDbShown || s.resultAvailable;
    const SearchKind oldKind = s.lastKind;
    s.bandwidthShown = s.xDbShown = s.resultAvailable = false;
    s.lastKind = SearchKind::None;
    setResultMarkersExcluded(traceId, false);
    s.result = BandwidthSearchResult{};
    s.result.traceId = traceId;
    s.xDbResult = XDbSearchResult{};
    s.xDbResult.traceId = traceId;
    if (traceId == m_currentTraceId)
        m_overlay->clear();
    if (anySet) {
        if (oldKind == SearchKind::XDb)
            emit xDbResultChanged(traceId, XDbSearchResult{}, false);
        else
            emit resultChanged(traceId, BandwidthSearchResult{}, false);
    }
}

void MarkerSearchController::onTraceRemoved(int traceId)
{
    setResultMarkersExcluded(traceId, false);
    m_states.remove(traceId);
    if (traceId == m_currentTraceId) {
        m_currentTraceId = -1;
        m_overlay->clear();
    }
    emit stateChanged(traceId);
    emit resultChanged(traceId, BandwidthSearchResult{}, false);
    emit xDbResultChanged(traceId, XDbSearchResult{}, false);
}
