/*
 * Holds the calculations behind a rectangular plot: replot pacing, axis and readout texts, sweep
 * progress, label stacking, hit distances and the placing of an overlay box. Apart from the
 * translated speed text, results come from the arguments; what must last between calls, such as
 * the sweep tracker and the settling counters, belongs to the caller and is updated by reference.
 * For the overlay, overlaySpots lists candidate places, scoreOverlaySpots rates them against the
 * scene, and settleOverlaySpot picks an index with hysteresis. Scores and spots are matched by
 * index, so their order must stay the same between these steps.
 */
#include "display/rectangular/displaymath.h"

#include "traces/traceformatinfo.h"
#include "traces/tracemanager.h"

#include <QCoreApplication>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utils/numberformat.h>

namespace DisplayMath {

// The larger of a size-based and a cost-based interval wins, capped at 100 ms. The area is in
// device pixels: 1920 x 1080 gives 1 ms at ratio 1 but 33 ms at ratio 2.
int replotIntervalMs(const ThrottleInput &in)
{
    const double r = std::max(in.devicePixelRatio, 1.0);
    const double area = double(in.viewportWidth) * double(in.viewportHeight) * r * r;
    const double t = in.averageReplotMs;
    // This branch returns before the 100 ms cap: an average of 60 ms gives 240 ms, and 200 ms is
    // the least.
    if (in.renderThrottled) {
        if (t > 0.0)
            return std::max(200, int(std::ceil(4.0 * t)));
        return 200;
    }
    int sizeInterval = 0;
    if (area >= 5000000.0)
        sizeInterval = 33;
    else if (area >= 2500000.0)
        sizeInterval = 25;
    else if (area >= 1250000.0)
        sizeInterval = 1;
    // Dividing by 0.7 leaves drawing about 70 % of the time: a 10 ms replot is spaced 15 ms apart.
    // Cheaper replots add no interval of their own.
    const int costInterval = t >= 10.0 ? int(std::ceil(t / 0.7)) : 0;
    return qBound(0, std::max(sizeInterval, costInterval), 100);
}

// Without an interval, with a negative elapsed time or once the interval has passed, the decision
// keeps its default values. Otherwise the delay is the remainder: 20 ms into a 33 ms interval
// leaves 13 ms.
ThrottleDecision throttleDecision(int intervalMs, qint64 elapsedMs)
{
    ThrottleDecision d;
    if (intervalMs <= 0 || elapsedMs < 0 || elapsedMs >= intervalMs)
        return d;
    d.replotNow = false;
    d.delayMs = std::max(int(intervalMs - elapsedMs), 1);
    return d;
}

QString formatAxisNumber(double value, int decimals)
{
    QString text = Utils::trimTrailingZeros(QString::number(value, 'f', std::max(decimals, 0)));
    // A small negative value can round to minus zero, as -0.3 does with no decimals.
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

// Gives one decimal more than the step's leading digit needs: 0.02 yields ceil(1.7) + 1 = 3. The
// step must be positive, since the logarithm has no finite value at zero.
int valueAxisDecimals(double step)
{
    if (step >= 1.0)
        return 1;
    return qBound(1, int(std::ceil(-std::log10(step))) + 1, 9);
}

QString formatSweepSpeed(double speed)
{
    if (!std::isfinite(speed) || speed <= 0.0)
        return QCoreApplication::translate("RectangularDisplay", "Speed: --");
    QString unit = QStringLiteral("Hz/s");
    double v = speed;
    if (speed >= 1e12) {
        v = speed / 1e12;
        unit = QStringLiteral("THz/s");
    } else if (speed >= 1e9) {
        v = speed / 1e9;
        unit = QStringLiteral("GHz/s");
    } else if (speed >= 1e6) {
        v = speed / 1e6;
        unit = QStringLiteral("MHz/s");
    } else if (speed >= 1000.0) {
        v = speed / 1000.0;
        unit = QStringLiteral("kHz/s");
    }
    return QCoreApplication::translate("RectangularDisplay", "Speed: %1%2")
        .arg(QString::number(v, 'f', 3), unit);
}

// Only the leading run of digits, points and signs is trimmed; the rest, normally the unit, is put
// back untouched.
QString trimFrequencyText(const QString &text)
{
    int split = 0;
    while (split < text.size()) {
        const QChar c = text.at(split);
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('+')))
            break;
        ++split;
    }
    return Utils::trimTrailingZeros(text.left(split)) + text.mid(split);
}

