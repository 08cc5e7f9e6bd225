// The calibration, firmware and setup exports on the wire, against a scripted instrument: the
// exact commands they send, and how they judge replies a faithful server seldom gives.
#include "halyard/halyard.h"
#include "halyarddevice.h"
#include "scpitestpeer.h"
#include "session.h"

#include <QTemporaryFile>
#include <QtTest>
#include <cstdio>
#include <memory>
#include <unistd.h>

// A call that must succeed; on failure the session's reason is in the report.
#define QVERIFY_OK(call) QVERIFY2((call) == VNA_OK, vna_get_last_error(device.get()))

namespace {

constexpr auto Plain = ScpiTestPeer::Personality::PlainInstrument;

// A server measurement list for the scripted instrument; the handler runs on its thread.
class MeasurementList
{
public:
    // One measurement as the instrument would hold it. The fields keep the raw words of the
    // commands, so an entry made by ":VNA:CAL:ADD Reflect IdealOpenStandard" has type "Reflect"
    // and standard "IdealOpenStandard", and its ports stay empty until a PORT command names them.
    struct Entry
    {
        QByteArray type;
        // Port numbers separated by blanks, as they came after the index: "2" for one port, "1 2"
        // for both.
        QByteArray ports;
        QByteArray standard;
    };

    // Plays the instrument for one command. Queries without an argument are matched whole and the
    // rest by prefix, byte for byte, so ":VNA:CAL:" and ":VNA:CALibration:" are different commands
    // here and a changed spelling or letter case falls through to the default answer at the end.
    // The ADD and PORT commands change the list, which lets a later query read back what an
    // earlier plan created.
    ScpiTestPeer::Answer answer(const QByteArray &command)
    {
        // The setters below are called from the test's thread while this runs on the peer's, so
        // both sides take the same lock.
        std::lock_guard<std::mutex> guard(m_mutex);
        // Everything after the first blank: ":VNA:CAL:PORT 6 1 2" gives "6 1 2" and so index 6.
        // Without a blank, indexOf returns -1 and the whole command is kept; its first word is no
        // number, toInt gives 0, and known may come out true by accident. That does no harm, as
        // the branches that test known also require a prefix ending in a blank.
        const QByteArray argument = command.mid(command.indexOf(' ') + 1);
        const int index = argument.split(' ').first().toInt();
        const bool known = index >= 0 && index < m_entries.size();
        if (command == ":VNA:CALibration:BUSy?")
            return ScpiTestPeer::line(m_busy);
        // An empty kit by default. Tests that need standards in it answer the KIT commands
        // themselves before they fall back to this function.
        if (command == ":VNA:CALibration:KIT:STAndard:NUMber?")
            return ScpiTestPeer::line("0");
        if (command == ":VNA:CAL:NUMber?")
            return ScpiTestPeer::line(QByteArray::number(m_entries.size()));
        if (command.startsWith(":VNA:CAL:TYPE? ") && known)
            return ScpiTestPeer::line(m_entries[index].type);
        // A server never answers a query with an empty line; what is not set reads as an error word.
        if (command.startsWith(":VNA:CAL:PORT? ") && known)
            return orError(m_entries[index].ports);
        if (command.startsWith(":VNA:CAL:STANDARD? ") && known)
            return orError(m_entries[index].standard);
        // A new entry goes to the end and nothing is ever removed, so an entry's position is its
        // server index for the whole test. The standard is the optional second word.
        if (command.startsWith(":VNA:CAL:ADD ")) {
            const QList<QByteArray> words = argument.split(' ');
            m_entries.append({words.first(), QByteArray(), words.size() > 1 ? words.at(1) : QByteArray()});
            return ScpiTestPeer::accept();
        }
        if (command.startsWith(":VNA:CAL:PORT ") && known) {
            // Cuts off the index and its blank: "6 1 2" is stored as "1 2".
            m_entries[index].ports = argument.mid(argument.indexOf(' ') + 1);
            return ScpiTestPeer::accept();
        }
        if (command.startsWith(":VNA:CAL:MEASure ") || command.startsWith(":VNA:CALibration:MEASure ") ||
            command.startsWith(":VNA:CALibration:ABORt "))
            return ScpiTestPeer::accept();
        if (command == ":VNA:CALibration:PROGress?")
            return ScpiTestPeer::line(m_progress);
        if (command == ":VNA:CALibration:ACTIVE?")
            return ScpiTestPeer::line("None");
        // Reached by commands not listed above and also by indexed ones whose index lies outside
        // the list, such as a TYPE? query on an empty list.
        return {};
    }

