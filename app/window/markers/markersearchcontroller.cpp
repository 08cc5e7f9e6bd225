#include "markers/markersearchcontroller.h"

#include <QJsonArray>

#include "markers/markercoupler.h"
#include "markers/markermanager.h"
#include "traces/tracemanager.h"

#include <QJsonArray>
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
    return {{{0, false, 0.0}, {1, false, 0.0}, {2, false, 0.0}, {3, false, 0.0}}};
}

std::array<int, 4> MarkerSearchController::resultMarkerIds(int traceId) const
{
    auto it = m_states.constFind(traceId);
    return it == m_states.constEnd() ? std::array<int, 4>{{0, 0, 0, 0}} : it->resultIds;
}

int MarkerSearchController::resultRole(int traceId, int localId) const
{
    auto it = m_states.constFind(traceId);
    if (it == m_states.constEnd() || localId < 1)
        return -1;
    for (int k = 0; k < 4; ++k)
        if (it->resultIds[size_t(k)] == localId)
            return k;
    return -1;
}

// Four markers for a result: the ones the search holds already, the rest from the trace's free
// (inactive) markers, lowest id first. Marker 1 stays the trace's Ref and is never taken.
bool MarkerSearchController::takeResultMarkers(int traceId, TraceSearchState &s)
{
    MarkerManager *mm = m_markerManager;
    const bool holding = s.lastKind != SearchKind::None;
    QVector<int> taken;
    for (int &id : s.resultIds) {
        const ::Marker *m = id > 1 ? mm->get(traceId, id) : nullptr;
        if (!m || (!holding && m->active) || taken.contains(id))
            id = 0;
        else
            taken.push_back(id);
    }
    for (int &id : s.resultIds) {
        if (id != 0)
            continue;
        for (int l = 2; l <= 10 && id == 0; ++l) {
            if (taken.contains(l))
                continue;
            if (!mm->get(traceId, l)) {
                const int added = mm->addRef(traceId, -1.0);
                if (added < 0)
                    break;
                if (added != l)
                    continue;
            }
            if (!mm->isActive(traceId, l)) {
                id = l;
                taken.push_back(l);
            }
        }
        if (id == 0) {
            s.resultIds = {{0, 0, 0, 0}};
            return false;
        }
    }
    return true;
}

bool MarkerSearchController::placeResultMarkers(int traceId, const ResultMarkerPlacement &placement)
{
    MarkerManager *mm = m_markerManager;
    if (!mm || traceId < 1)
        return false;
    TraceSearchState &s = state(traceId);
    s.restored = false;
    const bool anyActive =
        std::any_of(placement.begin(), placement.end(), [](const ResultMarker &e) { return e.active; });
    if (anyActive && !takeResultMarkers(traceId, s))
        return false;
    const std::array<int, 4> ids = s.resultIds;
    auto held = [&](const ResultMarker &e) {
        const int id = ids[size_t(e.role)];
        return id > 1 && mm->get(traceId, id) ? id : 0;
    };
    const bool wasSuppressed = m_coupler ? m_coupler->isSuppressed() : false;
    if (m_coupler)
        m_coupler->setSuppressed(true);
    m_placing = true;

    bool ok = true;
    for (const ResultMarker &e : placement) {
        if (const int id = held(e)) {
            mm->setActive(traceId, id, false);
            if (!mm->makeReference(traceId, id))
                ok = false;
        }
    }
    if (ok) {
        for (const ResultMarker &e : placement) {
            if (e.active && !mm->setMarkerPosByKeyInterpolated(traceId, held(e), e.position)) {
                ok = false;
                break;
            }
        }
    }
    if (ok) {
        for (const ResultMarker &e : placement)
            if (const int id = held(e))
                if (!mm->setActive(traceId, id, e.active))
                    ok = false;
    }
    if (ok) {
        if (placement[0].active)
            mm->selectMarker(traceId, held(placement[0]));
    } else {
        for (const ResultMarker &e : placement)
            if (const int id = held(e))
                mm->setActive(traceId, id, false);
    }
    m_placing = false;
    if (m_coupler)
        m_coupler->setSuppressed(wasSuppressed);
    // Markers switched off are free again: the next search takes what is free then.
    if (!ok || !anyActive)
        state(traceId).resultIds = {{0, 0, 0, 0}};
    return ok;
}

