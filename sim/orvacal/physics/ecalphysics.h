#ifndef ORVACAL_PHYSICS_ECALPHYSICS_H
#define ORVACAL_PHYSICS_ECALPHYSICS_H

#include <QMap>
#include <QString>
#include <complex>

// The standards inside the simulated OrvaCAL unit. The unit characterises its FACTORY
// coefficients from these models, and the simulated measurement server measures the same models
// when the unit is cabled to its ports, so an electronic calibration corrects exactly (within the
// noise and the coefficient grid).
namespace OrvaCalPhysics {

using Complex = std::complex<double>;

// What a two-port analyser sees, port 1 first.
struct Response
{
    Complex s11;
    Complex s21;
    Complex s12;
    Complex s22;
};

// Port states as the unit names them: "OPEN", "SHORT", "LOAD", "NONE", "THROUGH <partner>".
struct UnitState
{
    QString serial;
    int portCount = 0;
    QMap<int, QString> ports;
};

// Reflection of one unit port switched to a one-port state (NONE and an unpartnered THROUGH
// look like a poor match).
Complex reflection(int unitPort, const QString &state, double frequencyHz);

// The through between two unit ports, seen from `fromPort` as analyser port 1.
Response through(int fromPort, int toPort, double frequencyHz);

// What the analyser measures with unit port `unitOnPort1` on its port 1 and `unitOnPort2` on its
// port 2 (0: that analyser port has an open cable end).
Response connected(const UnitState &state, int unitOnPort1, int unitOnPort2, double frequencyHz);

// The state file the unit rewrites whenever a port switches; the server reads it when it measures.
bool writeState(const QString &path, const UnitState &state);
bool readState(const QString &path, UnitState *state);

} // namespace OrvaCalPhysics

#endif