    // Changes an entry behind the library's back, as another client of the instrument would. The
    // index must exist already, so a plan has to be built first; there is no range check.
    void setPorts(int index, const QByteArray &ports)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_entries[index].ports = ports;
    }
    // The word is sent back exactly as given, which lets a test try spellings other than TRUE and
    // FALSE.
    void setBusy(const QByteArray &busy)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_busy = busy;
    }
    void setProgress(const QByteArray &progress)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_progress = progress;
    }

private:
    // Answers with the value or, when it is empty, with the word ERROR and a non-zero status as
    // the third field. Freshly added entries take the second way until their ports are set.
    static ScpiTestPeer::Answer orError(const QByteArray &value)
    {
        return value.isEmpty() ? ScpiTestPeer::Answer{true, "ERROR\n", 4} : ScpiTestPeer::line(value);
    }

    // Guards the three members below, which the peer's thread reads while the test's thread may be
    // changing them.
    std::mutex m_mutex;
    QVector<Entry> m_entries;
    // Not busy at first, because starting a calibration is refused while the server reports a
    // running measurement.
    QByteArray m_busy = "FALSE";
    QByteArray m_progress = "IDLE,-1,0";
};

using Device = HalyardDevice;

// Connects a device to the scripted peer on the local host. A failed open gives an empty Device,
// so callers check it with QVERIFY(device) before using it; otherwise the returned object takes
// over the handle.
Device openFake(const ScpiTestPeer &fake)
{
    vna_device *device = nullptr;
    vna_device_limits limits{};
    vna_device_info info{};
    if (vna_open(&device, &limits, &info, "127.0.0.1", fake.port()) != VNA_OK)
        return Device();
    return Device(device);
}

// Copies the text into a QByteArray, so the result stays as it was when a later call sets another
// reason. Read it directly after the call in question: a call that succeeds can leave the text
// empty.
QByteArray lastError(const Device &device)
{
    return vna_get_last_error(device.get());
}

} // namespace

// Qt Test runs the private slots one after another and calls a slot whose name ends in _data
// first, to fill the table for the slot of the same name, which then runs once per row. The class
// has no members: each test builds its own peer and device, so no test depends on what another
// left behind.
class CalibrationWireTest : public QObject
{
    Q_OBJECT

private slots:
    void buildsWholePlanOnEmptyServer();
    void createsUnknownThroughStandard();
    void diagnosticLinesGoToTheHandler();
    void readsBusyFlagAlike_data();
    void readsBusyFlagAlike();
    void checksPlanBeforeMeasuring();
    void sendsMeasurementCommands();
    void judgesLoadReplies_data();
    void judgesLoadReplies();
    void refusesUnsafePaths_data();
    void refusesUnsafePaths();
    void runsFirmwareUpdate_data();
    void runsFirmwareUpdate();
    void recognisesFirmwareCapability();
};

