/*
 * Keeps the data index and the cached values of markers in step with the trace samples and the
 * drawn curve, and turns a marker into readout text. Placement calls and newly arrived data change
 * the markers held by MarkerCore through clearFit() and refreshMarkerCache(), then report by
 * signal. Render handlers store a separate rendered point, which readout() prefers to sample
 * values where it exists. Indices meant for a coming sweep wait per trace in m_pendingIndices
 * until onTraceDataUpdated() gets data that match. A fractional index stands for a linear mix of
 * its two neighbouring points throughout.
 */
#include "markers/markerdatasync.h"

#include "markers/markercore.h"
#include "markers/markerformat.h"
#include "traces/localquadratic.h"
#include "traces/traceformatinfo.h"
#include "traces/tracemanager.h"
#include "traces/tracesamples.h"

#include <algorithm>
#include <cmath>

namespace {

// The shortest of the three arrays sets the count, so an index below it is valid in x, re and im
// alike. Null data count as empty.
int pointCount(const TraceSamples *d)
{
    if (!d)
        return 0;
    return std::min({d->x.size(), d->re.size(), d->im.size()});
}

// Halves go away from zero, so a marker at index 2.5 lands on point 3.
double roundHalfAway(double v)
{
    return std::round(v);
}

template <typename T> T clampTo(T v, T lo, T hi)
{
    return std::min(std::max(v, lo), hi);
}

// Keeps the order in which keys first appear. A delta can arrive twice, once by itself and once
// through its reference, and must be reported once.
void appendUnique(QVector<MarkerTypes::Key> &list, const QVector<MarkerTypes::Key> &more)
{
    for (const MarkerTypes::Key &k : more) {
        if (!list.contains(k))
            list.append(k);
    }
}

} // namespace

// The methods use core without a null test, so it has to be valid for as long as this object is in
// use.
MarkerDataSync::MarkerDataSync(MarkerCore *core, QObject *parent) : QObject(parent), m_core(core) {}

// The tolerance is the larger of absTol and one part in 1e9 of the bigger magnitude, with 1 as the
// smallest magnitude. For keys near 2e9 that allows a difference of 2, for keys near zero 1e-9.
// Passing 0 for absTol leaves just the relative part. A non-finite value equals nothing, not even
// itself.
bool MarkerDataSync::approxEqual(double a, double b, double absTol)
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return false;
    return std::fabs(a - b) <= std::max(absTol, 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)}));
}

// Interpolates linearly between the two points around the index: 2.25 gives 0.75 of point 2 plus
// 0.25 of point 3. The outputs are written only on success, so a caller's values survive a bad
// index or a non-finite sample.
bool MarkerDataSync::sampleAtIndex(const TraceSamples *data, double index, double &key, double &re,
                                   double &im)
{
    if (!data || !std::isfinite(index) || index < 0.0)
        return false;
    const int n = pointCount(data);
    if (n < 1 || index > n - 1)
        return false;
    const int lo = clampTo(int(std::floor(index)), 0, n - 1);
    const int hi = clampTo(int(std::ceil(index)), 0, n - 1);
    // On a whole index both ends are the same point, and a weight of 0 reads it as it is.
    const double t = lo != hi ? index - lo : 0.0;
    const double k = (1.0 - t) * data->x[lo] + t * data->x[hi];
    const double r = (1.0 - t) * data->re[lo] + t * data->re[hi];
    const double i = (1.0 - t) * data->im[lo] + t * data->im[hi];
    if (!std::isfinite(k) || !std::isfinite(r) || !std::isfinite(i))
        return false;
    key = k;
    re = r;
    im = i;
    return true;
}

// Besides the interpolated key this yields the smallest gap around the index, which cachedSample()
// uses to scale its tolerance. At index 5 the gaps 4-5 and 5-6 count; at 5.25 the gaps 4-5, 5-6
// and 6-7 do.
bool MarkerDataSync::keyAtIndex(const QVector<double> &keys, double index, double &key, double &spacing)
{
    const int n = keys.size();
    if (!std::isfinite(index) || index < 0.0 || n < 1 || index > n - 1)
        return false;
    const int lo = clampTo(int(std::floor(index)), 0, n - 1);
    const int hi = clampTo(int(std::ceil(index)), 0, n - 1);
    const double t = lo != hi ? index - lo : 0.0;
    const double k = (1.0 - t) * keys[lo] + t * keys[hi];
    if (!std::isfinite(k))
        return false;
    double s = std::numeric_limits<double>::infinity();
    bool any = false;
    if (lo > 0 && std::isfinite(keys[lo - 1])) {
        s = std::min(s, std::fabs(keys[lo] - keys[lo - 1]));
        any = true;
    }
    if (hi + 1 < n && std::isfinite(keys[hi + 1])) {
        s = std::min(s, std::fabs(keys[hi + 1] - keys[hi]));
        any = true;
    }
    if (lo != hi) {
        s = std::min(s, std::fabs(keys[hi] - keys[lo]));
        any = true;
    }
    key = k;
    // A spacing of 0 means there is no neighbour to measure or that two keys coincide; callers are
    // then left with the relative tolerance alone.
    spacing = (any && std::isfinite(s) && s > 0.0) ? s : 0.0;
    return true;
}

// Returns the sample kept in the marker, provided the data still lie on the grid it was taken
// from: same point count, same end keys and nearly the same key at the marker's index.
bool MarkerDataSync::cachedSample(const Marker &m, const TraceSamples *data, double &key, double &re,
                                  double &im)
{
    if (!m.sampleValid || !data)
        return false;
    const int n = pointCount(data);
    if (n < 1 || n != m.samplePointCount)
        return false;
    if (!approxEqual(data->x[0], m.sampleFirstKey, 0.0) || !approxEqual(data->x[n - 1], m.sampleLastKey, 0.0))
        return false;
    double k = 0.0, spacing = 0.0;
    if (!keyAtIndex(data->x, m.dataIndex, k, spacing))
        return false;
    // The factor stays below one half so that a match cannot reach as far as the middle between
    // two points. With keys 10, 20, 30 and index 1 the tolerance is 4.5: a kept key of 24 is
    // accepted, one of 25 is not.
    if (!approxEqual(k, m.keyValue, 0.45 * spacing))
        return false;
    if (!std::isfinite(m.keyValue) || !std::isfinite(m.sampleRe) || !std::isfinite(m.sampleIm))
        return false;
    key = m.keyValue;
    re = m.sampleRe;
    im = m.sampleIm;
    return true;
}

