/*
 * Picks the instrument to connect to when none is connected, from the device menu entries and,
 * where an entry leaves presence open, from the USB device list. Entries become candidates with
 * probe flags, flagged candidates are checked over USB, and the choice is then made on the updated
 * list. A USB check turns the device list into instance id strings, which one parser reduces to
 * serials plus two flags, complete and partial. Those flags keep "absent" apart from "cannot
 * tell". The only shared state is the replaceable enumerator, guarded by a mutex.
 */
#include "runtime/automaticdeviceselection.h"

#include "usb/usbdevicelist.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

const QString ProbedDriver = QStringLiteral("Corvane Z38");

QMutex &enumeratorMutex()
{
    static QMutex mutex;
    return mutex;
}

// Empty until an enumerator is installed. The returned reference may be touched only while
// enumeratorMutex() is held.
UsbDeviceEnumerator &enumeratorOverride()
{
    static UsbDeviceEnumerator enumerator;
    return enumerator;
}

// Lower case fails here, so the text must be upper-cased first, as parseUsbInstanceIds does. A
// generated id part such as "6&1A2B&0&3" fails on its ampersands and is not taken for a serial.
bool isSerialText(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        const bool ok = c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('_') ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        if (!ok)
            return false;
    }
    return true;
}

// "REV_0100" passes, "REV_01" fails on its length and "REV_01G0" on the hexadecimal conversion.
bool isRevisionToken(const QString &token)
{
    if (!token.startsWith(QLatin1String("REV_")) || token.size() != 8)
        return false;
    bool ok = false;
    token.mid(4).toUShort(&ok, 16);
    return ok;
}

} // namespace

int AutomaticDeviceConnectionPolicy::chooseCandidate(const QString &currentSerial,
                                                     const QString &currentDriver, bool connected,
                                                     bool reconnectCurrent,
                                                     const QVector<Candidate> &candidates)
{
    if (connected)
        return -1;
    const bool hasCurrent = !currentSerial.isEmpty() && !currentDriver.isEmpty();
    int firstAvailable = -1;
    int currentIndex = -1;
    bool currentSeen = false;
    for (int i = 0; i < candidates.size(); ++i) {
        const Candidate &c = candidates.at(i);
        const bool isCurrent = hasCurrent && c.serial == currentSerial && c.driver == currentDriver;
        // Ends the whole choice, even if an earlier candidate was available: the current
        // instrument may still be there, so no other one is taken in its place.
        if (isCurrent && !c.presenceKnown)
            return -1;
        const bool eligible = !c.serial.isEmpty() && !c.driver.isEmpty() && c.presenceKnown && c.online;
        if (!eligible)
            continue;
        if (c.available && firstAvailable == -1)
            firstAvailable = i;
        // Seen is recorded even when the instrument is busy. An offline current one does not get
        // this far, so it counts as not seen and another may be chosen.
        if (isCurrent) {
            currentSeen = true;
            if (c.available && currentIndex == -1)
                currentIndex = i;
        }
    }
    if (!currentSeen)
        return firstAvailable;
    // The current instrument is online, so no other is offered. With A free and the current B
    // busy, the answer is -1 and not A.
    return reconnectCurrent ? currentIndex : -1;
}

QVector<AutomaticDeviceConnectionPolicy::Candidate>
AutomaticDeviceConnectionPolicy::candidatesFromEntries(const QVector<DeviceMenuEntry> &entries,
                                                       QVector<bool> *probeFlags)
{
    QVector<Candidate> candidates;
    QVector<bool> flags;
    for (const DeviceMenuEntry &entry : entries) {
        // One candidate is appended for each entry, so a chosen index is valid in the entries too.
        // Presence starts as known; for flagged entries that is provisional until probePresence
        // has run.
        candidates.append({entry.serial, entry.driver, entry.online, !entry.busy, true});
        flags.append(!entry.serial.isEmpty() && entry.driver == ProbedDriver && !entry.presenceReported);
    }
    if (probeFlags)
        *probeFlags = flags;
    return candidates;
}

QVector<AutomaticDeviceConnectionPolicy::Candidate>
AutomaticDeviceConnectionPolicy::probePresence(QVector<Candidate> candidates, const QVector<bool> &probeFlags)
{
    // Each flagged candidate reads the USB list anew. An Unknown answer clears both online and
    // presenceKnown, which makes the candidate ineligible and, if it is the current one, stops the
    // choice.
    for (int i = 0; i < candidates.size() && i < probeFlags.size(); ++i) {
        if (!probeFlags.at(i))
            continue;
        const UsbPresence presence = usbPresence(candidates.at(i).serial, candidates.at(i).driver);
        candidates[i].online = presence == UsbPresence::Present;
        candidates[i].presenceKnown = presence != UsbPresence::Unknown;
    }
    return candidates;
}

