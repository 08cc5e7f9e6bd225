#ifndef TESSORAD_MODEL_CAL_ERRORTERMSOLVER_H
#define TESSORAD_MODEL_CAL_ERRORTERMSOLVER_H

#include "model/errormodel.h"
#include "model/sparameters.h"

// The calibration maths at one frequency: error terms from raw readings of standards whose true
// response is known (or, for TRL, only partly known), and the corrections that undo them. Port
// indexes are 0 (port 1) and 1 (port 2), as in ErrorTerms.
namespace ErrorTermSolver {

struct OnePortTerms
{
    Complex directivity = 0.0;
    Complex sourceMatch = 0.0;
    Complex reflectionTracking = 1.0;
};

// Terms that change nothing: a correction with them hands raw data back.
ErrorTerms identityTerms();

// Directivity, source match and reflection tracking from three reflection standards of distinct
// known reflections (open, short, load in any order). False when the three are degenerate.
bool solveOnePort(const Complex measured[3], const Complex actual[3], OnePortTerms *terms);
Complex correctOnePort(const OnePortTerms &terms, Complex raw);
void setPortTerms(ErrorTerms *terms, int port, const OnePortTerms &portTerms);
OnePortTerms portTerms(const ErrorTerms &terms, int port);

// Load match and transmission tracking of the driving direction `port` from a through of known
// S-parameters, with that port's one-port terms and the isolation already in `terms`.
bool solveThroughDirection(ErrorTerms *terms, int port, const SMatrix &measured, const SMatrix &actual);

// Through normalisation: transmission tracking alone, every other term ideal.
bool solveThroughNormalization(ErrorTerms *terms, const SMatrix &measured, const SMatrix &actual);

// TRL: a through of known transmission (matched, `throughS21`, 1 for a flush through), a matched
// line of unknown length, and the same unknown reflect on both ports, of which only the rough
// value (`reflectEstimate`, +1 for an open, -1 for a short) is known. The eight-term result is
// returned as twelve terms with each load match equal to the other port's source match and no
// isolation. False where the line and the through are too alike in phase to tell apart.
bool solveTrl(const SMatrix &through, const SMatrix &line, Complex reflect1, Complex reflect2,
              Complex throughS21, Complex reflectEstimate, ErrorTerms *terms);
// The smallest usable line-to-through phase difference, as |sin| of it.
constexpr double TrlMinimumPhaseSine = 0.17;

// The raw ratios of a two-port measurement with the switch terms taken out: what the receivers
// would read if the idle port were terminated exactly as it looks while driving (the error
// adapters' own measurement, as TRL needs it). Leakage stays in.
SMatrix removeSwitchTerms(const SMatrix &raw, const SwitchTerms &switchTerms);
// Eight-term results (each load match the other port's source match, tracking of the adapters)
// turned into the twelve terms of raw ratios taken through a switch with these terms.
void addSwitchTerms(ErrorTerms *terms, const SwitchTerms &switchTerms);

// Full two-port correction with all twelve terms.
SMatrix correctFull(const ErrorTerms &terms, const SMatrix &raw);
// One-path two-port correction: the driving port's reflection and its transmission are
// corrected (the far port's reflection unknown, so its load match is left out); the other
// direction is handed back raw.
SMatrix correctOnePath(const ErrorTerms &terms, int port, const SMatrix &raw);

} // namespace ErrorTermSolver

#endif