// Null when there is no provider, so callers have to test the result or pass it to a helper that
// accepts null.
const TraceSamples *MarkerDataSync::dataOf(int curveId) const
{
    const ITraceDataProvider *p = provider();
    return p ? p->traceData(curveId) : nullptr;
}

// Turns a fitted or key-positioned marker back into a plain one, and drops its displayed and
// rendered points with it. dataIndex is left alone, so callers that move the marker set it
// afterwards. Without force a marker that is already plain keeps both points; force drops them in
// that case too.
void MarkerDataSync::clearFit(Marker &m, bool force)
{
    if (!force && !m.hasPeakFit() && !m.keyPositioned)
        return;
    m.peakPointIndex = -1;
    m.peakDataIndex = -1.0;
    m.keyPositioned = false;
    m.displayValid = false;
    m.renderedValid = false;
}

// Reloads the marker's sample from its index and then its display value. Returns false, with the
// earlier sample kept, when the index cannot be read from the data. Success speaks for the sample
// only: the display point may still be the previous one.
bool MarkerDataSync::refreshMarkerCache(Marker &m, const TraceSamples *data)
{
    if (m.hasPeakFit() && data) {
        bool keep = false;
        // Exact comparison is intended to work here because placeMarkerAtIndex() stores the same
        // number in both fields. Any later move of dataIndex makes them differ and ends the fit.
        if (m.dataIndex == m.peakDataIndex) {
            const int p = m.peakPointIndex;
            // With the right-hand neighbour of the peak absent from the data the fit can be
            // neither confirmed nor refuted, so the marker is left untouched.
            if (p + 1 >= data->x.size())
                return false;
            // The fit holds as long as the peak point and both its neighbours keep their keys; the
            // values may change from sweep to sweep.
            keep = p >= 1 && approxEqual(data->x[p - 1], m.peakKeys[0], 0.0) &&
                   approxEqual(data->x[p], m.peakKeys[1], 0.0) &&
                   approxEqual(data->x[p + 1], m.peakKeys[2], 0.0);
        }
        if (!keep)
            clearFit(m);
    }
    double key = 0.0, re = 0.0, im = 0.0;
    if (!sampleAtIndex(data, m.dataIndex, key, re, im))
        return false;
    const int n = pointCount(data);
    m.keyValue = key;
    m.sampleRe = re;
    m.sampleIm = im;
    m.sampleValid = true;
    // Count and end keys identify the grid of this sample; cachedSample() compares them before it
    // uses the sample again.
    m.samplePointCount = n;
    m.sampleFirstKey = data->x[0];
    m.sampleLastKey = data->x[n - 1];

    const ITraceDataProvider *p = provider();
    if (p) {
        double y = 0.0;
        bool ok = false;
        // The source of the display value depends on how the marker was placed: a fit asks for the
        // interpolated peak, a plain marker for the value at its index, and a key-positioned one
        // for the height of the rendered curve at its key.
        if (!m.keyPositioned) {
            ok = m.hasPeakFit() ? p->interpolatedPeak(m.curveId, m.peakPointIndex, m.keyValue, &y)
                                : p->valueAt(m.curveId, m.dataIndex, &y);
        } else {
            if (!m_renderedValueAt)
                return true;
            ok = m_renderedValueAt(m.curveId, m.keyValue, y);
        }
        if (ok && std::isfinite(y)) {
            m.displayKey = m.keyValue;
            m.displayValue = y;
            m.displayValid = true;
        }
    }
    return true;
}

// Lists the readouts that depend on this marker. Marker 1 is the reference, so a change to it also
// alters the deltas anchored to it. An unknown marker gives an empty list, which callers take as
// nothing to emit.
QVector<MarkerTypes::Key> MarkerDataSync::readoutKeysFor(int curveId, int localId) const
{
    QVector<MarkerTypes::Key> keys;
    if (!m_core->get(curveId, localId))
        return keys;
    keys.append({curveId, localId});
    if (localId == 1) {
        for (int id : m_core->listByCurve(curveId)) {
            const Marker *m = m_core->get(curveId, id);
            if (m->type == MarkerTypeEnums::Delta && m->anchorLocalId == 1)
                keys.append({curveId, id});
        }
    }
    return keys;
}

void MarkerDataSync::emitReadoutsFor(int curveId, int localId)
{
    const QVector<MarkerTypes::Key> keys = readoutKeysFor(curveId, localId);
    if (!keys.isEmpty())
        emit readoutsChanged(keys);
}

void MarkerDataSync::emitActiveReadouts(int traceId)
{
    QVector<MarkerTypes::Key> keys;
    for (int id : m_core->listByCurve(traceId)) {
        if (m_core->get(traceId, id)->active)
            keys.append({traceId, id});
    }
    if (!keys.isEmpty())
        emit readoutsChanged(keys);
}

// Call this after the marker has its new index. One of two signals carries the index, depending on
// whether it really moved; the readouts follow in both cases, since the value may have changed at
// the same index.
void MarkerDataSync::emitPlacement(const Marker &m, double oldIndex)
{
    QHash<int, double> map;
    map.insert(markerKey(m.curveId, m.localId), m.dataIndex);
    // The negated comparison also sends a NaN difference down the moved branch, which a plain
    // greater-than test would not do.
    if (!(std::fabs(m.dataIndex - oldIndex) <= 1e-9))
        emit indicesChanged(map);
    else
        emit visualIndicesRefreshRequested(map);
    emitReadoutsFor(m.curveId, m.localId);
}

// When the trace has no data the active markers are still reported, so that their readouts are
// asked for again.
void MarkerDataSync::onTraceDataChanged(int traceId)
{
    const ITraceDataProvider *p = provider();
    if (!p)
        return;
    const TraceSamples *d = p->traceData(traceId);
    if (d)
        onTraceDataUpdated(traceId, d->x, d->re, d->im);
    else
        emitActiveReadouts(traceId);
}

