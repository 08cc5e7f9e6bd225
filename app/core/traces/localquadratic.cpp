/*
 * Fits a parabola through three points in a centred, scaled coordinate and evaluates it between
 * the outer two.
 */
#include "traces/localquadratic.h"

#include <algorithm>
#include <cmath>

bool fitLocalQuadratic(LocalQuadratic &out, const double x[3], const double y[3])
{
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]))
            return false;
    }
    if (!(x[0] < x[1] && x[1] < x[2]))
        return false;
    // Scaling by the wider gap keeps |u| within 1: x = 1, 2, 4 gives h = 2, u0 = -0.5 and u2 = 1.
    const double h = std::max(x[2] - x[1], x[1] - x[0]);
    if (!std::isfinite(h) || !(h > 0.0))
        return false;
    const double u2 = (x[2] - x[1]) / h;
    const double u0 = (x[0] - x[1]) / h;
    // s equals a * u2 + b and the other side's slope equals a * u0 + b, so their difference over
    // u2 - u0 leaves a.
    const double s = (y[2] - y[1]) / u2;
    const double a = (s - (y[0] - y[1]) / u0) / (u2 - u0);
    const double b = s - a * u2;
    if (!std::isfinite(a) || !std::isfinite(b))
        return false;
    out = LocalQuadratic{x[1], h, a, b, y[1]};
    return true;
}

bool interpolateQuadratic3(const double x[3], const double y[3], double at, double *value)
{
    if (!std::isfinite(at) || !(at >= x[0] && at <= x[2]))
        return false;
    LocalQuadratic q;
    if (!fitLocalQuadratic(q, x, y))
        return false;
    const double u = (at - q.center) / q.scale;
    const double result = (q.a * u + q.b) * u + q.c;
    if (!std::isfinite(result))
        return false;
    if (value)
        *value = result;
    return true;
}