// The list starts empty, so the library has to create all thirteen measurements although the
// requested type uses eight of them. The expected lists therefore fix the server index of each
// measurement, which the other tests rely on when they speak of step 3 or 4.
void CalibrationWireTest::buildsWholePlanOnEmptyServer()
{
    // Declared before the peer, whose handler holds a reference to it. Locals are destroyed in
    // reverse order, so the device goes first, then the peer with its thread, and the list last.
    MeasurementList list;
    ScpiTestPeer fake(Plain, [&list](const QByteArray &command) { return list.answer(command); });
    Device device = openFake(fake);
    QVERIFY(device);

    const vna_calibration_step *steps = nullptr;
    uint32_t count = 0;
    QVERIFY_OK(vna_initiate_calibration(device.get(), VNA_CALIBRATION_SOLT_12, 0, &steps, &count));
    QCOMPARE(count, 8u);
    QCOMPARE(steps[0].prompt, "Connect Open standard to Port 1");
    // A step's position in the plan is not its server index: the eighth step is Isolation, entry
    // 12 on the server, because entries 7 to 11 (the reflects and the line) are not part of this
    // type.
    QCOMPARE(steps[7].index, 12u);

    const QByteArrayList expectedAdds = {":VNA:CAL:ADD Open",
                                         ":VNA:CAL:ADD Short",
                                         ":VNA:CAL:ADD Load",
                                         ":VNA:CAL:ADD Open",
                                         ":VNA:CAL:ADD Short",
                                         ":VNA:CAL:ADD Load",
                                         ":VNA:CAL:ADD Through",
                                         ":VNA:CAL:ADD Reflect IdealOpenStandard",
                                         ":VNA:CAL:ADD Reflect IdealOpenStandard",
                                         ":VNA:CAL:ADD Reflect IdealShortStandard",
                                         ":VNA:CAL:ADD Reflect IdealShortStandard",
                                         ":VNA:CAL:ADD Line",
                                         ":VNA:CAL:ADD Isolation"};
    QCOMPARE(fake.commandsStartingWith(":VNA:CAL:ADD "), expectedAdds);
    const QByteArrayList ports = fake.commandsStartingWith(":VNA:CAL:PORT ");
    // Thirteen entries but twelve port commands, the last of them for entry 11: Isolation at 12
    // gets no ports. Entry 3, the second Open, belongs to port 2, and the Through at 6 takes both
    // ports.
    QCOMPARE(ports.size(), 12);
    QCOMPARE(ports.at(3), QByteArray(":VNA:CAL:PORT 3 2"));
    QCOMPARE(ports.at(6), QByteArray(":VNA:CAL:PORT 6 1 2"));
    QCOMPARE(ports.at(11), QByteArray(":VNA:CAL:PORT 11 1 2"));
    // The reflects got their standard as the second word of ADD, so no separate command assigns
    // it.
    QVERIFY(fake.commandsStartingWith(":VNA:CALibration:STANDard ").isEmpty());

    // A second plan finds everything in place and only reads.
    fake.clearCommands();
    QVERIFY_OK(vna_initiate_calibration(device.get(), VNA_CALIBRATION_TRL_12, 1, &steps, &count));
    QCOMPARE(count, 4u);
    // Entry 9 is the first of the two reflects with IdealShortStandard; 7 and 8 are those with
    // IdealOpenStandard.
    QCOMPARE(steps[2].index, 9u);
    QVERIFY(fake.commandsStartingWith(":VNA:CAL:ADD").isEmpty());
    QVERIFY(fake.commandsStartingWith(":VNA:CAL:PORT ").isEmpty());

    // An impossible type fails after the plan, with its own text and no steps.
    QCOMPARE(vna_initiate_calibration(device.get(), VNA_CALIBRATION_NONE, 0, &steps, &count), VNA_ERROR);
    // Both outputs still held the four steps of the previous plan, so null and zero show that the
    // failing call overwrites them.
    QVERIFY(!steps);
    QCOMPARE(count, 0u);
    QCOMPARE(lastError(device), QByteArray("invalid calibration parameters or no matching steps"));
}

// The kit starts with one Open standard and no through. The library has to create the missing one,
// find out its number, set its delay and then name it when it adds the Through measurement.
void CalibrationWireTest::createsUnknownThroughStandard()
{
    // Switches the scripted kit from one standard to two once the NEW command has arrived. NEW
    // carries no number, so the DELAY command for standard 2 can come about only after the kit is
    // read with the new count.
    std::atomic<bool> created{false};
    MeasurementList list;
    ScpiTestPeer fake(Plain, [&](const QByteArray &command) -> ScpiTestPeer::Answer {
        if (command == ":VNA:CALibration:KIT:STAndard:NUMber?")
            return ScpiTestPeer::line(created ? "2" : "1");
        if (command == ":VNA:CALibration:KIT:STAndard:TYPE? 1")
            return ScpiTestPeer::line("Open");
        if (command == ":VNA:CALibration:KIT:STAndard:1:NAME?")
            return ScpiTestPeer::line("My Open");
        if (command == ":VNA:CALibration:KIT:STAndard:TYPE? 2")
            return ScpiTestPeer::line("THROUGH");
        // Differs in case from the name in the NEW command, "Lumetra Unknown Thru", and so does
        // the type THROUGH above. The standard is still expected to be found.
        if (command == ":VNA:CALibration:KIT:STAndard:2:NAME?")
            return ScpiTestPeer::line("lumetra unknown thru");
        if (command.startsWith(":VNA:CALibration:KIT:STAndard:NEW ")) {
            created = true;
            return ScpiTestPeer::accept();
        }
        if (command.startsWith(":VNA:CALibration:KIT:STAndard:2:DELAY "))
            return ScpiTestPeer::accept();
        // The kit queries must be matched before this call, because the list would answer the
        // standard count with 0.
        return list.answer(command);
    });
    Device device = openFake(fake);
    QVERIFY(device);

    // Passed by pointer to the _ex call; the diagnostics test passes a null pointer there and
    // expects no such standard.
    const uint32_t unknownThrough = 1;
    const vna_calibration_step *steps = nullptr;
    uint32_t count = 0;
    QCOMPARE(
        vna_initiate_calibration_ex(device.get(), VNA_CALIBRATION_SOLT_1, 0, &unknownThrough, &steps, &count),
        VNA_OK);
    QCOMPARE(fake.commandsStartingWith(":VNA:CALibration:KIT:STAndard:NEW "),
             QByteArrayList{":VNA:CALibration:KIT:STAndard:NEW Through \"Lumetra Unknown Thru\""});
    QCOMPARE(fake.commandsStartingWith(":VNA:CALibration:KIT:STAndard:2:DELAY "),
             QByteArrayList{":VNA:CALibration:KIT:STAndard:2:DELAY 60"});
    QVERIFY(
        fake.commandsStartingWith(":VNA:CAL:ADD ").contains(":VNA:CAL:ADD Through \"Lumetra Unknown Thru\""));
    // With an Open in the kit, the measurement is added with that standard's quoted name. On the
    // empty kit of the first test the same command was just ":VNA:CAL:ADD Open".
    QVERIFY(fake.commandsStartingWith(":VNA:CAL:ADD ").contains(":VNA:CAL:ADD Open \"My Open\""));

    // Present already (names compared without case): reused, its delay set again.
    fake.clearCommands();
    QCOMPARE(vna_initiate_calibration_ex(device.get(), VNA_CALIBRATION_SOLT_12, 0, &unknownThrough, &steps,
                                         &count),
             VNA_OK);
    QVERIFY(fake.commandsStartingWith(":VNA:CALibration:KIT:STAndard:NEW ").isEmpty());
    QCOMPARE(fake.commandsStartingWith(":VNA:CALibration:KIT:STAndard:2:DELAY ").size(), 1);
}