// Works in two steps: indices waiting for this sweep are applied first, then the active markers
// are refreshed at their resulting index. The arrays passed in decide the point count and the end
// keys, while the markers are refreshed from the provider's data.
void MarkerDataSync::onTraceDataUpdated(int traceId, const QVector<double> &key, const QVector<double> &real,
                                        const QVector<double> &imag)
{
    const int n = std::min({key.size(), real.size(), imag.size()});
    if (n <= 0) {
        emitActiveReadouts(traceId);
        return;
    }
    // Fewer points than the awaited sweep has means these data are not the ones to use; pending
    // indices stay queued and no marker is touched.
    if (m_expectedPoints >= 1 && n < m_expectedPoints)
        return;

    const TraceSamples *data = dataOf(traceId);
    auto pending = m_pendingIndices.find(traceId);
    // Data still of the sweep before: the indices belong to the coming one. A trace on a time-
    // domain axis has no stimulus to tell it by; its data count as the sweep's.
    const double tolerance = 1e-6 * std::fabs(m_expectedLastKey - m_expectedFirstKey) + 1e-3;
    const ITraceDataProvider *source = provider();
    const bool stimulusKeys = !source || source->onStimulusAxis(traceId);
    // The end keys may differ by a millionth of the expected span plus 1e-3. For a span of 1e9
    // that is about 1000. Non-finite expected keys switch the test off, and the data then count as
    // the awaited sweep.
    const bool otherSweep = stimulusKeys && std::isfinite(m_expectedFirstKey) &&
                            std::isfinite(m_expectedLastKey) &&
                            (std::fabs(key[0] - m_expectedFirstKey) > tolerance ||
                             std::fabs(key[n - 1] - m_expectedLastKey) > tolerance);
    if (pending != m_pendingIndices.end() && !otherSweep) {
        QHash<int, double> applied;
        for (auto it = pending->cbegin(); it != pending->cend(); ++it) {
            const MarkerTypes::Key k = splitMarkerKey(it.key());
            Marker *m = m_core->get(k.curveId, k.localId);
            double index = it.value();
            if (!m || !std::isfinite(index) || index < 0.0)
                continue;
            if (!m_interpolationEnabled)
                index = roundHalfAway(index);
            // The new sweep may be shorter than the index assumes. With 201 points and
            // interpolation off, 250.4 is rounded to 250 and then limited to 200.
            index = clampTo(index, 0.0, double(n - 1));
            // The fit belongs to the old position and has to go before the index changes, or the
            // marker would carry peak keys that do not belong to it.
            clearFit(*m);
            m->dataIndex = index;
            refreshMarkerCache(*m, dataOf(k.curveId));
            applied.insert(it.key(), index);
        }
        if (!applied.isEmpty()) {
            // The flag is up just for the duration of this signal, which lets directly connected
            // slots tell a deferred placement from an ordinary move.
            m_applyingDeferred = true;
            emit indicesChanged(applied);
            m_applyingDeferred = false;
        }
        // Once the last trace has received its indices there is no sweep left to wait for, so the
        // point count stops holding back shorter data.
        m_pendingIndices.erase(pending);
        if (m_pendingIndices.isEmpty())
            m_expectedPoints = 0;
    }

    QVector<MarkerTypes::Key> keys;
    QHash<int, double> visual;
    for (int id : m_core->listByCurve(traceId)) {
        Marker *m = m_core->get(traceId, id);
        // Written as a negated range so that a NaN index is skipped as well. Markers beyond the
        // end of a shorter trace keep their index and are not reported.
        if (!m->active || !(m->dataIndex >= 0.0 && m->dataIndex <= n - 1))
            continue;
        refreshMarkerCache(*m, data);
        keys.append({traceId, id});
        visual.insert(markerKey(traceId, id), m->dataIndex);
    }
    if (!visual.isEmpty())
        emit visualIndicesRefreshRequested(visual);
    if (!keys.isEmpty())
        emit readoutsChanged(keys);
}