QString formatFrequencyTickLabel(double hz)
{
    return trimFrequencyText(Utils::normalizeFrequency(hz, 6));
}

QString referenceUnitForFormat(int format)
{
    const TraceFormats::Unit unit = TraceFormats::unitOf(format);
    const QString text = TraceFormats::unitText(unit);
    // The degree sign sits on its number; the other units stand apart.
    if (text.isEmpty() || unit == TraceFormats::Unit::Degree)
        return text;
    return QStringLiteral(" ") + text;
}

QString referenceValueText(int format, double level, double scale)
{
    if (TraceManager::isDecibelFormat(format)) {
        int decimals = 2;
        if (std::isfinite(scale) && scale > 0.0) {
            // The decimals follow the scale so that a finely scaled trace shows a matching
            // reference level: a scale of 0.02 gives 3, while 10 gives 0 and is raised to the
            // minimum of 2.
            const int d = int(std::ceil(-std::log10(scale))) + 1;
            decimals = d <= 2 ? 2 : (d >= 9 ? 9 : d);
        }
        QString text = Utils::trimTrailingZeros(QString::number(level, 'f', decimals));
        if (text == QLatin1String("-0"))
            text = QStringLiteral("0");
        return text;
    }
    const double a = std::abs(level);
    if (a <= 1e-12)
        return QStringLiteral("0");
    // Very large and very small levels get four significant digits instead of fixed decimals, so
    // 123.456 reads 123.5 and a small level does not shrink to zeros.
    if (a >= 100.0 || a < 0.01)
        return QString::number(level, 'g', 4);
    if (a >= 1.0)
        return QString::number(level, 'f', 2);
    return QString::number(level, 'f', 3);
}

// Turns a raw point index into progress through the current sweep, whichever way it runs. In the
// tracker, direction 0 means not yet known, 1 rising and 2 falling; falling sweeps count from the
// far end as n - cur - 1. An invalid index or count leaves the tracker untouched, and a negative
// lastIndex marks the first call, which reports position 0.
SweepProgress trackSweepProgress(int index, int n, SweepTracker &t)
{
    SweepProgress result;
    if (n <= 0 || index < 0)
        return result;
    const int cur = std::min(index, n - 1);
    if (t.lastIndex < 0) {
        t.position = 0;
        t.lastIndex = cur;
        result.position = 0;
        return result;
    }
    // With n = 101 these are 1, 50 and 25 points: the jitter tolerated, the jump that means a wrap
    // to the start, and the zone near an end where a reversal is believed.
    const int tol = std::max(n / 100, 1);
    const int half = std::max(n / 2, 1);
    const int quarter = std::max(n / 4, 1);
    const int delta = cur - t.lastIndex;
    bool restarted = false;
    int pos = cur;
    if (t.direction == 0) {
        if (std::abs(delta) <= tol) {
            pos = cur;
        } else {
            // The first clear move fixes the direction. With n = 101, going from 90 to 60 means
            // falling at position 40, reported as a restart because the positions so far were
            // counted from the other end.
            t.direction = delta > 0 ? 1 : 2;
            restarted = delta < 0;
            pos = delta > 0 ? cur : n - cur - 1;
        }
    } else if (t.direction == 1) {
        // A long jump back is a new sweep in the same direction: with n = 101, 95 to 5 restarts at
        // 5.
        if (delta < -half) {
            restarted = true;
            pos = cur;
        } else if (delta >= -tol) {
            // A shorter step back counts as a turn only if the last index was near the top: with n
            // = 101, 100 to 90 turns the sweep round at position 10, while 50 to 40 is handled as
            // a late or stray index.
            pos = cur;
        } else if (t.lastIndex >= n - quarter - 1) {
            t.direction = 2;
            restarted = true;
            pos = n - cur - 1;
        } else {
            pos = cur;
        }
    } else {
        // The falling case mirrors the rising one: a long jump up wraps, and a shorter one turns
        // the sweep round only near the bottom.
        if (delta > half) {
            restarted = true;
            pos = n - cur - 1;
        } else if (delta <= tol) {
            pos = n - cur - 1;
        } else if (t.lastIndex <= quarter) {
            t.direction = 1;
            restarted = true;
            pos = cur;
        } else {
            pos = n - cur - 1;
        }
    }
    // Within one sweep the position never moves back; only a restart may lower it.
    if (!restarted)
        pos = std::max(pos, t.position);
    t.position = pos;
    t.lastIndex = cur;
    result.position = pos;
    result.restarted = restarted;
    return result;
}

