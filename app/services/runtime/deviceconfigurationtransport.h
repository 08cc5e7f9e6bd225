#ifndef LUMETRA_RUNTIME_DEVICECONFIGURATIONTRANSPORT_H
#define LUMETRA_RUNTIME_DEVICECONFIGURATIONTRANSPORT_H

#include <QObject>
#include <QPointer>
#include <functional>

class VnaAsyncConfigurator;

struct DeviceCalibrationCapabilities
{
    bool querySucceeded = false; // the instrument answered without error
    bool oslSupported = false;   // the answer names an OSL calibration type
};

// What the calibration panel asks of the instrument, independent of the device worker.
class IDeviceConfigurationTransport
{
public:
    using CapabilitiesCallback = std::function<void(const DeviceCalibrationCapabilities &)>;

    virtual ~IDeviceConfigurationTransport() = default;
    virtual bool isConnected() const = 0;
    // False (and the callback is never called) when nothing could be queued; otherwise the
    // callback runs once, later, on the transport's thread.
    virtual bool queryCalibrationCapabilities(CapabilitiesCallback callback) = 0;
};

class VnaDeviceConfigurationTransport : public QObject, public IDeviceConfigurationTransport
{
public:
    static constexpr const char *CapabilitiesJobName = "device-configuration-calibration-capabilities";

    explicit VnaDeviceConfigurationTransport(VnaAsyncConfigurator *configurator, QObject *parent = nullptr);

    bool isConnected() const override;
    bool queryCalibrationCapabilities(CapabilitiesCallback callback) override;

private:
    QPointer<VnaAsyncConfigurator> m_configurator;
};

#endif