// Takes the position of each active marker from the curve just drawn. A marker has one of three
// sources: the rendered curve at its key, a quadratic through its peak points, or a linear mix at
// its index. When the source yields nothing, the earlier rendered point stays in place.
void MarkerDataSync::onPresentationTraceRendered(int traceId, const QVector<double> &key,
                                                 const QVector<double> &value, int updatedThroughIndex,
                                                 qulonglong gridIdentity)
{
    // Zero means the grid has no identity. The last known one is remembered because
    // placeMarkerAtIndex() stamps it on new fits.
    if (gridIdentity != 0)
        m_gridIdentityByTrace[traceId] = gridIdentity;
    const int n = std::min(key.size(), value.size());
    if (n < 1 || !std::isfinite(key[0]) || !std::isfinite(key[n - 1]))
        return;

    QVector<MarkerTypes::Key> changed;
    for (int id : m_core->listByCurve(traceId)) {
        Marker *m = m_core->get(traceId, id);
        if (!m->active)
            continue;
        if (m->renderedCount != n || !approxEqual(key[0], m->renderedFirstKey, 0.0) ||
            !approxEqual(key[n - 1], m->renderedLastKey, 0.0)) {
            m->renderedCount = n;
            m->renderedFirstKey = key[0];
            m->renderedLastKey = key[n - 1];
        }
        bool found = false;
        double px = 0.0, py = 0.0;
        bool linear = true;
        if (m->keyPositioned) {
            linear = false;
            double y = 0.0;
            if (m_renderedValueAt && m_renderedValueAt(traceId, m->keyValue, y) && std::isfinite(y)) {
                px = m->keyValue;
                py = y;
                found = true;
            }
        } else if (m->hasPeakFit()) {
            const int p = m->peakPointIndex;
            // A fit is stale once the marker has moved, or when both identities are known and
            // differ. It is then dropped, and the marker is read linearly in this same pass
            // because linear is still true.
            const bool stale =
                m->dataIndex != m->peakDataIndex ||
                (gridIdentity != 0 && m->peakGridIdentity != 0 && gridIdentity != m->peakGridIdentity);
            if (stale) {
                // The curve may be drawn in stages. Until it has been updated through the right
                // neighbour of the peak, the three values could mix old and new, so the marker
                // waits for a later call.
                clearFit(*m);
            } else if (p + 1 >= n || updatedThroughIndex < p + 1 || p < 1) {
                continue;
            } else {
                double tol = 0.0;
                // On the very grid the fit was made on, keys may deviate by 0.45 of the smallest
                // gap near the peak: gaps of 10 allow 4.5. On another grid, or when the keys do
                // not rise here, tol stays 0 and the match has to be nearly exact.
                if (gridIdentity != 0 && gridIdentity == m->peakGridIdentity &&
                    key.size() == m->peakGridCount && approxEqual(key[0], m->peakGridFirstKey, 0.0) &&
                    approxEqual(key[key.size() - 1], m->peakGridLastKey, 0.0)) {
                    const double s =
                        std::min({m->peakKeys[1] - m->peakKeys[0], m->peakKeys[2] - m->peakKeys[1],
                                  key[p] - key[p - 1], key[p + 1] - key[p]});
                    if (std::isfinite(s) && s > 0.0)
                        tol = 0.45 * s;
                }
                if (!approxEqual(key[p - 1], m->peakKeys[0], tol) ||
                    !approxEqual(key[p], m->peakKeys[1], tol) ||
                    !approxEqual(key[p + 1], m->peakKeys[2], tol)) {
                    clearFit(*m);
                } else {
                    linear = false;
                    const double ys[3] = {value[p - 1], value[p], value[p + 1]};
                    double y = 0.0;
                    // Evaluated at the marker's own key, so the marker keeps its stimulus and only
                    // its height follows the new values.
                    if (interpolateQuadratic3(m->peakKeys, ys, m->keyValue, &y)) {
                        px = m->keyValue;
                        py = y;
                        found = true;
                    }
                }
            }
        }
        if (linear) {
            const double d = m->dataIndex;
            if (std::isfinite(d) && d >= 0.0 && d <= n - 1) {
                const int lo = clampTo(int(std::floor(d)), 0, n - 1);
                const int hi = clampTo(int(std::ceil(d)), 0, n - 1);
                const double t = lo != hi ? d - lo : 0.0;
                const double x = (1.0 - t) * key[lo] + t * key[hi];
                const double y = (1.0 - t) * value[lo] + t * value[hi];
                if (std::isfinite(x) && std::isfinite(y)) {
                    px = x;
                    py = y;
                    found = true;
                }
            }
        }
        if (!found)
            continue;
        m->renderedKey = px;
        m->renderedValue = py;
        m->renderedValid = true;
        // For the reference this adds its deltas too, as their difference changes with it.
        appendUnique(changed, readoutKeysFor(traceId, id));
    }
    if (!changed.isEmpty())
        emit readoutsChanged(changed);
}

// Only key-positioned markers depend on the shape of the curve between points, so the others are
// passed over. A marker whose point comes out exactly the same is not reported, which avoids
// needless readout updates.
void MarkerDataSync::onRenderedTraceGeometryChanged(int traceId)
{
    if (!m_renderedValueAt)
        return;
    QVector<MarkerTypes::Key> changed;
    for (int id : m_core->listByCurve(traceId)) {
        Marker *m = m_core->get(traceId, id);
        if (!m->active || !m->keyPositioned || !std::isfinite(m->keyValue))
            continue;
        double y = 0.0;
        if (!m_renderedValueAt(traceId, m->keyValue, y) || !std::isfinite(y))
            continue;
        if (m->renderedValid && m->renderedKey == m->keyValue && m->renderedValue == y)
            continue;
        m->renderedKey = m->keyValue;
        m->renderedValue = y;
        m->renderedValid = true;
        appendUnique(changed, readoutKeysFor(traceId, id));
    }
    if (!changed.isEmpty())
        emit readoutsChanged(changed);
}

// Nothing moves yet: the map is held until onTraceDataUpdated() sees fitting data for this trace.
// A second map for the same trace replaces the first instead of being merged with it.
void MarkerDataSync::onDeferredIndicesReady(int traceId, const QHash<int, double> &indexMap)
{
    if (indexMap.isEmpty())
        return;
    m_pendingIndices.insert(traceId, indexMap);
}

// Lifts only the point-count condition; index maps that are still queued remain and can be applied
// by the next data.
void MarkerDataSync::onAllDeferredIndicesFlushed()
{
    m_expectedPoints = 0;
}

// The common path for placing by index. All checks come before the first change, so a false result
// leaves the marker as it was. A peakPointIndex of 0 or more asks for a fit, and a negative one
// for none.
bool MarkerDataSync::placeMarkerAtIndex(int curveId, int localId, double index, int peakPointIndex,
                                        bool forceClear, bool keyPositioned)
{
    Marker *m = m_core->get(curveId, localId);
    const TraceSamples *data = dataOf(curveId);
    const int n = pointCount(data);
    if (!std::isfinite(index) || !m || !data || n < 1)
        return false;
    // A fit needs a neighbour on both sides and a position no more than one point away. With 201
    // points the peak may be 1 to 199; peak 57 accepts index 57.3 but not 58.5.
    if (peakPointIndex >= 0 && (peakPointIndex < 1 || peakPointIndex > n - 2 || index < peakPointIndex - 1 ||
                                index > peakPointIndex + 1))
        return false;
    double idx = clampTo(index, 0.0, double(n - 1));
    // Rounding would destroy the position of a fitted peak or of a marker set on the rendered
    // curve, as both normally lie between points.
    if (!m_interpolationEnabled && peakPointIndex < 0 && !keyPositioned)
        idx = roundHalfAway(idx);
    const int lo = clampTo(int(std::floor(idx)), 0, n - 1);
    const int hi = clampTo(int(std::ceil(idx)), 0, n - 1);
    const double t = lo != hi ? idx - lo : 0.0;
    const double k = (1.0 - t) * data->x[lo] + t * data->x[hi];
    const double r = (1.0 - t) * data->re[lo] + t * data->re[hi];
    const double i = (1.0 - t) * data->im[lo] + t * data->im[hi];
    const bool finite = std::isfinite(k) && std::isfinite(r) && std::isfinite(i);
    // Such a marker gets its value from the rendered curve, so it is refused when the curve has no
    // finite value at that key.
    if (keyPositioned) {
        double y = 0.0;
        if (!finite || !m_renderedValueAt || !m_renderedValueAt(curveId, k, y) || !std::isfinite(y))
            return false;
    }
    const double old = m->dataIndex;
    // clearFit() resets keyPositioned and the peak fields, so it has to run before they are set.
    clearFit(*m, forceClear);
    m->keyPositioned = keyPositioned;
    if (peakPointIndex >= 0) {
        const int p = peakPointIndex;
        m->peakPointIndex = p;
        m->peakDataIndex = idx;
        m->peakKeys[0] = data->x[p - 1];
        m->peakKeys[1] = data->x[p];
        m->peakKeys[2] = data->x[p + 1];
        // Grid identity, count and end keys are recorded so that a later rendering can be
        // recognised as the same grid and compared with the wider tolerance.
        m->peakGridIdentity = m_gridIdentityByTrace.value(curveId, 0);
        m->peakGridCount = n;
        m->peakGridFirstKey = data->x[0];
        m->peakGridLastKey = data->x[n - 1];
    }
    m->dataIndex = idx;
    // With non-finite samples the marker still moves, but it keeps its earlier cached sample.
    if (finite)
        refreshMarkerCache(*m, data);
    emitPlacement(*m, old);
    return true;
}