// On a logarithmic axis the fraction is taken between logarithms, so 100 lies at 0.5 between 10
// and 1000, and a key that is not positive gives NaN. Keys outside the range give fractions below
// 0 or above 1.
double keyFraction(bool logarithmic, double key, double key0, double key1)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto f = [logarithmic, nan](double v) { return logarithmic ? (v > 0.0 ? std::log(v) : nan) : v; };
    const double a = f(key0);
    const double b = f(key1);
    if (a == b)
        return 0.0;
    return (f(key) - a) / (b - a);
}

// Places the boxes from left to right and moves each one vertically until it meets no box already
// placed. The result is the distance moved, without sign; the direction comes from `up`, where a
// missing entry means up. Two equal boxes 10 high with a gap of 2 give shifts of 0 and 12.
QVector<double> stackLabelShifts(const QVector<QRectF> &boxes, const QVector<bool> &up, double gap)
{
    const int n = boxes.size();
    QVector<double> shifts(n, 0.0);
    QVector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    // The order does not depend on hash or insertion order, so labels never trade places by chance.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (boxes[a].left() != boxes[b].left())
            return boxes[a].left() < boxes[b].left();
        return boxes[a].top() < boxes[b].top();
    });
    QVector<QRectF> placed;
    for (int i : qAsConst(order)) {
        const bool goUp = i < up.size() ? up[i] : true;
        QRectF box = boxes[i];
        // An empty box keeps shift 0 and never pushes another one away.
        if (box.isEmpty()) {
            placed.push_back(box);
            continue;
        }
        // Each move clears at least one placed box, so n moves always suffice.
        for (int guard = 0; guard <= placed.size(); ++guard) {
            // The pointer into `placed` stays valid because the list grows only after this loop.
            const QRectF *hit = nullptr;
            for (const QRectF &p : qAsConst(placed))
                if (!p.isEmpty() && p.intersects(box)) {
                    hit = &p;
                    break;
                }
            if (!hit)
                break;
            const double move = goUp ? box.bottom() - hit->top() + gap : hit->bottom() - box.top() + gap;
            box.translate(0.0, goUp ? -move : move);
        }
        shifts[i] = std::fabs(box.top() - boxes[i].top());
        placed.push_back(box);
    }
    return shifts;
}

// Projects the point onto the line and clamps t to 0..1, so beyond an end the distance is to that
// end point. The result is squared and must be compared with a squared limit: (5, 3) against (0,
// 0)-(10, 0) gives 9.
double squaredDistanceToSegment(double px, double py, double x0, double y0, double x1, double y1)
{
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double len2 = dx * dx + dy * dy;
    // A segment this short has no usable direction and would divide by almost zero, so it is
    // treated as a point.
    if (len2 < 1e-12)
        return (px - x0) * (px - x0) + (py - y0) * (py - y0);
    const double t = qBound(0.0, ((px - x0) * dx + (py - y0) * dy) / len2, 1.0);
    const double cx = x0 + t * dx - px;
    const double cy = y0 + t * dy - py;
    return cx * cx + cy * cy;
}

bool sameKey(double a, double b)
{
    // Adding 1 keeps the relative test usable around zero, where 0 and 1e-15 would otherwise
    // differ. Near 1e9 it accepts a difference of about 0.001; NaN matches nothing.
    return std::abs((a + 1.0) - (b + 1.0)) * 1e12 <= std::min(std::abs(a + 1.0), std::abs(b + 1.0));
}

// Keys must ascend. With repeated keys the last one is returned, so 2 in {1, 2, 2, 5} gives 2. A
// value before the first key gives 0, not -1, which is kept for empty keys and non-finite values.
int indexAtOrBefore(const QVector<double> &keys, double value)
{
    if (keys.isEmpty() || !std::isfinite(value))
        return -1;
    const int i = int(std::upper_bound(keys.cbegin(), keys.cend(), value) - keys.cbegin());
    if (i == 0)
        return 0;
    if (i == keys.size())
        return keys.size() - 1;
    return i - 1;
}