namespace {

// A diagnostic handler; user must point to a QStringList that outlives the registration. The text
// is copied, so the line need not stay valid after the call.
void collectLine(const char *line, void *user)
{
    static_cast<QStringList *>(user)->append(QString::fromUtf8(line));
}

// The standard output of the process while it lives, read back into a file.
struct StdoutCapture
{
    StdoutCapture()
    {
        file.open();
        // Text still buffered from before belongs to the real output; without the flush it would
        // end up in the file.
        std::fflush(stdout);
        saved = ::dup(1);
        ::dup2(file.handle(), 1);
    }
    // Puts the output back even if a failing check leaves the test early. The body runs before the
    // members are destroyed, so the temporary file still exists at that point.
    ~StdoutCapture() { restore(); }
    // Ends the capture and returns what was written. It may be called again, as the destructor
    // does after an explicit call: saved is then -1 and the descriptors are left alone.
    QByteArray restore()
    {
        if (saved >= 0) {
            // Must come before the descriptor is switched back, or buffered lines would go to the
            // console and be missing from the result.
            std::fflush(stdout);
            ::dup2(saved, 1);
            ::close(saved);
            saved = -1;
        }
        // Read through a second QFile, which starts at the beginning. The handle of the temporary
        // file shares its position with the redirected output and therefore stands at the end.
        QFile read(file.fileName());
        return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
    }
    QTemporaryFile file;
    int saved = -1;
};

} // namespace

// The kit's standards read while a calibration starts are diagnostic lines: a program that takes
// them gets each line and the standard output stays clean; without a handler they go there.
void CalibrationWireTest::diagnosticLinesGoToTheHandler()
{
    MeasurementList list;
    ScpiTestPeer fake(Plain, [&](const QByteArray &command) -> ScpiTestPeer::Answer {
        if (command == ":VNA:CALibration:KIT:STAndard:NUMber?")
            return ScpiTestPeer::line("1");
        if (command == ":VNA:CALibration:KIT:STAndard:TYPE? 1")
            return ScpiTestPeer::line("Open");
        if (command == ":VNA:CALibration:KIT:STAndard:1:NAME?")
            return ScpiTestPeer::line("My Open");
        return list.answer(command);
    });
    Device device = openFake(fake);
    QVERIFY(device);
    const vna_calibration_step *steps = nullptr;
    uint32_t count = 0;
    QStringList lines;
    {
        // The inner block ends this capture before the second one is made further down.
        StdoutCapture console;
        vna_set_diagnostic_handler(&collectLine, &lines);
        const vna_error_t result =
            vna_initiate_calibration_ex(device.get(), VNA_CALIBRATION_SOLT_1, 0, nullptr, &steps, &count);
        // The handler is set for the whole library and not for one device, and it points at the
        // local list. It is removed before the first QCOMPARE because a failing check returns from
        // the test at once and would leave it registered with a dead list.
        vna_set_diagnostic_handler(nullptr, nullptr);
        QCOMPARE(result, VNA_OK);
        QCOMPARE(console.restore(), QByteArray());
    }
    // Two lines for the one standard: first the answer to its TYPE? query, then its name.
    QCOMPARE(lines, (QStringList{QStringLiteral("Open"), QStringLiteral("My Open")}));
    StdoutCapture console;
    QCOMPARE(vna_initiate_calibration_ex(device.get(), VNA_CALIBRATION_SOLT_1, 0, nullptr, &steps, &count),
             VNA_OK);
    QCOMPARE(console.restore(), QByteArray("Open\nMy Open\n"));
    // Still the two lines from the first start: the second one, after the handler was removed,
    // added nothing.
    QCOMPARE(lines.size(), 2);
}

