/*
 * Lists USB devices by reading attribute files from each device's sysfs folder. A device is added
 * even when its ids cannot be read; its readable and hasSerial flags tell which fields count. An
 * empty list with complete set means that no device entry was found, while a missing or unreadable
 * root returns early with complete still false.
 */
#include "usb/usbdevicelist.h"

#include <QDir>
#include <QFile>

namespace PlatformUsb {
namespace {

constexpr qint64 MaximumAttributeBytes = 256;

bool readAttribute(const QString &folder, const char *name, QString *value)
{
    QFile file(QDir(folder).filePath(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Asks for one byte over the limit, to tell an oversized attribute from one of exactly 256
    // bytes.
    const QByteArray bytes = file.read(MaximumAttributeBytes + 1);
    if (bytes.size() > MaximumAttributeBytes)
        return false;
    *value = QString::fromUtf8(bytes).trimmed();
    return true;
}

bool isHexId(const QString &text)
{
    // The length needs its own test, because toUShort() also parses shorter text such as "1d6".
    if (text.size() != 4)
        return false;
    bool ok = false;
    text.toUShort(&ok, 16);
    return ok;
}

} // namespace

UsbDeviceList presentUsbDevices(const QString &root)
{
    UsbDeviceList list;
    QDir dir(root);
    if (!dir.exists() || !dir.isReadable())
        return list;
    // Interfaces ("1-4:1.0") carry no device identity; every other entry is a device or a hub.
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        if (name.contains(QLatin1Char(':')))
            continue;
        const QString folder = dir.filePath(name);
        UsbDevice device;
        device.name = name;
        QString vendor;
        QString product;
        device.readable = readAttribute(folder, "idVendor", &vendor) &&
                          readAttribute(folder, "idProduct", &product) && isHexId(vendor) && isHexId(product);
        device.vendorId = vendor.toUpper();
        device.productId = product.toUpper();
        device.hasSerial = readAttribute(folder, "serial", &device.serial);
        list.devices.append(device);
    }
    list.complete = true;
    return list;
}

} // namespace PlatformUsb