int AutomaticDeviceConnectionPolicy::chooseFromEntries(const QVector<DeviceMenuEntry> &entries,
                                                       const QString &currentSerial,
                                                       const QString &currentDriver, bool connected,
                                                       bool reconnectCurrent)
{
    QVector<bool> flags;
    QVector<Candidate> candidates = candidatesFromEntries(entries, &flags);
    // Without a flagged entry the USB list is not read, so this path does not block on it.
    if (flags.contains(true))
        candidates = probePresence(candidates, flags);
    return chooseCandidate(currentSerial, currentDriver, connected, reconnectCurrent, candidates);
}

UsbPresence usbPresence(const QString &serial, const QString &driver)
{
    const QString trimmedSerial = serial.trimmed();
    if (driver.trimmed() != ProbedDriver || trimmedSerial.isEmpty())
        return UsbPresence::Unknown;
    const UsbDeviceSnapshot snapshot = enumerateUsbDevices();
    if (snapshot.contains(trimmedSerial))
        return UsbPresence::Present;
    // A hit counts even in an incomplete snapshot, but a miss proves absence only when the list
    // was read in full and no instrument lacked a usable serial.
    if (!snapshot.complete || snapshot.partial)
        return UsbPresence::Unknown;
    return UsbPresence::Absent;
}

UsbDeviceSnapshot parseUsbInstanceIds(const QStringList &ids, bool complete)
{
    UsbDeviceSnapshot snapshot;
    snapshot.complete = complete;
    const QString vendorToken = QStringLiteral("VID_") + QLatin1String(instrumentUsbVendorId);
    const QString productToken = QStringLiteral("PID_") + QLatin1String(instrumentUsbProductId);
    for (const QString &id : ids) {
        // An id has the form USB\VID_3F1C&PID_0200\SERIAL. Upper-casing the whole id makes the
        // token checks independent of case and gives the upper case serials of the snapshot.
        const QStringList parts = id.toUpper().split(QLatin1Char('\\'));
        if (parts.constFirst() != QLatin1String("USB"))
            continue;
        const QStringList tokens = parts.value(1).split(QLatin1Char('&'));
        if (!tokens.contains(vendorToken) || !tokens.contains(productToken))
            continue;
        // An MI_ token marks one interface of a composite device. It is skipped without setting
        // partial, because its last part is not the instrument's serial.
        bool composite = false;
        for (const QString &token : tokens)
            composite = composite || token.startsWith(QLatin1String("MI_"));
        if (composite)
            continue;
        // The id names the instrument, but its serial is kept only if the token order, the
        // revision and the serial all have the expected form. Otherwise partial is set and a later
        // miss reads as Unknown.
        const bool wellFormed = tokens.size() == 2 || (tokens.size() == 3 && isRevisionToken(tokens.at(2)));
        if (wellFormed && tokens.at(0) == vendorToken && tokens.at(1) == productToken && parts.size() == 3 &&
            isSerialText(parts.at(2)))
            snapshot.serials.append(parts.at(2));
        else
            snapshot.partial = true;
    }
    return snapshot;
}

UsbDeviceSnapshot snapshotFromDeviceList(const PlatformUsb::UsbDeviceList &list)
{
    if (!list.complete && list.devices.isEmpty())
        return parseUsbInstanceIds({}, false);
    bool ok = true;
    bool partial = false;
    QStringList ids;
    for (const PlatformUsb::UsbDevice &device : list.devices) {
        // One unreadable device makes the snapshot incomplete, since it might have been the
        // instrument.
        if (!device.readable) {
            ok = false;
            continue;
        }
        const QString prefix = QStringLiteral("USB\\VID_%1&PID_%2").arg(device.vendorId, device.productId);
        const bool instrument =
            device.vendorId.compare(QLatin1String(instrumentUsbVendorId), Qt::CaseInsensitive) == 0 &&
            device.productId.compare(QLatin1String(instrumentUsbProductId), Qt::CaseInsensitive) == 0;
        if (!instrument) {
            ids.append(prefix + QLatin1Char('\\') + device.name);
            continue;
        }
        // Without a serial the device has no unique id: its presence cannot be told apart.
        if (!device.hasSerial || device.serial.isEmpty()) {
            partial = true;
            continue;
        }
        ids.append(prefix + QLatin1Char('\\') + device.serial);
    }
    UsbDeviceSnapshot snapshot = parseUsbInstanceIds(ids, ok && list.complete);
    // Joined with OR, so a malformed id found by the parser still counts beside an instrument
    // without a serial.
    snapshot.partial = snapshot.partial || partial;
    return snapshot;
}

UsbDeviceSnapshot enumerateUsbDevices()
{
    UsbDeviceEnumerator enumerator;
    {
        // The enumerator is copied under the lock and called after its release. A slow listing
        // then does not hold up the setter, and an enumerator that calls the setter does not
        // deadlock.
        QMutexLocker locker(&enumeratorMutex());
        enumerator = enumeratorOverride();
    }
    return snapshotFromDeviceList(enumerator ? enumerator() : PlatformUsb::presentUsbDevices());
}

void setUsbDeviceEnumerator(const UsbDeviceEnumerator &enumerator)
{
    QMutexLocker locker(&enumeratorMutex());
    enumeratorOverride() = enumerator;
}
