/*
 * Exercises the choice of an instrument for automatic connection and the USB presence check that
 * feeds it, using data tables and fabricated device lists. The parsing and presence tests pin down
 * when a device counts as present, absent or unknown. The selection tests then check how those
 * states, together with the busy and reconnect flags, lead to an index or to -1. Tests that need
 * USB state install a replacement enumerator, which is shared global state and is cleared after
 * each run. The last test builds a directory tree shaped like sysfs and reads it through the real
 * directory scan.
 */
#include "runtime/automaticdeviceselection.h"
#include "usb/usbdevicelist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using Policy = AutomaticDeviceConnectionPolicy;
using Candidates = QVector<Policy::Candidate>;
using PlatformUsb::UsbDevice;
using PlatformUsb::UsbDeviceList;

Q_DECLARE_METATYPE(Candidates)
Q_DECLARE_METATYPE(UsbPresence)
Q_DECLARE_METATYPE(UsbDeviceList)

namespace {

const QString Z38 = QStringLiteral("Corvane Z38");
const QString Vendor = QString::fromLatin1(instrumentUsbVendorId);

// The defaults describe a candidate that may be chosen, so a row spells out only the flag that
// disqualifies it.
Policy::Candidate candidate(const char *serial, bool online = true, bool available = true, bool known = true,
                            const QString &driver = Z38)
{
    return {QString::fromLatin1(serial), driver, online, available, known};
}

UsbDevice instrument(const QString &serial)
{
    return {QStringLiteral("1-1"), Vendor, QStringLiteral("0200"), serial, true, true};
}

// A readable device that is no instrument. Its lack of a serial must not make a list partial,
// otherwise the "absent from a complete list" row would yield Unknown.
UsbDevice otherDevice()
{
    return {QStringLiteral("1-2"), QStringLiteral("1D6B"), QStringLiteral("0002"), QString(), false, true};
}

// With presenceReported false, the online value does not settle presence and the USB list is
// consulted instead.
DeviceMenuEntry entry(const char *serial, bool online, bool presenceReported, bool busy = false)
{
    DeviceMenuEntry e;
    e.serial = QString::fromLatin1(serial);
    e.driver = Z38;
    e.online = online;
    e.busy = busy;
    e.presenceReported = presenceReported;
    return e;
}

// A short write counts as failure. The file is closed when the local QFile goes out of scope, so
// the caller can read it back at once.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

class TestDeviceChoice : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after every data row. Dropping the enumerator matters because one test
    // installs a lambda holding a reference to a local counter, which must not be called once that
    // test has returned.
    void cleanup() { setUsbDeviceEnumerator({}); }
    void chooseCandidate_data();
    void chooseCandidate();
    void parseInstanceIds_data();
    void parseInstanceIds();
    void presence_data();
    void presence();
    void selectionOverDiscoveryEntries_data();
    void selectionOverDiscoveryEntries();
    void sysfsDeviceList();
};

void TestDeviceChoice::chooseCandidate_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<Candidates>("candidates");
    // Index into the candidates of the same row, or -1 when nothing may be connected.
    QTest::addColumn<int>("chosen");

    const Candidates two{candidate("A"), candidate("B")};
    QTest::newRow("connected chooses nothing") << QString() << true << false << two << -1;
    QTest::newRow("no current: first online and free") << QString() << false << false << two << 0;
    // A is busy and B is offline, so the first usable candidate is C at index 2.
    QTest::newRow("skips busy and offline")
        << QString() << false << false
        << Candidates{candidate("A", true, false), candidate("B", false), candidate("C")} << 2;
    QTest::newRow("skips unknown presence and empty identity")
        << QString() << false << false
        << Candidates{candidate("A", true, true, false), candidate(""),
                      candidate("C", true, true, true, QString()), candidate("D")}
        << 3;
    // An online current instrument blocks the others even when reconnecting is not requested, so A
    // is not taken in its place.
    QTest::newRow("current online, no reconnect: nothing") << "B" << false << false << two << -1;
    QTest::newRow("current online, reconnect: current") << "B" << false << true << two << 1;
    QTest::newRow("current online but busy: nothing, though A is free")
        << "B" << false << true << Candidates{candidate("A"), candidate("B", true, false)} << -1;
    QTest::newRow("current offline: first other")
        << "B" << false << true << Candidates{candidate("B", false), candidate("A")} << 1;
    QTest::newRow("current not listed: first") << "Z" << false << false << two << 0;
    // B might still be online, so its unknown state must not be treated like offline, which would
    // select A at index 0.
    QTest::newRow("current presence unknown stops everything")
        << "B" << false << true << Candidates{candidate("A"), candidate("B", true, true, false)} << -1;
    // "b" does not match "B" and is handled as a current instrument that is not listed, giving
    // index 0. A match ignoring case would give -1, as in the row without reconnect above.
    QTest::newRow("serial match is case-sensitive") << "b" << false << false << two << 0;
}

