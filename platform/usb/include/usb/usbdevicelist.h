#ifndef LUMETRA_PLATFORM_USBDEVICELIST_H
#define LUMETRA_PLATFORM_USBDEVICELIST_H

#include <QString>
#include <QVector>

namespace PlatformUsb {

// One present USB device (not an interface of one).
struct UsbDevice
{
    QString name;      // the sysfs entry, e.g. "1-4.2"
    QString vendorId;  // four upper-case hexadecimal digits
    QString productId; // four upper-case hexadecimal digits
    QString serial;    // as the device reports it; empty when it has none
    bool hasSerial = false;
    bool readable = false; // vendor and product id could be read and are well formed
};

struct UsbDeviceList
{
    QVector<UsbDevice> devices;
    bool complete = false; // the whole list was read; false when the folder could not be read
};

constexpr const char *DefaultSysfsRoot = "/sys/bus/usb/devices";

// Reads every device folder below root (default: the kernel's USB device list).
UsbDeviceList presentUsbDevices(const QString &root = QString::fromLatin1(DefaultSysfsRoot));

} // namespace PlatformUsb

#endif