void MarkerSearchController::setResultMarkersExcluded(int traceId, bool excluded)
{
    if (!m_coupler || traceId < 1)
        return;
    TraceSearchState &s = state(traceId);
    for (int l : qAsConst(s.excludedIds))
        m_coupler->setExcluded(traceId, l, false);
    s.excludedIds.clear();
    if (!excluded)
        return;
    for (int l : s.resultIds)
        if (l > 1) {
            m_coupler->setExcluded(traceId, l, true);
            s.excludedIds.push_back(l);
        }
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
                    {{0, true, r.referenceX}, {1, true, r.leftX}, {2, true, r.rightX}, {3, true, r.centerX}}};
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
                    {{0, true, r.referenceX}, {1, false, 0.0}, {2, false, 0.0}, {3, false, 0.0}}};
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
                const ResultMarkerPlacement p{{{0, true, r.referenceX},
                                               {1, s.xDbDirection != Right && isFiniteValue(r.leftX),
                                                isFiniteValue(r.leftX) ? r.leftX : 0.0},
                                               {2, s.xDbDirection != Left && isFiniteValue(r.rightX),
                                                isFiniteValue(r.rightX) ? r.rightX : 0.0},
                                               {3, false, 0.0}}};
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
    if (m_placing)
        return;
    auto restored = m_states.find(traceId);
    if (restored != m_states.end() && restored->restored && m_markerManager && m_markerManager->isRestoring())
        return;
    // Only the result's own markers withdraw it; the user's markers are none of its business.
    const int role = resultRole(traceId, localId);
    if (role < 0)
        return;
    auto it = m_states.constFind(traceId);
    if (it == m_states.constEnd() || it->lastKind == SearchKind::None)
        return;
    if (it->lastKind == SearchKind::XDb && role == 3)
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
        for (int l : s.resultIds)
            anyActive = anyActive || (l > 1 && m_markerManager->isActive(traceId, l));
    s.resultAvailable = anyActive;
    setResultMarkersExcluded(traceId, s.resultAvailable);
    if (!anyActive) {
        s.lastKind = SearchKind::None;
        s.resultIds = {{0, 0, 0, 0}};
    }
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
    s.resultIds = {{0, 0, 0, 0}};
    s.restored = false;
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