// Turns a stimulus key into an index, either the nearest point or a fraction between two points.
// The keys must be sorted, rising or falling; the first and last key tell which.
bool MarkerDataSync::placeMarkerAtKey(int curveId, int localId, double key, bool interpolate)
{
    Marker *m = m_core->get(curveId, localId);
    const TraceSamples *data = dataOf(curveId);
    const int n = pointCount(data);
    if (!std::isfinite(key) || !m || !data || n < 1)
        return false;
    const QVector<double> &keys = data->x;
    double index = 0.0;
    if (!interpolate) {
        const int len = keys.size();
        int lo = 0, hi = len - 1;
        const bool ascending = keys[len - 1] >= keys[0];
        // Binary search for the first key at or past the target in the array's direction. With
        // keys 10, 20, 30 and target 14 it stops at index 1, and the comparison below then moves
        // to index 0, which is 4 away instead of 6.
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (ascending ? keys[mid] < key : keys[mid] > key)
                lo = mid + 1;
            else
                hi = mid;
        }
        // The strict comparison leaves a tie on the later point: target 15 between 10 and 20 gives
        // index 1.
        if (lo > 0 && std::fabs(keys[lo - 1] - key) < std::fabs(keys[lo] - key))
            lo = lo - 1;
        // The search covers the whole key array, which can be longer than re and im; a point
        // without a full sample is refused.
        if (lo >= n)
            return false;
        index = lo;
    } else {
        // A power sweep may run from high to low: the first point at or past the key in the
        // array's own direction.
        const bool ascending = keys[n - 1] >= keys[0];
        int p = 0;
        while (p < n && (ascending ? keys[p] < key : keys[p] > key))
            ++p;
        // Targets outside the sweep are held at its first or last point.
        if (p == 0) {
            index = 0.0;
        } else if (p >= n) {
            index = n - 1;
        } else {
            const double spacing = keys[p] - keys[p - 1];
            // Keys 10 and 20 with target 14 give t = 0.4 and so index 0.4. If the two keys
            // coincide, t is 0, which avoids a division by zero and picks the earlier point.
            double t = std::fabs(spacing) > 1e-12 ? (key - keys[p - 1]) / spacing : 0.0;
            t = clampTo(t, 0.0, 1.0);
            index = p - 1 + t;
        }
    }
    const double old = m->dataIndex;
    clearFit(*m);
    m->dataIndex = index;
    double k = 0.0, r = 0.0, i = 0.0;
    if (sampleAtIndex(data, index, k, r, i))
        refreshMarkerCache(*m, data);
    emitPlacement(*m, old);
    return true;
}

bool MarkerDataSync::setMarkerPosByDataIndex(int curveId, int localId, double dataIndex)
{
    return placeMarkerAtIndex(curveId, localId, dataIndex, -1, false, false);
}

// Follows the interpolation switch: when it is off the marker snaps to the nearest point.
bool MarkerDataSync::setMarkerPosByKey(int curveId, int localId, double key)
{
    return placeMarkerAtKey(curveId, localId, key, m_interpolationEnabled);
}

// Lands between points even while interpolation is switched off, because placeMarkerAtKey() does
// not round.
bool MarkerDataSync::setMarkerPosByKeyInterpolated(int curveId, int localId, double key)
{
    return placeMarkerAtKey(curveId, localId, key, true);
}

// The order of the cases matters. With interpolation on, the marker goes to the peak's data point
// without a fit. Otherwise a peak found on the rendered curve comes before a quadratic fit, and
// the bare data point is the last choice. Each case forces clearFit(), so values shown at the old
// position are dropped for plain markers too.
bool MarkerDataSync::setMarkerToPeak(int curveId, int localId, const PeakInterpolationPolicy::Result &peak)
{
    if (!peak.valid || peak.pointIndex < 0)
        return false;
    if (m_interpolationEnabled)
        return placeMarkerAtIndex(curveId, localId, peak.pointIndex, -1, true, false);
    if (peak.onRenderedCurve)
        return placeMarkerAtIndex(curveId, localId, peak.position, -1, true, true);
    if (peak.interpolated)
        return placeMarkerAtIndex(curveId, localId, peak.position, peak.pointIndex, true, false);
    return placeMarkerAtIndex(curveId, localId, peak.pointIndex, -1, true, false);
}

