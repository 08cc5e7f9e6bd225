#ifndef LUMETRA_RUNTIME_AUTOMATICDEVICESELECTION_H
#define LUMETRA_RUNTIME_AUTOMATICDEVICESELECTION_H

#include "runtime/devicediscovery.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

namespace PlatformUsb {
struct UsbDeviceList;
}

#ifndef LUMETRA_INSTRUMENT_USB_VENDOR_ID
#define LUMETRA_INSTRUMENT_USB_VENDOR_ID "3F1C"
#endif

// The instrument's USB identity: a build setting for the vendor, product 0200.
constexpr const char *instrumentUsbVendorId = LUMETRA_INSTRUMENT_USB_VENDOR_ID;
constexpr const char *instrumentUsbProductId = "0200";

enum class UsbPresence { Present = 0, Absent = 1, Unknown = 2 };

// The instruments seen on USB at one moment.
struct UsbDeviceSnapshot
{
    QStringList serials; // upper case
    bool complete = false;
    bool partial = false;
    bool contains(const QString &serial) const { return serials.contains(serial, Qt::CaseInsensitive); }
};

// Which instrument to connect by itself when none is connected.
class AutomaticDeviceConnectionPolicy
{
public:
    struct Candidate
    {
        QString serial;
        QString driver;
        bool online = true;
        bool available = true;
        bool presenceKnown = true;
    };

    // The chosen index, or -1.
    static int chooseCandidate(const QString &currentSerial, const QString &currentDriver, bool connected,
                               bool reconnectCurrent, const QVector<Candidate> &candidates);

    // One candidate per menu entry, in order; probeFlags tells which ones need a USB check
    // (a "Corvane Z38" whose discovery entry did not state "online").
    static QVector<Candidate> candidatesFromEntries(const QVector<DeviceMenuEntry> &entries,
                                                    QVector<bool> *probeFlags);
    // The background task: the USB answer replaces online (and presenceKnown) of probed ones.
    static QVector<Candidate> probePresence(QVector<Candidate> candidates, const QVector<bool> &probeFlags);
    // Builds, probes where needed (blocking) and chooses.
    static int chooseFromEntries(const QVector<DeviceMenuEntry> &entries, const QString &currentSerial,
                                 const QString &currentDriver, bool connected, bool reconnectCurrent);
};
Q_DECLARE_METATYPE(AutomaticDeviceConnectionPolicy::Candidate)

UsbPresence usbPresence(const QString &serial, const QString &driver);
UsbDeviceSnapshot enumerateUsbDevices();
UsbDeviceSnapshot parseUsbInstanceIds(const QStringList &ids, bool complete);
// The same snapshot from a list of present devices (vendor, product, serial): devices that
// could not be read make it incomplete; an instrument without a serial makes it partial.
UsbDeviceSnapshot snapshotFromDeviceList(const PlatformUsb::UsbDeviceList &list);

// Replaces the machine's USB device list (tests); an empty function restores it.
using UsbDeviceEnumerator = std::function<PlatformUsb::UsbDeviceList()>;
void setUsbDeviceEnumerator(const UsbDeviceEnumerator &enumerator);

#endif
