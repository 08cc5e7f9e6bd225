#ifndef LUMETRA_PRODUCTION_Z38PCBATESTCONTROLLER_H
#define LUMETRA_PRODUCTION_Z38PCBATESTCONTROLLER_H

#include "device/portextensionrecords.h"
#include "production/testdevicerecords.h"

#include <QObject>
#include <QString>

// Runs the Z38 PCBA test on a thread of its own, reaching the instrument only through
// worker jobs of the device configurator.
class Z38PcbaTestController : public QObject
{
    Q_OBJECT

public:
    // The device state saved before a test, so that it can be written back afterwards.
    struct Capture
    {
        bool ok = false;
        QString error;
        PortExtensionConfiguration portExtension;
        bool running = false;
        bool single = false;
    };

    using QObject::QObject;

signals:
    void runningChanged(bool running);
    void progressChanged(int percent, const QString &message);
    void resultChanged();
    void finished();
};

#endif
