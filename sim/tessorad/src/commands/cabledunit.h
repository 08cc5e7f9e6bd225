#ifndef TESSORAD_COMMANDS_CABLEDUNIT_H
#define TESSORAD_COMMANDS_CABLEDUNIT_H

#include "ecalphysics.h"
#include "model/sparameters.h"

#include <QByteArray>
#include <QString>

class Instrument;

// The simulated OrvaCAL unit cabled to the analyser's ports (knob "ecal.state", its port mapping
// "ecal.vna1" and "ecal.vna2", a drifted standard "ecal.defect.state" and "ecal.defect.db"), as
// its state file says it is switched now.
//
// One rule for what the ports see, in sweeps and in calibration measurements alike: an analyser
// port whose unit port the unit has switched (any state but NONE, by an electronic calibration or
// by the Z38 test) is terminated by the unit's standard, and the two ports reach each other only
// through the unit's THROUGH; a port whose unit port is at rest (NONE) sees what it sees with no
// unit cabled: in a sweep whatever the "dut" knobs connect, in a calibration measurement the
// standard the step names. "SET dut ECAL" puts the whole unit at the ports, at rest too.
class CabledUnitView
{
public:
    // False when no unit is cabled or its state file cannot be read.
    static bool read(const Instrument &instrument, CabledUnitView *view);

    // The unit port on that analyser port (1 or 2) is switched to a standard.
    bool switched(int analyserPort) const;
    bool anySwitched() const { return switched(1) || switched(2); }
    // What the unit alone presents to the ports, at rest included, port 1 first.
    SMatrix response(double frequencyHz) const;
    // `elsewhere` (what the ports see without the unit) with the unit's switched ports over it.
    SMatrix over(const SMatrix &elsewhere, double frequencyHz) const;
    // Equal for two views the ports see alike; empty while no port is switched.
    QByteArray key() const;
    // The drifted standard shows in sweeps only: a calibration measures it as characterised.
    void forgetDrift() { m_defect.clear(); }

private:
    QString portState(int analyserPort) const;

    OrvaCalPhysics::UnitState m_state;
    int m_unitOnPort1 = 1;
    int m_unitOnPort2 = 2;
    QString m_defect;
    double m_defectDb = 0.0;
};

#endif
