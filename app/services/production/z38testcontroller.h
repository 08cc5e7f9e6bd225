#ifndef LUMETRA_PRODUCTION_Z38TESTCONTROLLER_H
#define LUMETRA_PRODUCTION_Z38TESTCONTROLLER_H

#include "device/portextensionrecords.h"
#include "production/testdevicerecords.h"

#include <QObject>
#include <QString>

// What restoring the device state and calibration after a Z38 test achieved.
struct RestoreResult
{
    bool calibrationRestored = false;
    QString error; // the problems, one per line
};

// Runs the Z38 test against an electronic calibration unit on a thread of its own,
// reaching the instrument only through worker jobs of the device configurator.
class Z38TestController : public QObject
{
    Q_OBJECT

public:
    // The device state saved before a test, plus the calibration status read with it.
    struct Capture
    {
        bool ok = false;
        QString error;
        PortExtensionConfiguration portExtension;
        bool running = false;
        bool single = false;
        // The calibration status as the device reported it; the run uses the phase
        // (4: a calibration is active) and the active calibration type.
        bool calibrationStatusRead = false;
        quint32 calibrationCurrentStep = 0;
        quint32 calibrationStepCount = 0;
        quint32 calibrationPhase = 0;
        quint32 calibrationType = 0;
        quint32 calibrationMeasuredSteps = 0;
    };

    using QObject::QObject;

signals:
    void runningChanged(bool running);
    void progressChanged(int percent, const QString &message);
    void resultChanged();
    void finished();
};

#endif
