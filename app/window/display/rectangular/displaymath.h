#ifndef LUMETRA_DISPLAY_DISPLAYMATH_H
#define LUMETRA_DISPLAY_DISPLAYMATH_H

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVector>
#include <qnumeric.h>

// Window-free rules of the rectangular display: replot intervals, number texts, sweep tracking
// and the small geometry of hit tests. The display wires them; tests call them directly.
namespace DisplayMath {

// Inputs of one throttle decision.
struct ThrottleInput
{
    int viewportWidth = 0;
    int viewportHeight = 0;
    double devicePixelRatio = 1.0;
    double averageReplotMs = 0.0;
    bool renderThrottled = false;
};

// Minimum interval between two replots in ms (0: no minimum).
int replotIntervalMs(const ThrottleInput &in);

// What the throttle does with a request: replot now, or wait this many ms.
struct ThrottleDecision
{
    bool replotNow = true;
    int delayMs = 0;
};
// elapsedMs < 0: no replot has happened yet.
ThrottleDecision throttleDecision(int intervalMs, qint64 elapsedMs);

// Fixed notation, trailing zeros and point dropped, "-0" written "0".
QString formatAxisNumber(double value, int decimals);
// Decimals of the value-axis labels for a division step.
int valueAxisDecimals(double step);

QString formatSweepSpeed(double hzPerSecond);
// "1.500000 GHz" style text of the utils library trimmed to "1.5 GHz".
QString trimFrequencyText(const QString &text);
QString formatFrequencyTickLabel(double hz);

// Reference level text and unit of a display format.
QString referenceUnitForFormat(int format);
QString referenceValueText(int format, double level, double scalePerDivision);

// Sweep position of the latest received point.
struct SweepTracker
{
    int direction = 0; // 0 unknown, 1 forward, 2 reverse
    int lastIndex = -1;
    int position = -1;
};
struct SweepProgress
{
    int position = -1;
    bool restarted = false;
};
SweepProgress trackSweepProgress(int index, int pointCount, SweepTracker &tracker);

// Fraction of key between key0 and key1, on logarithms when logarithmic.
double keyFraction(bool logarithmic, double key, double key0, double key1);

// How far each marker label must move away from its marker so that no two labels overprint:
// boxes are the labels at their own places; they are taken by their left edge (then top), and a
// box that meets one already placed moves on (up where `up`, else down) until it is clear.
// The shifts are 0 or more, in pixels.
QVector<double> stackLabelShifts(const QVector<QRectF> &boxes, const QVector<bool> &up, double gap = 1.0);

double squaredDistanceToSegment(double px, double py, double x0, double y0, double x1, double y1);

// The same key in the sense of the limit test and value lookups.
bool sameKey(double a, double b);

// Index of the last key not above value, clamped to the vector; -1 for none.
int indexAtOrBefore(const QVector<double> &keys, double value);

// The places of an overlay box inside a plotting area, its size bounded so that it keeps 6 px
// clear of the top, bottom and left edges and rightMargin px of the right one: 6 px
// inside the top-left, bottom-left and bottom-right corners (rightMargin px from the right edge),
// the middle of the left and right sides, the top-right corner, the middle of the top and bottom
// edges, then a quarter and three quarters along the top and bottom edges. None for an empty area
// or size.
QVector<QRect> overlaySpots(const QRect &area, const QSize &size, int rightMargin);

// Whether the placement looks at point index of a trace of count points: a long trace is thinned
// to about 600 (every (count / 600)-th point), its last point always taken.
bool overlaySamplesPoint(int index, int count);

// What an overlay box must keep clear of, strongest first: another box (1e12), the extreme point
// of a trace (1e10: its peak, or the bottom of the dip of a reflection), each marker glyph and each
// marker label where it sits beside its glyph (1e8 each), each point of a trace's passband (1e4),
// then the rest of the traces (3 a point, 1 a line piece: never as much as a passband point).
void addOverlayAvoidance(const QVector<QRect> &spots, const QRect &avoid, QVector<double> &score);

// How much of a drawn trace each spot of an overlay box would hide, added to score (one entry per
// spot): 3 for a point inside the spot grown by inflation px, 1 for a line piece whose bounding
// box meets it. The path is the trace's points in pixels; a non-finite point breaks the line.
void addOverlayCoverage(const QVector<QPointF> &path, const QVector<QRect> &spots, int inflation,
                        QVector<double> &score);

// Glyph and label outlines in pixels (empty ones are not drawn); the extreme point grown by
// inflation px; each passband point inside a spot grown by inflation px.
void addOverlayGlyphs(const QVector<QRect> &spots, const QVector<QRect> &glyphs, QVector<double> &score);
void addOverlayPeak(const QVector<QRect> &spots, const QPointF &peak, int inflation, QVector<double> &score);
void addOverlayPassband(const QVector<QRect> &spots, const QVector<QPointF> &passband, int inflation,
                        QVector<double> &score);

// The extreme point of a trace's pixel path: its highest point, or for a dip its lowest (NaN for
// none). The first of equal points wins.
QPointF overlayExtreme(const QVector<QPointF> &path, bool dip);
// The passband of a trace: the points of its pixel path no further than depth px from the extreme
// point's height, on the extreme's side.
QVector<QPointF> overlayPassband(const QVector<QPointF> &path, const QPointF &extreme, bool dip,
                                 double depth);

// One drawn trace as the placement sees it.
struct OverlayTrace
{
    QVector<QPointF> path;
    QVector<QPointF> passband;
    QPointF extreme{qQNaN(), qQNaN()};
};

// Everything a box placed inside a plot keeps clear of.
struct OverlayScene
{
    QRect avoid;
    QVector<QRect> glyphs;
    QVector<QRect> labels;
    QVector<OverlayTrace> traces;
};

// The score of each spot: the sum of the weights above (lower is better).
QVector<double> scoreOverlaySpots(const QVector<QRect> &spots, const OverlayScene &scene, int inflation);

// The spot an overlay box takes, with its kept state. Forced, the least covered one (preferred
// on a tie). Otherwise the box leaves its current spot only for one better by switchMargin (half
// of it where every other spot than the preferred one scores 5 or more) in requiredFrames calls
// in a row, and not while the hold lasts; a move holds it for holdMs from now.
int settleOverlaySpot(const QVector<double> &score, int preferred, int &current, int &pending,
                      int &pendingCount, int requiredFrames, int switchMargin, qint64 &holdUntilMs,
                      int holdMs, bool forced, qint64 now);

// Rotates a palette left so that element (index mod size) comes first.
template <typename T> QVector<T> rotatedPalette(const QVector<T> &colors, int index)
{
    if (colors.isEmpty() || index <= 0)
        return colors;
    const int shift = index % colors.size();
    QVector<T> out;
    out.reserve(colors.size());
    for (int i = 0; i < colors.size(); ++i)
        out.append(colors.at((i + shift) % colors.size()));
    return out;
}

} // namespace DisplayMath

#endif