// For a reference marker the position is a stimulus key; for a delta it is the distance from
// marker 1. With the reference at 100, a position of 25 puts the delta at key 125. Without an
// active, placed reference the distance has no origin and the call fails.
bool MarkerDataSync::setMarkerDisplayPosition(int curveId, int localId, double displayPosition)
{
    const Marker *m = m_core->get(curveId, localId);
    if (!std::isfinite(displayPosition) || !m)
        return false;
    if (m->type == MarkerTypeEnums::Reference)
        return placeMarkerAtKey(curveId, localId, displayPosition, m_interpolationEnabled);
    const Marker *ref = m_core->get(curveId, 1);
    if (m->anchorLocalId != 1 || !ref || !ref->active || ref->type != MarkerTypeEnums::Reference ||
        ref->dataIndex < 0.0)
        return false;
    double k = 0.0, r = 0.0, i = 0.0;
    if (!sampleAtIndex(dataOf(curveId), ref->dataIndex, k, r, i))
        return false;
    return placeMarkerAtKey(curveId, localId, k + displayPosition, m_interpolationEnabled);
}

void MarkerDataSync::placeMarkerAtCenter(int curveId, int localId)
{
    Marker *m = m_core->get(curveId, localId);
    const TraceSamples *data = dataOf(curveId);
    if (!m || !data || data->x.isEmpty())
        return;
    const double old = m->dataIndex;
    clearFit(*m);
    // Integer division: 201 points give the exact middle, index 100, and 200 points give index 100
    // as well.
    m->dataIndex = data->x.size() / 2;
    refreshMarkerCache(*m, data);
    emitPlacement(*m, old);
}