void TestDeviceChoice::chooseCandidate()
{
    QFETCH(QString, current);
    QFETCH(bool, connected);
    QFETCH(bool, reconnect);
    QFETCH(Candidates, candidates);
    QFETCH(int, chosen);
    // A current instrument is identified by serial and driver together, so the driver is left
    // empty when there is no current serial.
    QCOMPARE(Policy::chooseCandidate(current, current.isEmpty() ? QString() : Z38, connected, reconnect,
                                     candidates),
             chosen);
}

void TestDeviceChoice::parseInstanceIds_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("serials");
    // True when an id looks like the instrument but yields no usable serial. Ids that are plainly
    // something else are ignored and leave it false.
    QTest::addColumn<bool>("partial");

    const QString base = QStringLiteral("USB\\VID_%1&PID_0200").arg(Vendor);
    // Serials come out in upper case: "ab-12.3_X" becomes "AB-12.3_X".
    QTest::newRow("plain") << QStringList{base + "\\ab-12.3_X"} << QStringList{"AB-12.3_X"} << false;
    QTest::newRow("revision token") << QStringList{base + "&REV_0A1f\\S1"} << QStringList{"S1"} << false;
    QTest::newRow("revision not hexadecimal") << QStringList{base + "&REV_0G00\\S1"} << QStringList{} << true;
    QTest::newRow("revision too short") << QStringList{base + "&REV_001\\S1"} << QStringList{} << true;
    QTest::newRow("interface of a composite device ignored")
        << QStringList{base + "&MI_00\\S1"} << QStringList{} << false;
    QTest::newRow("other product ignored")
        << QStringList{QStringLiteral("USB\\VID_%1&PID_0201\\S1").arg(Vendor)} << QStringList{} << false;
    QTest::newRow("not usb ignored") << QStringList{"HID\\VID_" + Vendor + "&PID_0200\\S1"} << QStringList{}
                                     << false;
    QTest::newRow("serial with a blank") << QStringList{base + "\\S 1"} << QStringList{} << true;
    QTest::newRow("serial with a hash") << QStringList{base + "\\S#1"} << QStringList{} << true;
    QTest::newRow("empty serial") << QStringList{base + "\\"} << QStringList{} << true;
    QTest::newRow("extra part") << QStringList{base + "\\S1\\X"} << QStringList{} << true;
    // The order of the tokens is strict, yet a swapped id is reported as partial and not silently
    // dropped.
    QTest::newRow("tokens swapped") << QStringList{QStringLiteral("USB\\PID_0200&VID_%1\\S1").arg(Vendor)}
                                    << QStringList{} << true;
}

void TestDeviceChoice::parseInstanceIds()
{
    QFETCH(QStringList, ids);
    QFETCH(QStringList, serials);
    QFETCH(bool, partial);
    const UsbDeviceSnapshot snapshot = parseUsbInstanceIds(ids, true);
    QCOMPARE(snapshot.serials, serials);
    QCOMPARE(snapshot.partial, partial);
    // Malformed ids affect only partial; complete stays true even in the rows where no serial was
    // extracted.
    QVERIFY(snapshot.complete);
}