// The flag is compared exactly: "TRUE" and "1" mean busy, while "true" in lower case counts as not
// busy.
void CalibrationWireTest::readsBusyFlagAlike_data()
{
    QTest::addColumn<QByteArray>("busy");
    QTest::addColumn<bool>("isBusy");
    QTest::newRow("TRUE") << QByteArray("TRUE") << true;
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("FALSE") << QByteArray("FALSE") << false;
    QTest::newRow("lower case") << QByteArray("true") << false;
}

// Puts the same flag before three calls that read it, namely starting a calibration, asking its
// status and activating one, and expects them to agree.
void CalibrationWireTest::readsBusyFlagAlike()
{
    QFETCH(QByteArray, busy);
    QFETCH(bool, isBusy);
    MeasurementList list;
    ScpiTestPeer fake(Plain, [&list](const QByteArray &command) {
        // The list does not know this command, so it is accepted here to let activation succeed in
        // the rows that are not busy.
        if (command.startsWith(":VNA:CAL:ACTivate "))
            return ScpiTestPeer::accept();
        return list.answer(command);
    });
    Device device = openFake(fake);
    QVERIFY(device);
    const vna_calibration_step *steps = nullptr;
    uint32_t count = 0;
    QVERIFY_OK(vna_initiate_calibration(device.get(), VNA_CALIBRATION_OSL_1, 0, &steps, &count));
    // Keeps the steps of the first plan. The refused second start may reset the caller's pointer,
    // but the memory behind the old one must remain valid.
    const vna_calibration_step *first = steps;
    list.setBusy(busy);

    QCOMPARE(vna_initiate_calibration(device.get(), VNA_CALIBRATION_OSL_2, 0, &steps, &count),
             isBusy ? VNA_ERROR : VNA_OK);
    if (isBusy) {
        QCOMPARE(lastError(device), QByteArray("calibration measurement is in progress"));
        QCOMPARE(first[0].prompt, "Connect Open standard to Port 1"); // the earlier plan lives on
    }
    vna_calibration_status status{};
    QVERIFY_OK(vna_get_calibration_status(device.get(), &status));
    QCOMPARE(status.phase == VNA_CALIBRATION_PHASE_MEASURING, isBusy);
    QCOMPARE(vna_activate_calibration(device.get(), VNA_CALIBRATION_OSL_1), isBusy ? VNA_ERROR : VNA_OK);
    if (isBusy) {
        // Activation has its own text for the same condition, and the check below shows that it
        // gives up before the command is sent.
        QCOMPARE(lastError(device), QByteArray("calibration is busy"));
        QVERIFY(fake.commandsStartingWith(":VNA:CAL:ACTivate ").isEmpty());
    }
}

// A plan can go stale between its creation and a measurement. Starting a step therefore has to
// compare the server's entry with the plan again, and a mismatch must neither measure nor lose the
// steps already done.
void CalibrationWireTest::checksPlanBeforeMeasuring()
{
    MeasurementList list;
    ScpiTestPeer fake(Plain, [&list](const QByteArray &command) { return list.answer(command); });
    Device device = openFake(fake);
    QVERIFY(device);
    const vna_calibration_step *steps = nullptr;
    uint32_t count = 0;
    QVERIFY_OK(vna_initiate_calibration(device.get(), VNA_CALIBRATION_OSL_12, 0, &steps, &count));

    QVERIFY_OK(vna_start_measurement_step(device.get(), 4));
    QCOMPARE(fake.commandsStartingWith(":VNA:CAL:MEASure "), QByteArrayList{":VNA:CAL:MEASure 4"});
    vna_calibration_status status{};
    QVERIFY_OK(vna_get_calibration_status(device.get(), &status)); // not busy: the step counts as measured
    // One bit per step number: step 4 alone gives 1 << 4 = 16.
    QCOMPARE(status.measured_steps, 1u << 4);
    QCOMPARE(status.current_step, 4u);

    // Someone moved measurement 3 to port 1: the step is refused before anything is measured.
    list.setPorts(3, "1");
    fake.clearCommands();
    QCOMPARE(vna_start_measurement_step(device.get(), 3), VNA_ERROR);
    QCOMPARE(lastError(device),
             QByteArray("calibration measurement plan changed before local step 3 (server index 3)"));
    QVERIFY(fake.commandsStartingWith(":VNA:CAL:MEASure ").isEmpty());
    QVERIFY_OK(vna_get_calibration_status(device.get(), &status));
    QCOMPARE(status.phase, uint(VNA_CALIBRATION_PHASE_WAITING_NEXT)); // Error gives way on the next status
    // Still 16. Had the refused step 3 been counted, its bit 8 would have made this 24.
    QCOMPARE(status.measured_steps, 1u << 4);
}