// Answers only for an active marker that still sits on its fitted peak while interpolation is off.
// The rendered point comes before the displayed one, and value is left unchanged on failure.
bool MarkerDataSync::fittedMarkerDisplayValue(int curveId, int localId, double &value) const
{
    const Marker *m = m_core->get(curveId, localId);
    if (m_interpolationEnabled || !m || !m->active || !m->hasPeakFit() || m->dataIndex != m->peakDataIndex)
        return false;
    double k = 0.0, v = 0.0;
    if (m->renderedValid) {
        k = m->renderedKey;
        v = m->renderedValue;
    } else if (m->displayValid) {
        k = m->displayKey;
        v = m->displayValue;
    } else {
        return false;
    }
    if (!std::isfinite(k) || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Turning the switch on affects only fitted and key-positioned markers; turning it off also rounds
// every placed marker with a fractional index. Both directions end with whole indices and no fits
// on the markers they touch.
void MarkerDataSync::setInterpolationEnabled(bool enabled)
{
    if (m_interpolationEnabled == enabled)
        return;
    m_interpolationEnabled = enabled;
    QHash<int, double> moved, visual;
    for (const MarkerTypes::Key &k : m_core->listAllKeys(false)) {
        Marker *m = m_core->get(k.curveId, k.localId);
        if (!std::isfinite(m->dataIndex) || m->dataIndex < 0.0)
            continue;
        const bool fitted = m->hasPeakFit() || m->keyPositioned;
        if (enabled && !fitted)
            continue;
        const TraceSamples *data = dataOf(k.curveId);
        const int n = pointCount(data);
        // A fit returns to the point it was built around, not to the nearest one: a peak at point
        // 58 with position 57.4 goes to 58, where rounding would give 57.
        double index = m->hasPeakFit() ? double(m->peakPointIndex) : roundHalfAway(m->dataIndex);
        if (n >= 1)
            index = clampTo(index, 0.0, double(n - 1));
        const bool changed = std::fabs(index - m->dataIndex) > 1e-6;
        // A fitted marker already on a whole index does not move, yet it loses its fit, so it is
        // still refreshed and listed in visual though not in moved.
        if (!changed && !fitted)
            continue;
        clearFit(*m);
        m->dataIndex = index;
        if (data)
            refreshMarkerCache(*m, data);
        if (changed)
            moved.insert(markerKey(k.curveId, k.localId), index);
        visual.insert(markerKey(k.curveId, k.localId), index);
    }
    if (!moved.isEmpty())
        emit indicesChanged(moved);
    if (!visual.isEmpty()) {
        emit visualIndicesRefreshRequested(visual);
        QVector<MarkerTypes::Key> keys;
        for (auto it = visual.cbegin(); it != visual.cend(); ++it) {
            const MarkerTypes::Key k = splitMarkerKey(it.key());
            appendUnique(keys, readoutKeysFor(k.curveId, k.localId));
        }
        // QHash has no defined iteration order; sorting gives the receivers a stable sequence.
        std::sort(keys.begin(), keys.end());
        emit readoutsChanged(keys);
    }
}

void MarkerDataSync::onTraceDisplayFormatChanged(int traceId, int /*prevFormat*/, int newFormat)
{
    QVector<MarkerTypes::Key> keys;
    const TraceSamples *data = dataOf(traceId);
    for (int id : m_core->listByCurve(traceId)) {
        Marker *m = m_core->get(traceId, id);
        if (m->traceDisplayFormat != newFormat) {
            clearFit(*m);
            // clearFit() returns early for a plain marker, so the display value of the old format
            // has to be invalidated here.
            m->displayValid = false;
        }
        m->traceDisplayFormat = newFormat;
        refreshMarkerCache(*m, data);
        keys.append({traceId, id});
    }
    if (!keys.isEmpty())
        emit readoutsChanged(keys);
}

// Changes one marker's format, whereas onTraceDisplayFormatChanged() switches all markers of a
// trace. Both discard the old fit and display value before refreshing.
bool MarkerDataSync::setTraceDisplayFormat(int curveId, int localId, int format)
{
    Marker *m = m_core->get(curveId, localId);
    if (!m)
        return false;
    if (m->traceDisplayFormat != format) {
        clearFit(*m);
        m->displayValid = false;
    }
    m->traceDisplayFormat = format;
    refreshMarkerCache(*m, dataOf(curveId));
    emitReadoutsFor(curveId, localId);
    return true;
}

// Options affect only the text, so no cached value is renewed. For an unknown marker the key list
// is empty and no signal goes out.
void MarkerDataSync::setDisplayOptions(int curveId, int localId, const MarkerFormat::DisplayOptions &opts)
{
    if (Marker *m = m_core->get(curveId, localId))
        m->displayOptions = opts;
    emitReadoutsFor(curveId, localId);
}

// Renews the cache without emitting anything; reporting the change is left to the caller.
bool MarkerDataSync::refreshMarker(int curveId, int localId)
{
    Marker *m = m_core->get(curveId, localId);
    return m ? refreshMarkerCache(*m, dataOf(curveId)) : false;
}

// ---- readouts --------------------------------------------------------------------------------

QString MarkerDataSync::markerName(int localId, MarkerTypeEnums::Type type)
{
    if (localId == 1)
        return QStringLiteral("Ref");
    return QStringLiteral("M%1%2")
        .arg(localId - 1)
        .arg(type == MarkerTypeEnums::Delta ? QLatin1Char('D') : QLatin1Char('R'));
}

// Tries the rendered value, then the provider's value at the index. The last displayed value comes
// last, and only if cachedSample() confirms that the data still lie on the same grid.
bool MarkerDataSync::scalarValue(const Marker &m, const TraceSamples *data, double &value) const
{
    if (m.renderedValid) {
        value = m.renderedValue;
        return true;
    }
    const ITraceDataProvider *p = provider();
    double y = 0.0;
    if (p && p->valueAt(m.curveId, m.dataIndex, &y) && std::isfinite(y)) {
        value = y;
        return true;
    }
    double k = 0.0, r = 0.0, i = 0.0;
    if (m.displayValid && cachedSample(m, data, k, r, i)) {
        value = m.displayValue;
        return true;
    }
    return false;
}

// What one readout reads from: the marker, its reference when it is a delta, the trace data and
// the format its value is given in.
struct MarkerDataSync::ReadoutInputs
{
    // Filled by readout() for a single call; the pointers are borrowed and must not be kept. ref
    // is non-null exactly for a delta that passed the reference checks.
    int curveId = -1;
    const Marker *marker = nullptr;
    const Marker *ref = nullptr;
    const ITraceDataProvider *provider = nullptr;
    const TraceSamples *data = nullptr;
    // May differ from the marker's own traceDisplayFormat, since readout() can replace it with dB.
    int scalarFormat = 0;
    bool scalar = false;
};

namespace {

// Takes the readout by value and changes only the result fields, so the name and the delta flag
// set earlier still reach the display.
MarkerDataSync::Readout failedReadout(MarkerDataSync::Readout out, const QString &text)
{
    out.valid = false;
    out.message = text;
    out.valueText = QStringLiteral("--");
    return out;
}

// For a delta the caller passes the finished difference; isDelta only tells the formatter how to
// write it.
MarkerDataSync::Readout finishedReadout(MarkerDataSync::Readout out, const Marker &m, int format,
                                        double value)
{
    out.valueText = MarkerFormat::formatDisplayValue(m.displayOptions, format, value, out.isDelta);
    out.valid = true;
    out.message.clear();
    return out;
}

// The point a marker shows on the drawn curve, as drawn or as last displayed.
bool drawnPoint(const Marker &mk, double &k, double &v)
{
    // The rendered point decides alone when its flag is set: if it is not finite the result is
    // false, without a fallback to the displayed point.
    if (mk.renderedValid) {
        k = mk.renderedKey;
        v = mk.renderedValue;
    } else if (mk.displayValid) {
        k = mk.displayKey;
        v = mk.displayValue;
    } else {
        return false;
    }
    return std::isfinite(k) && std::isfinite(v);
}

bool displayedPointValid(const Marker &mk)
{
    return mk.displayValid && std::isfinite(mk.displayKey) && std::isfinite(mk.displayValue);
}

} // namespace

// Checks the marker and its reference first, then picks one of three ways to read the value. A
// time-domain format goes straight to the transformed values, a scalar one tries the drawn curve,
// and everything else, including a scalar without a drawn point, is read from the samples.
MarkerDataSync::Readout MarkerDataSync::readout(int curveId, int localId) const
{
    Readout out;
    const Marker *m = m_core->get(curveId, localId);
    if (!m)
        return out;
    out.isDelta = m->type == MarkerTypeEnums::Delta;
    out.name = markerName(localId, m->type);
    if (!m->active)
        return failedReadout(out, QStringLiteral("Marker inactive"));
    // A negative index marks a marker that has not been placed on data.
    if (m->dataIndex < 0.0)
        return failedReadout(out, QStringLiteral("Marker data unavailable"));

    ReadoutInputs in;
    in.curveId = curveId;
    in.marker = m;
    in.provider = provider();
    in.scalarFormat = m->traceDisplayFormat;
    // A reflection-only scalar (SWR, return loss) means nothing on a transmission: it reads as dB.
    if (TraceFormats::isReflectionOnly(in.scalarFormat) && MarkerFormat::isScalarFormat(in.scalarFormat) &&
        in.provider && !in.provider->isReflection(curveId))
        in.scalarFormat = TraceManager::FormatMagnitudeDb;
    in.scalar = in.provider && MarkerFormat::isScalarFormat(in.scalarFormat);
    if (out.isDelta) {
        // A delta is measured against marker 1 only, so marker 1 cannot itself be a delta.
        if (localId == 1 || m->anchorLocalId != 1)
            return failedReadout(out, QStringLiteral("Invalid reference"));
        in.ref = m_core->get(curveId, 1);
        if (!in.ref || !in.ref->active || in.ref->type != MarkerTypeEnums::Reference ||
            in.ref->dataIndex < 0.0)
            return failedReadout(out, QStringLiteral("Reference unavailable"));
    }
    in.data = in.provider ? in.provider->traceData(curveId) : nullptr;

    if (MarkerFormat::isTdrFormat(in.scalarFormat))
        return tdrReadout(in, out);
    if (in.scalar && drawnReadout(in, &out))
        return out;
    return sampleReadout(in, out);
}

// A time-domain marker reads the transformed values at its index, its stimulus interpolated
// between the neighbouring keys.
MarkerDataSync::Readout MarkerDataSync::tdrReadout(const ReadoutInputs &in, Readout out) const
{
    const Marker &m = *in.marker;
    const ITraceDataProvider *p = in.provider;
    double y = 0.0, yRef = 0.0;
    if (!p || !p->valueAt(in.curveId, m.dataIndex, &y) || !std::isfinite(y))
        return failedReadout(out, QStringLiteral("Marker data unavailable"));
    if (in.ref && (!p->valueAt(in.curveId, in.ref->dataIndex, &yRef) || !std::isfinite(yRef)))
        return failedReadout(out, QStringLiteral("Reference unavailable"));
    if (!in.data || in.data->x.isEmpty())
        return failedReadout(out, QStringLiteral("Marker data unavailable"));
    const QVector<double> &keys = in.data->x;
    const int last = keys.size() - 1;
    // Index 3.25 gives the key of point 3 plus a quarter of the gap to point 4. At the last point
    // both ends coincide and the key is that of the end.
    const auto stimulus = [&](double d) {
        const int i = clampTo(int(std::floor(d)), 0, last);
        const int j = std::min(i + 1, last);
        return keys[i] + (keys[j] - keys[i]) * (d - i);
    };
    out.key = stimulus(m.dataIndex);
    out.deltaKey = in.ref ? out.key - stimulus(in.ref->dataIndex) : out.key;
    return finishedReadout(out, m, in.scalarFormat, in.ref ? y - yRef : y);
}

// A scalar marker reads the point it shows on the drawn curve: a fitted peak or a marker set by
// stimulus first, then the drawn point, then the last displayed one. False when neither marker
// of a delta has such a point.
bool MarkerDataSync::drawnReadout(const ReadoutInputs &in, Readout *out) const
{
    const Marker &m = *in.marker;
    const Marker *ref = in.ref;
    // It is enough that one marker of the pair is fitted. This branch lets each marker supply its
    // own best point, rendered or displayed, while the two branches after it require the same kind
    // of point from both.
    const bool fitted =
        m.hasPeakFit() || m.keyPositioned || (ref && (ref->hasPeakFit() || ref->keyPositioned));
    if (fitted) {
        double pk = 0.0, pv = 0.0;
        if (drawnPoint(m, pk, pv)) {
            if (!ref) {
                out->key = out->deltaKey = pk;
                *out = finishedReadout(*out, m, in.scalarFormat, pv);
                return true;
            }
            double qk = 0.0, qv = 0.0;
            if (drawnPoint(*ref, qk, qv)) {
                out->key = pk;
                out->deltaKey = pk - qk;
                *out = finishedReadout(*out, m, in.scalarFormat, pv - qv);
                return true;
            }
        }
    }
    // Both points have to come from the rendering, so that the difference is not taken between a
    // drawn and a merely displayed value.
    if (m.renderedValid && (!ref || ref->renderedValid)) {
        out->key = out->deltaKey = m.renderedKey;
        if (!ref) {
            *out = finishedReadout(*out, m, in.scalarFormat, m.renderedValue);
            return true;
        }
        out->deltaKey = m.renderedKey - ref->renderedKey;
        *out = finishedReadout(*out, m, in.scalarFormat, m.renderedValue - ref->renderedValue);
        return true;
    }
    if (displayedPointValid(m) && (!ref || displayedPointValid(*ref))) {
        out->key = out->deltaKey = m.displayKey;
        if (!ref) {
            *out = finishedReadout(*out, m, in.scalarFormat, m.displayValue);
            return true;
        }
        out->deltaKey = m.displayKey - ref->displayKey;
        *out = finishedReadout(*out, m, in.scalarFormat, m.displayValue - ref->displayValue);
        return true;
    }
    return false;
}

// The readout from the trace's samples at the marker's index (or the sample the marker kept).
MarkerDataSync::Readout MarkerDataSync::sampleReadout(const ReadoutInputs &in, Readout out) const
{
    const Marker &m = *in.marker;
    const Marker *ref = in.ref;
    const MarkerFormat::DisplayOptions &opts = m.displayOptions;
    double sk = 0.0, sr = 0.0, si = 0.0;
    // The kept sample helps when the keys still match but the real or imaginary part at the index
    // is not finite.
    if (!sampleAtIndex(in.data, m.dataIndex, sk, sr, si) && !cachedSample(m, in.data, sk, sr, si))
        return failedReadout(out, QStringLiteral("Marker data unavailable"));
    // The drawn key takes precedence so that the stimulus agrees with the point on screen. The
    // complex values further down still come from the samples.
    const double stimulus = m.renderedValid ? m.renderedKey : sk;
    out.key = out.deltaKey = stimulus;

    if (!ref) {
        if (in.scalar) {
            double value = 0.0;
            if (!scalarValue(m, in.data, value))
                return failedReadout(out, QStringLiteral("Display data unavailable"));
            return finishedReadout(out, m, in.scalarFormat, value);
        }
        out.valid = true;
        out.valueText = MarkerFormat::formatComplexValue(opts, m.traceDisplayFormat, sr, si, sk);
        return out;
    }

    double rk = 0.0, rr = 0.0, ri = 0.0;
    if (!sampleAtIndex(in.data, ref->dataIndex, rk, rr, ri) && !cachedSample(*ref, in.data, rk, rr, ri))
        return failedReadout(out, QStringLiteral("Reference unavailable"));
    // Each marker uses its own rendered key if it has one, so the two keys can come from different
    // sources.
    out.deltaKey = stimulus - (ref->renderedValid ? ref->renderedKey : rk);
    if (in.scalar) {
        double value = 0.0, refValue = 0.0;
        if (!scalarValue(m, in.data, value) || !scalarValue(*ref, in.data, refValue))
            return failedReadout(out, QStringLiteral("Display data unavailable"));
        return finishedReadout(out, m, in.scalarFormat, value - refValue);
    }
    const QString s = MarkerFormat::formatComplexDelta(opts, m.traceDisplayFormat, sr, si, rr, ri);
    // The formatter reports failure through this text rather than a flag; without the comparison
    // the message would pass as a valid value.
    if (s == QLatin1String("Invalid delta marker"))
        return failedReadout(out, s);
    out.valueText = s;
    out.valid = true;
    return out;
}

// Gives a caller one string to show: the value, or the reason why there is none.
QString MarkerDataSync::readableText(int curveId, int localId) const
{
    const Readout r = readout(curveId, localId);
    return r.valid ? r.valueText : r.message;
}