namespace {

const char *const kBandwidthFields[] = {"referenceX", "referenceValue", "targetValue", "leftX", "rightX",
                                        "centerX",    "bandwidth",      "q",           "centerValue"};
const char *const kXDbFields[] = {"levelDb", "referenceX", "referenceValue", "targetValue", "leftX", "rightX"};

double *bandwidthField(BandwidthSearchResult &r, int i)
{
    double *fields[] = {&r.referenceX, &r.referenceValue, &r.targetValue, &r.leftX,      &r.rightX,
                        &r.centerX,    &r.bandwidth,      &r.q,           &r.centerValue};
    return fields[i];
}

double *xDbField(XDbSearchResult &r, int i)
{
    double *fields[] = {&r.levelDb, &r.referenceX, &r.referenceValue, &r.targetValue, &r.leftX, &r.rightX};
    return fields[i];
}

// NaN has no JSON form: it is left out and read back as NaN.
void putNumber(QJsonObject &o, const char *key, double v)
{
    if (std::isfinite(v))
        o.insert(QLatin1String(key), v);
}

double takeNumber(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? v.toDouble() : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

QJsonObject MarkerSearchController::saveState() const
{
    QJsonArray traces;
    for (auto it = m_states.constBegin(); it != m_states.constEnd(); ++it) {
        const TraceSearchState &s = it.value();
        const bool bandwidth = s.lastKind == SearchKind::Bandwidth && s.bandwidthShown;
        const bool xDb = s.lastKind == SearchKind::XDb && s.xDbShown;
        if (!s.resultAvailable || (!bandwidth && !xDb))
            continue;
        QJsonObject t;
        t.insert(QStringLiteral("trace"), it.key());
        t.insert(QStringLiteral("kind"), bandwidth ? QStringLiteral("Bandwidth") : QStringLiteral("XDb"));
        QJsonArray ids;
        for (int id : s.resultIds)
            ids.append(id);
        t.insert(QStringLiteral("markers"), ids);
        QJsonObject result;
        if (bandwidth) {
            t.insert(QStringLiteral("levelDb"), s.levelDb);
            t.insert(QStringLiteral("reference"), int(s.reference));
            BandwidthSearchResult r = s.result;
            for (int i = 0; i < 9; ++i)
                putNumber(result, kBandwidthFields[i], *bandwidthField(r, i));
        } else {
            t.insert(QStringLiteral("levelDb"), s.xDbLevelDb);
            t.insert(QStringLiteral("reference"), int(s.xDbReference));
            t.insert(QStringLiteral("direction"), int(s.xDbDirection));
            result.insert(QStringLiteral("status"), s.xDbResult.status);
            XDbSearchResult r = s.xDbResult;
            for (int i = 0; i < 6; ++i)
                putNumber(result, kXDbFields[i], *xDbField(r, i));
        }
        t.insert(QStringLiteral("result"), result);
        traces.append(t);
    }
    return QJsonObject{{QStringLiteral("results"), traces}};
}

void MarkerSearchController::restoreState(const QJsonObject &saved)
{
    for (const QJsonValue &value : saved.value(QStringLiteral("results")).toArray()) {
        const QJsonObject t = value.toObject();
        const int trace = t.value(QStringLiteral("trace")).toInt(-1);
        const QString kind = t.value(QStringLiteral("kind")).toString();
        const QJsonArray idList = t.value(QStringLiteral("markers")).toArray();
        const QJsonObject result = t.value(QStringLiteral("result")).toObject();
        const bool bandwidth = kind == QLatin1String("Bandwidth");
        if (trace < 1 || (!bandwidth && kind != QLatin1String("XDb")) || idList.size() != 4)
            continue;
        std::array<int, 4> ids{{0, 0, 0, 0}};
        bool idsOk = true;
        for (int k = 0; k < 4; ++k) {
            const int id = idList.at(k).toInt(0);
            // Marker 1 is the trace's Ref; a result marker is 2..10 (or none) and held once.
            if (id != 0 && (id < 2 || id > 10 || std::find(ids.begin(), ids.end(), id) != ids.end()))
                idsOk = false;
            ids[size_t(k)] = id;
        }
        if (!idsOk || ids[0] == 0)
            continue;
        const double level = t.value(QStringLiteral("levelDb")).toDouble(-3.0);
        const Reference reference = t.value(QStringLiteral("reference")).toInt() == int(Marker) ? Marker : Peak;
        TraceSearchState &s = state(trace);
        s.resultIds = ids;
        s.restored = true;
        s.resultAvailable = true;
        if (bandwidth) {
            BandwidthSearchResult r;
            r.status = SearchOk;
            r.traceId = trace;
            for (int i = 0; i < 9; ++i)
                *bandwidthField(r, i) = takeNumber(result, kBandwidthFields[i]);
            if (!isFiniteValue(r.bandwidth) || !isFiniteValue(r.centerX))
                continue;
            s.levelDb = level;
            s.reference = reference;
            s.result = r;
            s.bandwidthShown = true;
            s.xDbShown = false;
            s.lastKind = SearchKind::Bandwidth;
        } else {
            XDbSearchResult r;
            r.traceId = trace;
            r.status = result.value(QStringLiteral("status")).toInt(SearchOk);
            const int direction = t.value(QStringLiteral("direction")).toInt(int(Both));
            r.direction = direction == int(Left) || direction == int(Right) ? direction : int(Both);
            for (int i = 0; i < 6; ++i)
                *xDbField(r, i) = takeNumber(result, kXDbFields[i]);
            if (!isFiniteValue(r.referenceX) || !isFiniteValue(r.referenceValue))
                continue;
            s.xDbLevelDb = level;
            s.xDbReference = reference;
            s.xDbDirection = Direction(r.direction);
            s.xDbResult = r;
            s.xDbShown = true;
            s.bandwidthShown = false;
            s.lastKind = SearchKind::XDb;
        }
        setResultMarkersExcluded(trace, true);
        emit stateChanged(trace);
        if (bandwidth)
            emit resultChanged(trace, s.result, true);
        else
            emit xDbResultChanged(trace, s.xDbResult, true);
    }
    refreshOverlay();
}