// No calibration is started here, so the server list stays empty and the commands under test do
// not depend on a plan.
void CalibrationWireTest::sendsMeasurementCommands()
{
    MeasurementList list;
    ScpiTestPeer fake(Plain, [&list](const QByteArray &command) { return list.answer(command); });
    Device device = openFake(fake);
    QVERIFY(device);

    // Deliberately senseless contents that are not dereferenced. They make it visible that the
    // failing call resets the pointer.
    vna_raw_buffer data{reinterpret_cast<void *>(1), 7};
    QCOMPARE(vna_get_calibration_measurement_data(device.get(), 12, &data), VNA_ERROR);
    QCOMPARE(lastError(device), QByteArray("invalid calibration measurement index for data snapshot"));
    QVERIFY(!data.data);

    // A number that is no mapped step goes to the server as it is, unchecked.
    QVERIFY_OK(vna_start_measurement_step(device.get(), 20));
    const uint32_t indexes[] = {13, 14};
    // Both numbers travel in a single command, separated by a blank. The empty list in the next
    // call is refused locally, which is why just one batch command is expected further down.
    QVERIFY_OK(vna_start_calibration_measurements(device.get(), indexes, 2));
    QCOMPARE(vna_start_calibration_measurements(device.get(), indexes, 0), VNA_ERROR);
    QCOMPARE(lastError(device), QByteArray("measurement index list is empty"));
    QVERIFY_OK(vna_abort_calibration_measurement(device.get(), 0));
    // A single step and a batch use different commands, CAL:MEASure and CALibration:MEASure, so
    // the two prefixes do not match each other's entries.
    QCOMPARE(fake.commandsStartingWith(":VNA:CAL:MEASure "), QByteArrayList{":VNA:CAL:MEASure 20"});
    QCOMPARE(fake.commandsStartingWith(":VNA:CALibration:MEASure "),
             QByteArrayList{":VNA:CALibration:MEASure 13 14"});
    QCOMPARE(fake.commandsStartingWith(":VNA:CALibration:ABORt "),
             QByteArrayList{":VNA:CALibration:ABORt 0"});

    vna_calibration_measurement_status status{};
    // Has the shape of the default "IDLE,-1,0" but must be rejected as a whole, with the reply
    // quoted in the error.
    list.setProgress("MEASURING,100,7");
    QCOMPARE(vna_get_calibration_measurement_status(device.get(), &status), VNA_ERROR);
    QCOMPARE(lastError(device),
             QByteArray("unexpected calibration measurement status response: MEASURING,100,7"));
    QVERIFY(!status.valid);
    // Unlike a malformed reply, a plain ERROR is no failure of the call: it succeeds, marks the
    // status as not valid and leaves no error text behind from the call before.
    list.setProgress("ERROR");
    QVERIFY_OK(vna_get_calibration_measurement_status(device.get(), &status));
    QVERIFY(!status.valid);
    QCOMPARE(lastError(device), QByteArray());
}

// Success needs the word TRUE. Other replies are quoted in upper case, so "false" is reported as
// FALSE and "error" as ERROR, and an empty line becomes "no reply". The replies carry their own
// line feed because they are sent without the line() helper.
void CalibrationWireTest::judgesLoadReplies_data()
{
    QTest::addColumn<QByteArray>("which");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("error"); // empty: loaded
    QTest::newRow("calibration TRUE") << QByteArray("cal") << QByteArray("TRUE\n") << QByteArray();
    QTest::newRow("calibration false")
        << QByteArray("cal") << QByteArray("false\n") << QByteArray("failed to load calibration file: FALSE");
    QTest::newRow("calibration error token") << QByteArray("cal") << QByteArray("EXEC_ERROR\n")
                                             << QByteArray("failed to load calibration file: EXEC_ERROR");
    QTest::newRow("calibration empty")
        << QByteArray("cal") << QByteArray("\n") << QByteArray("failed to load calibration file: no reply");
    QTest::newRow("kit TRUE") << QByteArray("kit") << QByteArray("TRUE\n") << QByteArray();
    QTest::newRow("kit error token") << QByteArray("kit") << QByteArray("error\n")
                                     << QByteArray("failed to load calibration kit: ERROR");
    QTest::newRow("kit empty") << QByteArray("kit") << QByteArray("\n")
                               << QByteArray("failed to load calibration kit: no reply");
    QTest::newRow("setup TRUE") << QByteArray("setup") << QByteArray("TRUE\n") << QByteArray();
    QTest::newRow("setup FALSE") << QByteArray("setup") << QByteArray("FALSE\n")
                                 << QByteArray("failed to load setup: FALSE");
    QTest::newRow("setup error token") << QByteArray("setup") << QByteArray("QUERY_ERROR\n")
                                       << QByteArray("failed to load setup: QUERY_ERROR");
    QTest::newRow("setup empty") << QByteArray("setup") << QByteArray("\n")
                                 << QByteArray("failed to load setup: no reply");
}