// The position in the returned list identifies a place for the scoring and settling steps, and the
// earlier place wins a tie there, so reordering it changes the choice. An area with no room for
// the margins yields an empty list.
QVector<QRect> overlaySpots(const QRect &area, const QSize &sizeIn, int rightMargin)
{
    // 6 px clear of every edge (rightMargin of the right one), however large the box asks to be.
    const QSize size = sizeIn.boundedTo(QSize(area.width() - 6 - rightMargin, area.height() - 12));
    if (area.isEmpty() || size.isEmpty())
        return {};
    const int w = size.width();
    const int h = size.height();
    const int left = area.left() + 6;
    const int right = std::max(left, area.right() + 1 - rightMargin - w);
    const int top = area.top() + 6;
    // QRect::bottom() is top + height - 1, so subtracting 5 leaves 6 px: for y from 0 and height
    // 300, a 50 px box starts at 244 and ends 6 px short of the edge.
    const int bottom = std::max(top, area.bottom() - 5 - h);
    const int middle = qBound(top, area.center().y() - h / 2, std::max(top, bottom));
    const int centre = qBound(left, area.center().x() - w / 2, right);
    const int quarter = qBound(left, area.left() + area.width() / 4 - w / 2, right);
    const int threeQuarters = qBound(left, area.left() + area.width() * 3 / 4 - w / 2, right);
    return {
        QRect(left, top, w, h),          QRect(left, bottom, w, h),    QRect(right, bottom, w, h),
        QRect(left, middle, w, h),       QRect(right, middle, w, h),   QRect(right, top, w, h),
        QRect(centre, top, w, h),        QRect(centre, bottom, w, h),  QRect(quarter, top, w, h),
        QRect(threeQuarters, top, w, h), QRect(quarter, bottom, w, h), QRect(threeQuarters, bottom, w, h)};
}

bool overlaySamplesPoint(int index, int count)
{
    // Thins long traces to roughly 600 to 1200 points: 6000 points give every tenth. The last
    // point is kept so that the path reaches its end.
    return index % std::max(1, count / 600) == 0 || index == count - 1;
}

void addOverlayAvoidance(const QVector<QRect> &spots, const QRect &avoid, QVector<double> &score)
{
    if (avoid.isEmpty())
        return;
    for (int c = 0; c < std::min(spots.size(), score.size()); ++c)
        if (spots.at(c).intersects(avoid))
            score[c] += 1e12;
}

void addOverlayCoverage(const QVector<QPointF> &path, const QVector<QRect> &spots, int inflation,
                        QVector<double> &score)
{
    const int count = std::min(spots.size(), score.size());
    bool havePrev = false;
    QPointF prev;
    for (const QPointF &p : path) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) {
            // A non-finite point breaks the path, so no segment is scored across the gap.
            havePrev = false;
            continue;
        }
        for (int c = 0; c < count; ++c) {
            const QRectF inflated =
                QRectF(spots.at(c)).adjusted(-inflation, -inflation, inflation, inflation);
            if (inflated.contains(p))
                score[c] += 3;
            // The segment is judged by its bounding box, which catches a line passing over the
            // spot with both ends outside.
            if (havePrev && QRectF(prev, p).normalized().intersects(inflated))
                score[c] += 1;
        }
        prev = p;
        havePrev = true;
    }
}

void addOverlayGlyphs(const QVector<QRect> &spots, const QVector<QRect> &glyphs, QVector<double> &score)
{
    for (int c = 0; c < std::min(spots.size(), score.size()); ++c)
        for (const QRect &glyph : glyphs)
            if (!glyph.isEmpty() && spots.at(c).intersects(glyph))
                score[c] += 1e8;
}

void addOverlayPeak(const QVector<QRect> &spots, const QPointF &peak, int inflation, QVector<double> &score)
{
    if (!std::isfinite(peak.x()) || !std::isfinite(peak.y()))
        return;
    for (int c = 0; c < std::min(spots.size(), score.size()); ++c)
        if (QRectF(spots.at(c)).adjusted(-inflation, -inflation, inflation, inflation).contains(peak))
            score[c] += 1e10;
}

