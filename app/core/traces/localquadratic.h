#ifndef LUMETRA_MARKERS_LOCALQUADRATIC_H
#define LUMETRA_MARKERS_LOCALQUADRATIC_H

// y(x) = (a * u + b) * u + c with u = (x - center) / scale: the parabola through three
// neighbouring points, normalised so that the fit stays well conditioned at GHz stimuli.
struct LocalQuadratic
{
    double center = 0.0;
    double scale = 0.0;
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
};

// False unless all six inputs are finite, x is strictly increasing and a, b come out finite.
bool fitLocalQuadratic(LocalQuadratic &out, const double x[3], const double y[3]);
// The fitted parabola at `at`, which must lie within x[0] .. x[2]; false when anything is unusable.
bool interpolateQuadratic3(const double x[3], const double y[3], double at, double *value);

#endif
