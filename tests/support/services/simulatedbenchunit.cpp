/*
 * Plugs a simulated calibration unit into the bench: the server learns the unit's state file, and
 * port enumeration then reports that unit alone.
 */
#include "calibration/electroniccalibrationunit.h"
#include "simulatedbench.h"

#include <QDebug>

bool SimulatedBench::plugUnit(const QStringList &arguments, const QString &description)
{
    // An existing unit is kept, so its arguments no longer matter.
    if (!unit) {
        unit = std::make_unique<OrvaCalFixture>(arguments);
        if (!unit->start()) {
            qWarning() << "unit:" << unit->errorString();
            return false;
        }
        if (server->control("SET ecal.state " + unit->stateFilePath().toLocal8Bit()) != "OK")
            return false;
    }
    CalibrationUnitPortCandidate candidate;
    candidate.portName = unit->portName();
    candidate.description = description;
    ElectronicCalibrationUnit::setPortEnumerator(
        [candidate] { return QList<CalibrationUnitPortCandidate>{candidate}; });
    // Unplugging only removes the enumerator; the process keeps running.
    unplugUnit = [] { ElectronicCalibrationUnit::setPortEnumerator(nullptr); };
    return true;
}