void addOverlayPassband(const QVector<QRect> &spots, const QVector<QPointF> &passband, int inflation,
                        QVector<double> &score)
{
    for (int c = 0; c < std::min(spots.size(), score.size()); ++c) {
        const QRectF grown = QRectF(spots.at(c)).adjusted(-inflation, -inflation, inflation, inflation);
        for (const QPointF &p : passband)
            if (grown.contains(p))
                score[c] += 1e4;
    }
}

QPointF overlayExtreme(const QVector<QPointF> &path, bool dip)
{
    // Starting from NaN lets the first finite point in. If there is none, the NaN result makes the
    // peak and passband steps do nothing.
    QPointF best(qQNaN(), qQNaN());
    for (const QPointF &p : path) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            continue;
        // Screen y grows downwards: the highest point has the least y.
        if (!std::isfinite(best.y()) || (dip ? p.y() > best.y() : p.y() < best.y()))
            best = p;
    }
    return best;
}

// Keeps each point within `depth` of the extreme, in the path's own y units, even if it is not
// next to it: for a peak at y = 40 and depth 30, points down to y = 70 count.
QVector<QPointF> overlayPassband(const QVector<QPointF> &path, const QPointF &extreme, bool dip, double depth)
{
    QVector<QPointF> band;
    if (!std::isfinite(extreme.y()))
        return band;
    for (const QPointF &p : path)
        if (std::isfinite(p.x()) && std::isfinite(p.y()) &&
            (dip ? extreme.y() - p.y() <= depth : p.y() - extreme.y() <= depth))
            band.push_back(p);
    return band;
}

QVector<double> scoreOverlaySpots(const QVector<QRect> &spots, const OverlayScene &scene, int inflation)
{
    QVector<double> score(spots.size(), 0.0);
    addOverlayAvoidance(spots, scene.avoid, score);
    addOverlayGlyphs(spots, scene.glyphs, score);
    addOverlayGlyphs(spots, scene.labels, score);
    for (const OverlayTrace &t : scene.traces) {
        addOverlayPeak(spots, t.extreme, inflation, score);
        addOverlayPassband(spots, t.passband, inflation, score);
        addOverlayCoverage(t.path, spots, inflation, score);
    }
    return score;
}

// Moves the box only when another place has been clearly better for requiredFrames calls in a row,
// so it does not flicker between places. The caller must keep current, pending, pendingCount and
// holdUntilMs between calls. No scores give -1 and leave them unchanged.
int settleOverlaySpot(const QVector<double> &score, int preferred, int &current, int &pending,
                      int &pendingCount, int requiredFrames, int switchMargin, qint64 &holdUntilMs,
                      int holdMs, bool forced, qint64 now)
{
    const int count = score.size();
    if (count == 0)
        return -1;
    const bool holdActive = holdMs >= 1 && holdUntilMs > now;
    const int home = qBound(0, preferred, count - 1);
    int best = home;
    for (int c = 0; c < count; ++c)
        if (score[c] < score[best])
            best = c;
    // Crowded everywhere: still the least covered place (the preferred one on a tie), never a
    // box over the traces just because no place is entirely free.
    bool crowded = true;
    for (int c = 0; c < count; ++c)
        if (c != home && score[c] < 5)
            crowded = false;
    // A forced call skips the margin, the frame count and any running hold, then starts a new
    // hold.
    if (forced) {
        current = best;
        pending = -1;
        pendingCount = 0;
        if (holdMs > 0)
            holdUntilMs = now + holdMs;
        return best;
    }
    const int cur = qBound(0, current, count - 1);
    bool wanted = false;
    if (best != cur)
        wanted = score[best] + (crowded ? switchMargin / 2.0 : double(switchMargin)) < score[cur];
    if (wanted && !holdActive) {
        if (pending == best) {
            ++pendingCount;
        } else {
            pending = best;
            pendingCount = 1;
        }
        if (pendingCount >= requiredFrames) {
            current = best;
            pending = -1;
            pendingCount = 0;
            if (holdMs > 0)
                holdUntilMs = now + holdMs;
        }
    } else {
        // A hold or a single call without a clear winner clears the count, so the required calls
        // must be consecutive and begin after the hold ends.
        pending = -1;
        pendingCount = 0;
    }
    current = qBound(0, current, count - 1);
    return current;
}

} // namespace DisplayMath