void TestDeviceChoice::presence_data()
{
    QTest::addColumn<UsbDeviceList>("list");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<UsbPresence>("presence");

    const UsbDeviceList complete{{otherDevice(), instrument("SN-7")}, true};
    QTest::newRow("present") << complete << "SN-7" << Z38 << UsbPresence::Present;
    // The presence lookup trims blanks and ignores case, unlike the comparison in chooseCandidate.
    QTest::newRow("present, lower case in discovery") << complete << " sn-7 " << Z38 << UsbPresence::Present;
    QTest::newRow("absent from a complete list") << complete << "SN-8" << Z38 << UsbPresence::Absent;
    // SN-7 is in the list, but the answer is still Unknown because the USB check applies only to
    // the instrument's own driver.
    QTest::newRow("other driver is not probed") << complete << "SN-7"
                                                << "Tessorad Sim" << UsbPresence::Unknown;
    QTest::newRow("empty serial") << complete << " " << Z38 << UsbPresence::Unknown;

    // An unreadable device could be the one being looked for, so SN-8 cannot be declared absent. A
    // positive match for SN-7 still stands.
    UsbDevice unreadable = otherDevice();
    unreadable.readable = false;
    QTest::newRow("an unreadable device leaves it unknown")
        << UsbDeviceList{{unreadable, instrument("SN-7")}, true} << "SN-8" << Z38 << UsbPresence::Unknown;
    QTest::newRow("an unreadable device does not hide a present one")
        << UsbDeviceList{{unreadable, instrument("SN-7")}, true} << "SN-7" << Z38 << UsbPresence::Present;
    UsbDevice noSerial = instrument(QString());
    noSerial.hasSerial = false;
    QTest::newRow("an instrument without a unique serial: partial")
        << UsbDeviceList{{noSerial, instrument("SN-7")}, true} << "SN-8" << Z38 << UsbPresence::Unknown;
    // The blank makes the serial unusable, so the list contains an instrument of unknown identity
    // and SN-8 may not be ruled out.
    QTest::newRow("a malformed serial: partial")
        << UsbDeviceList{{instrument("SN 9")}, true} << "SN-8" << Z38 << UsbPresence::Unknown;
    QTest::newRow("incomplete enumeration")
        << UsbDeviceList{{instrument("SN-7")}, false} << "SN-8" << Z38 << UsbPresence::Unknown;
    QTest::newRow("no list at all") << UsbDeviceList{{}, false} << "SN-8" << Z38 << UsbPresence::Unknown;
}

void TestDeviceChoice::presence()
{
    QFETCH(UsbDeviceList, list);
    QFETCH(QString, serial);
    QFETCH(QString, driver);
    QFETCH(UsbPresence, presence);
    setUsbDeviceEnumerator([list] { return list; });
    QCOMPARE(usbPresence(serial, driver), presence);
}

void TestDeviceChoice::selectionOverDiscoveryEntries_data()
{
    QTest::addColumn<UsbDeviceList>("usb");
    QTest::addColumn<int>("chosen");

    // B is the current instrument; the discovery did not say whether it is online.
    QTest::newRow("current absent from USB: the other is chosen")
        << UsbDeviceList{{otherDevice()}, true} << 0;
    // The nameless instrument could be b-1, so its presence stays unknown and A-1 is not chosen
    // either.
    UsbDevice noSerial = instrument(QString());
    noSerial.hasSerial = false;
    QTest::newRow("an instrument without a unique id: nothing chosen")
        << UsbDeviceList{{noSerial}, true} << -1;
    // USB reports "B-1" while discovery says "b-1"; the match ignores case, and the current
    // instrument at index 1 is selected because reconnect is set.
    QTest::newRow("current on USB, reconnect: current") << UsbDeviceList{{instrument("B-1")}, true} << 1;
    QTest::newRow("enumeration incomplete: nothing chosen") << UsbDeviceList{{}, false} << -1;
}