void CalibrationWireTest::judgesLoadReplies()
{
    QFETCH(QByteArray, which);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, error);
    ScpiTestPeer fake(Plain, [reply](const QByteArray &command) -> ScpiTestPeer::Answer {
        // Matches the load queries for calibration, kit and setup alike. The status field stays 0,
        // so the verdict rests on the reply text alone.
        if (command.contains("LOAD? "))
            return {true, reply, 0};
        if (command == ":VNA:CALibration:ACTIVE?")
            return ScpiTestPeer::line("SOLT_12");
        return {};
    });
    Device device = openFake(fake);
    QVERIFY(device);
    vna_error_t result = VNA_ERROR;
    // Starts as NONE, so SOLT_12 at the end must have come from the ACTIVE? query.
    vna_calibration_t type = VNA_CALIBRATION_NONE;
    if (which == "cal")
        result = vna_load_calibration(device.get(), "/tmp/a.cal", &type);
    else if (which == "kit")
        result = vna_load_calikit(device.get(), "/tmp/a.calkit");
    else
        result = vna_load_setup(device.get(), "/tmp/a.setup");
    QCOMPARE(result, error.isEmpty() ? VNA_OK : VNA_ERROR);
    // The error column serves twice: empty means that the call succeeds and also that no error
    // text remains.
    QCOMPARE(lastError(device), error);
    if (which == "cal" && error.isEmpty())
        QCOMPARE(type, VNA_CALIBRATION_SOLT_12);
}

// Paths go out inside double quotes, where blanks and semicolons are plain text and backslashes
// are doubled. A double quote would end the string early, and a line feed would end the command,
// so that "*RST" arrived as a command of its own. The refused paths all begin with "/tmp/a", which
// the test searches for.
void CalibrationWireTest::refusesUnsafePaths_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("sent"); // empty: refused before sending
    QTest::newRow("backslashes") << QByteArray("C:\\cal\\a.cal") << QByteArray("\"C:\\\\cal\\\\a.cal\"");
    QTest::newRow("blank and semicolon")
        << QByteArray("/tmp/my cal;1.cal") << QByteArray("\"/tmp/my cal;1.cal\"");
    QTest::newRow("double quote") << QByteArray("/tmp/a\".cal") << QByteArray();
    QTest::newRow("line feed") << QByteArray("/tmp/a\n*RST") << QByteArray();
    QTest::newRow("control character") << QByteArray("/tmp/a\x01.cal") << QByteArray();
}

void CalibrationWireTest::refusesUnsafePaths()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, sent);
    ScpiTestPeer fake(Plain, [](const QByteArray &command) -> ScpiTestPeer::Answer {
        if (command.contains("LOAD? "))
            return ScpiTestPeer::line("TRUE");
        if (command == ":VNA:CALibration:ACTIVE?")
            return ScpiTestPeer::line("SOLT_12");
        if (command.contains("SAVE "))
            return ScpiTestPeer::accept();
        return {};
    });
    Device device = openFake(fake);
    QVERIFY(device);
    // Points into path, which lives until the end of the test.
    const char *p = path.constData();
    const vna_error_t expected = sent.isEmpty() ? VNA_ERROR : VNA_OK;
    QCOMPARE(vna_save_calibration(device.get(), p), expected);
    // The type is optional here: a null pointer is passed and the call must still succeed.
    QCOMPARE(vna_load_calibration(device.get(), p, nullptr), expected);
    QCOMPARE(vna_load_calikit(device.get(), p), expected);
    QCOMPARE(vna_save_setup(device.get(), p), expected);
    QCOMPARE(vna_load_setup(device.get(), p), expected);
    if (sent.isEmpty()) {
        QCOMPARE(lastError(device), QByteArray("file path contains a double quote or a control character"));
        QCOMPARE(vna_update_firmware(device.get(), p, 0), VNA_ERROR);
        QCOMPARE(lastError(device), QByteArray("firmware path contains unsupported SCPI characters"));
        // A refused path must not have reached the peer in any command, not even in part.
        for (const QByteArray &command : fake.commands())
            QVERIFY2(!command.contains("/tmp/a"), command.constData());
        return;
    }
    // In the order of the five calls above, since the recorded commands are compared as a
    // sequence.
    const QByteArrayList expectedCommands = {":VNA:CAL:SAVE " + sent, ":VNA:CALibration:LOAD? " + sent,
                                             ":VNA:CAL:KIT:LOAD? " + sent, ":DEVice:SETUP:SAVE " + sent,
                                             ":DEVice:SETUP:LOAD? " + sent};
    QByteArrayList got;
    for (const QByteArray &command : fake.commands()) {
        // Leaves out the other traffic, such as the ACTIVE? query.
        if (command.contains("SAVE ") || command.contains("LOAD? "))
            got << command;
    }
    QCOMPARE(got, expectedCommands);
}

