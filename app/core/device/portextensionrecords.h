#ifndef LUMETRA_DEVICE_PORTEXTENSIONRECORDS_H
#define LUMETRA_DEVICE_PORTEXTENSIONRECORDS_H

#include <QMetaType>
#include <QtGlobal>
#include <array>

// Port extension settings of one test port, as the server holds them.
struct PortExtensionPortSettings
{
    bool enabled = false;
    double delay = 0.0; // s
    double velocityFactor = 0.76;
    bool lossEnabled = false;
    double dcLoss = 0.0;             // dB
    double referenceFrequency = 1e9; // Hz
    double referenceLoss = 0.0;      // dB at referenceFrequency
};

// The server's port extension state as read back.
struct PortExtensionConfiguration
{
    bool connected = false;
    bool capabilitiesQueried = false;
    bool atomicConfigSupported = false;
    bool measurementCapabilitiesQueried = false;
    bool measurementSupported = false;
    bool valid = false;
    bool enabled = false;
    quint32 portCount = 0;
    quint64 connectionGeneration = 0;
    std::array<PortExtensionPortSettings, 2> ports{};
};

// Result of an automatic port extension measurement of one port.
struct PortExtensionMeasurementResult
{
    quint32 port = 0;
    double delay = 0.0;
    double dcLoss = 0.0;
    double referenceLossOffset = 0.0;
    double referenceFrequency = 0.0;
};

Q_DECLARE_METATYPE(PortExtensionConfiguration)
Q_DECLARE_METATYPE(PortExtensionMeasurementResult)

#endif