void TestDeviceChoice::selectionOverDiscoveryEntries()
{
    QFETCH(UsbDeviceList, usb);
    QFETCH(int, chosen);
    int enumerations = 0;
    // Counts the calls so the test can tell how often the USB list is really fetched.
    setUsbDeviceEnumerator([usb, &enumerations] {
        ++enumerations;
        return usb;
    });
    const QVector<DeviceMenuEntry> entries{entry("A-1", true, true), entry("b-1", true, false)};
    QVector<bool> flags;
    Policy::candidatesFromEntries(entries, &flags);
    // Only the second entry is flagged, being the one whose presence discovery did not report.
    QCOMPARE(flags, (QVector<bool>{false, true}));
    QCOMPARE(Policy::chooseFromEntries(entries, QStringLiteral("b-1"), Z38, false, true), chosen);
    // The count spans both calls above, so together they may enumerate only once.
    QCOMPARE(enumerations, 1);

    // A list that states "online" for everyone is never probed.
    enumerations = 0;
    // A-1 is reported offline and C-1 is busy, so nothing is eligible, and no USB lookup is needed
    // to find that out.
    QCOMPARE(Policy::chooseFromEntries({entry("A-1", false, true), entry("C-1", true, true, true)}, QString(),
                                       QString(), false, false),
             -1);
    QCOMPARE(enumerations, 0);
}

void TestDeviceChoice::sysfsDeviceList()
{
    QTemporaryDir root;
    QDir dir(root.path());
    // A null array means the file is not created at all, whereas an empty one would create an
    // empty file. A failing QVERIFY here leaves only the lambda, though the failure is still
    // recorded.
    const auto device = [&](const QString &name, const QByteArray &vendor, const QByteArray &product,
                            const QByteArray &serial) {
        QVERIFY(dir.mkpath(name));
        if (!vendor.isNull())
            QVERIFY(writeText(dir.filePath(name + "/idVendor"), vendor));
        if (!product.isNull())
            QVERIFY(writeText(dir.filePath(name + "/idProduct"), product));
        if (!serial.isNull())
            QVERIFY(writeText(dir.filePath(name + "/serial"), serial));
    };
    // The root hub counts as a device too, and its name sorts after the numeric ones, so it does
    // not shift the indices checked below.
    device("usb1", "1d6b\n", "0002\n", "0000:00:14.0\n");
    device("1-1", Vendor.toLower().toLatin1() + "\n", "0200\n", "rfu-42\n");
    device("1-1:1.0", QByteArray(), QByteArray(), QByteArray());     // an interface
    device("1-2", Vendor.toLatin1() + "\n", "0200\n", QByteArray()); // no serial
    device("1-3", "zz\n", "0200\n", QByteArray());                   // malformed id

    const UsbDeviceList list = PlatformUsb::presentUsbDevices(root.path());
    QVERIFY(list.complete);
    // Five directories yield four devices because the interface entry is skipped.
    QCOMPARE(list.devices.size(), 4);
    QCOMPARE(list.devices.at(0).name, QStringLiteral("1-1"));
    // The file holds the vendor id in lower case with a trailing newline, so this checks both
    // trimming and conversion to upper case. The serial below keeps its case here and is raised
    // only in the snapshot.
    QCOMPARE(list.devices.at(0).vendorId, Vendor);
    QCOMPARE(list.devices.at(0).serial, QStringLiteral("rfu-42"));
    QVERIFY(!list.devices.at(1).hasSerial);
    // A malformed id marks just that device as unreadable; the list itself remains complete, and
    // only the snapshot made from it loses completeness.
    QVERIFY(!list.devices.at(2).readable);

    const UsbDeviceSnapshot snapshot = snapshotFromDeviceList(list);
    QCOMPARE(snapshot.serials, QStringList{"RFU-42"});
    QVERIFY(snapshot.partial);   // 1-2 has no serial
    QVERIFY(!snapshot.complete); // 1-3 could not be read

    // A directory that does not exist must give an incomplete list, so that no instrument is taken
    // for absent.
    QVERIFY(!PlatformUsb::presentUsbDevices(root.filePath("missing")).complete);
}

// Runs on QCoreApplication, so no display is needed. The moc include that follows is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDeviceChoice)
#include "tst_devicechoice.moc"