// Values are clamped to 0 to 100 and a percent sign is tolerated: 150, -5 and "42%" are reported
// as 100, 0 and 42. The status decides at the end: 1 passes, while 32 fails the update although
// its progress of 10 was already reported. A bad number and a line without the blank after the
// prefix have different error texts, and neither reaches the callback.
void CalibrationWireTest::runsFirmwareUpdate_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<int>("esr");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QVector<int>>("progress");
    QTest::newRow("clamped progress")
        << QByteArray("FWUPDATE_PROGRESS 150\nFWUPDATE_PROGRESS -5\nFWUPDATE_PROGRESS 42%\n") << 1
        << QByteArray() << QVector<int>{100, 0, 42};
    QTest::newRow("error status") << QByteArray("FWUPDATE_PROGRESS 10\n") << 32
                                  << QByteArray("firmware update returned SCPI error status: 32")
                                  << QVector<int>{10};
    QTest::newRow("bad progress") << QByteArray("FWUPDATE_PROGRESS x\n") << 0
                                  << QByteArray(
                                         "invalid firmware update progress response: FWUPDATE_PROGRESS x")
                                  << QVector<int>{};
    QTest::newRow("prefix without blank")
        << QByteArray("FWUPDATE_PROGRESS\n") << 0
        << QByteArray("unexpected firmware update response: FWUPDATE_PROGRESS") << QVector<int>{};
}

void CalibrationWireTest::runsFirmwareUpdate()
{
    QFETCH(QByteArray, lines);
    QFETCH(int, esr);
    QFETCH(QByteArray, error);
    QFETCH(QVector<int>, progress);
    ScpiTestPeer fake(Plain, [lines, esr](const QByteArray &command) -> ScpiTestPeer::Answer {
        if (command.startsWith(":DEVice:UPDATE "))
            return {true, lines, quint8(esr)};
        return {};
    });
    Device device = openFake(fake);
    QVERIFY(device);
    QVector<int> reported;
    // Captures nothing, so it converts to the plain function pointer the library takes; the vector
    // travels through the user argument.
    const auto record = [](int percent, void *user) { static_cast<QVector<int> *>(user)->append(percent); };
    QCOMPARE(vna_update_firmware_with_progress(device.get(), "C:\\fw\\image.bin", 30000, record, &reported),
             error.isEmpty() ? VNA_OK : VNA_ERROR);
    QCOMPARE(lastError(device), error);
    // Read without a lock directly after the call, so the test relies on the callbacks having
    // finished by then.
    QCOMPARE(reported, progress);
    // Firmware paths are treated differently from the calibration and setup paths: backslashes
    // become forward slashes and are not doubled.
    QCOMPARE(fake.commandsStartingWith(":DEVice:UPDATE "),
             QByteArrayList{":DEVice:UPDATE \"C:/fw/image.bin\""});
}

// The command list names the update command in lower case and short form, "dev:update", while the
// library sends ":DEVice:UPDATE". The two must be recognised as the same.
void CalibrationWireTest::recognisesFirmwareCapability()
{
    ScpiTestPeer fake(Plain, [](const QByteArray &command) -> ScpiTestPeer::Answer {
        if (command == "*LST?")
            return ScpiTestPeer::line("*idn,dev:update");
        return {};
    });
    Device device = openFake(fake);
    QVERIFY(device);
    bool supported = false;
    QVERIFY_OK(vna_query_firmware_update_capability(device.get(), &supported));
    QVERIFY(supported);
    QVERIFY(vna_is_session_open(device.get())); // the closing silence keeps the session
}

// Provides main with a QCoreApplication, so the test needs no display. The moc file has to be
// included after it or at least after the class, because Q_OBJECT is used in a source file and not
// in a header.
QTEST_GUILESS_MAIN(CalibrationWireTest)
#include "tst_calibrationwire.moc"
