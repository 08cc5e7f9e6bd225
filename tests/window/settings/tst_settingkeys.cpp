/*
 * Checks that settings keys are written, read, defaulted and assigned to files as the tables here
 * say. writeRows pairs a write action with the complete text it must leave, readRows pairs a read
 * with its results from a full and an empty file, and fileRows pairs a declaration with the file
 * it belongs to. The _data slots turn table positions into test rows, and the slot of the same
 * name looks the row up again, so both must use the same table. Tests that need a settings file on
 * disk share one path and write its starting contents first.
 */
#include "calibration/electroniccalibrationunit.h"
#include "runtime/lumetraresources.h"
#include "runtime/servicesettings.h"
#include "runtime/settingsfiles.h"
#include "runtime/windowsettings.h"
#include "scpiforward/forwardingsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <vector>

namespace {

using namespace ServiceSettings;
using namespace WindowSettings;

// A settings file with a comment and a group of its own, so that a key written line by line
// (the rest stays) reads differently from one written by a rewrite of the whole file.
const QByteArray Seed = "; kept by line edits\n[Update]\nLanguage=cn\n";

// One write and its result: name labels the test row, write changes the file at the path it is
// given, and expected is the text of the whole file afterwards, so damage to neighbouring lines
// shows as well.
struct WriteRow
{
    const char *name;
    std::function<void(const QString &)> write;
    QByteArray expected;
};

// Makes a write action that edits a single line. T is deduced from the key and from the value, and
// the two must agree: an unsigned port needs 19600u, as a plain 19600 would not compile.
template <typename T> std::function<void(const QString &)> line(const SettingKey<T> &key, T value)
{
    // Key and value are captured by copy, because the action is stored in a static table and runs
    // long after this call. A failing QVERIFY returns from the lambda alone, so the caller still
    // goes on to compare the file text.
    return [key, value](const QString &path) { QVERIFY(writeSettingLine(path, key, value)); };
}

// Makes a write action that goes through QSettings, which writes the file anew. The rows using it
// expect the comment at the top of Seed to be gone and the groups to be separated by a blank line.
template <typename T> std::function<void(const QString &)> rewrite(const SettingKey<T> &key, T value)
{
    return [key, value](const QString &path) {
        SettingsFile settings(path);
        storeSetting(settings, key, value);
        // QSettings may hold a change back until later. sync() writes it now, so that status()
        // reports an error from the actual write.
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    };
}

// The expected text when the key's group is not in Seed yet. For Device and port=19600 it is Seed
// unchanged, a blank line, [Device] and then port=19600.
QByteArray appended(const QByteArray &group, const QByteArray &line)
{
    return Seed + "\n[" + group + "]\n" + line + "\n";
}

// The expected text for a key without a group. Its line has to stand before [Update], since below
// that header it would be read as Update/Language, Update/Theme and so on; the comment stays
// first.
QByteArray topLevel(const QByteArray &line)
{
    return "; kept by line edits\n" + line + "\n[Update]\nLanguage=cn\n";
}

// Each key with the writer its users call, and the file text that leaves.
const std::vector<WriteRow> &writeRows()
{
    // Built on the first call, from a test slot, and kept for the run. The rows also fix details
    // of the text: 6.0 is written as 6 but 47.5 stays 47.5, the last slash of PlotB/Trace3/Format
    // separates the group PlotB/Trace3 from the key Format, and Update/Language replaces the
    // existing cn where it stands, while Update/Url is added at the end of that group. ListenPort
    // appears twice because both ways of writing are checked for it, under different row names.
    static const std::vector<WriteRow> rows = {
        {"Language", line(Language, QStringLiteral("zh_CN")), topLevel("Language=zh_CN")},
        {"Theme", line(Theme, QStringLiteral("Light")), topLevel("Theme=Light")},
        {"Device/addr", line(DeviceAddress, QStringLiteral("10.0.0.7")), appended("Device", "addr=10.0.0.7")},
        {"Device/port", line(DevicePort, 19600u), appended("Device", "port=19600")},
        {"ScpiForwarding/Enabled", line(ForwardingSettings::Enabled, true),
         appended("ScpiForwarding", "Enabled=true")},
        {"ScpiForwarding/ListenAddress", line(ForwardingSettings::ListenAddress, QStringLiteral("0.0.0.0")),
         appended("ScpiForwarding", "ListenAddress=0.0.0.0")},
        {"ScpiForwarding/ListenPort", line(ForwardingSettings::ListenPort, 5026u),
         appended("ScpiForwarding", "ListenPort=5026")},
        {"ScpiForwarding/ListenPort rewritten", rewrite(ForwardingSettings::ListenPort, 5027u),
         "[ScpiForwarding]\nListenPort=5027\n\n[Update]\nLanguage=cn\n"},
        {"ScpiForwarding/AllowRemote", line(ForwardingSettings::AllowRemote, true),
         appended("ScpiForwarding", "AllowRemote=true")},
        {"ScpiForwarding/TransactionTimeoutMs", line(ForwardingSettings::TransactionTimeoutMs, 1500),
         appended("ScpiForwarding", "TransactionTimeoutMs=1500")},
        {"ScpiForwarding/MaxRequestBytes", line(ForwardingSettings::MaxRequestBytes, 4096),
         appended("ScpiForwarding", "MaxRequestBytes=4096")},
        {"ScpiForwarding/MaxBufferedBytes", line(ForwardingSettings::MaxBufferedBytes, 8192),
         appended("ScpiForwarding", "MaxBufferedBytes=8192")},
        {"ScpiForwarding/LogPayload", line(ForwardingSettings::LogPayload, true),
         appended("ScpiForwarding", "LogPayload=true")},
        {"RfuThermalControl/Enabled", line(RfuThermalEnabled, true),
         appended("RfuThermalControl", "Enabled=true")},
        {"RfuThermalControl/TargetTemperatureC", line(RfuThermalTargetC, 47.5),
         appended("RfuThermalControl", "TargetTemperatureC=47.5")},
        {"RfuThermalControl/GuardSocket", line(RfuThermalGuardSocket, QStringLiteral("/run/guard.sock")),
         appended("RfuThermalControl", "GuardSocket=/run/guard.sock")},
        {"RfuThermalControl/DeviceProfile", line(RfuThermalDeviceProfile, QStringLiteral("/etc/rfu.ini")),
         appended("RfuThermalControl", "DeviceProfile=/etc/rfu.ini")},
        {"ElectronicCalibration/UnitPort",
         line(ElectronicCalibrationUnit::UnitPortSetting, QStringLiteral("/dev/pts/7")),
         appended("ElectronicCalibration", "UnitPort=/dev/pts/7")},
        {"StartupMode", line(StartupMode, QStringLiteral("User")), topLevel("StartupMode=User")},
        {"StartupUserPath", line(StartupUserPath, QStringLiteral("/data/a.vnaz")),
         topLevel("StartupUserPath=/data/a.vnaz")},
        {"MainWindow/Size", rewrite(MainWindowSize, QSize(1280, 800)),
         "[MainWindow]\nSize=@Size(1280 800)\n\n[Update]\nLanguage=cn\n"},
        {"Brightness", line(Brightness, 0.45), topLevel("Brightness=0.45")},
        {"HapticFeedback", line(HapticFeedback, true), topLevel("HapticFeedback=true")},
        {"Update/Notification", rewrite(UpdateNotification, false),
         "[Update]\nLanguage=cn\nNotification=false\n"},
        {"Update/Url", line(UpdateUrl, QStringLiteral("http://host/p.zip")),
         "; kept by line edits\n[Update]\nLanguage=cn\nUrl=http://host/p.zip\n"},
        {"Update/BaseUrl", line(UpdateBaseUrl, QStringLiteral("http://host/")),
         "; kept by line edits\n[Update]\nLanguage=cn\nBaseUrl=http://host/\n"},
        {"Update/PackageName", line(UpdatePackageName, QStringLiteral("Lumetra")),
         "; kept by line edits\n[Update]\nLanguage=cn\nPackageName=Lumetra\n"},
        {"Update/Language", line(UpdateLanguage, QStringLiteral("en")),
         "; kept by line edits\n[Update]\nLanguage=en\n"},
        {"Interaction/ActiveTraceDoubleClickYTolerancePx", line(ActiveTraceDoubleClickYTolerancePx, 6.0),
         appended("Interaction", "ActiveTraceDoubleClickYTolerancePx=6")},
        {"Interaction/DoubleClickPeakHalfWidthPx", line(DoubleClickPeakHalfWidthPx, 2.5),
         appended("Interaction", "DoubleClickPeakHalfWidthPx=2.5")},
        {"Interaction/MarkerHitTolerancePx", line(MarkerHitTolerancePx, 9.0),
         appended("Interaction", "MarkerHitTolerancePx=9")},
        {"PlotB/Trace3/Format",
         line(plotTraceFormat(QStringLiteral("PlotB"), 3), QStringLiteral("FormatPhase")),
         appended("PlotB/Trace3", "Format=FormatPhase")},
        {"PlotD/Trace4/SParam", line(plotTraceSParam(QStringLiteral("PlotD"), 4), QStringLiteral("S12")),
         appended("PlotD/Trace4", "SParam=S12")},
    };
    return rows;
}

// A settings file as the program and its users write it today.
const QByteArray TodaysFile = "; Standard Chinese release defaults.\n"
                              "[General]\n"
                              "Language=zh_CN\n"
                              "Theme=Light\n"
                              "StartupMode=User\n"
                              "StartupUserPath=/home/\xe7\x94\xa8\xe6\x88\xb7/start.vnaz\n"
                              "Brightness=0.62\n"
                              "HapticFeedback=true\n"
                              "\n"
                              "[Device]\n"
                              "addr=192.168.1.20\n"
                              "port=19700\n"
                              "\n"
                              "[MainWindow]\n"
                              "Size=@Size(1400 900)\n"
                              "\n"
                              "[ScpiForwarding]\n"
                              "Enabled=true\n"
                              "ListenAddress=0.0.0.0\n"
                              "ListenPort=5030\n"
                              "AllowRemote=true\n"
                              "TransactionTimeoutMs=2500\n"
                              "MaxRequestBytes=1024\n"
                              "MaxBufferedBytes=2048\n"
                              "LogPayload=true\n"
                              "\n"
                              "[RfuThermalControl]\n"
                              "Enabled=true\n"
                              "TargetTemperatureC=41.5\n"
                              "GuardSocket=/run/g.sock\n"
                              "DeviceProfile=/etc/p.ini\n"
                              "\n"
                              "[ElectronicCalibration]\n"
                              "UnitPort=ttyUSB3\n"
                              "\n"
                              "[Update]\n"
                              "Notification=false\n"
                              "Url=http://mirror/p.zip\n"
                              "BaseUrl=http://mirror/\n"
                              "PackageName=LumetraPro\n"
                              "Language=en\n"
                              "\n"
                              "[Interaction]\n"
                              "ActiveTraceDoubleClickYTolerancePx=7\n"
                              "DoubleClickPeakHalfWidthPx=3.5\n"
                              "MarkerHitTolerancePx=11\n"
                              "\n"
                              "[PlotC]\n"
                              "Trace2\\Format=FormatSmith\n"
                              "Trace2\\SParam=S22\n"
                              "\n"
                              "[PlotA/Trace4]\n"
                              "Format=FormatPhase\n";

// One key's read action with its two expected results. QVariant lets keys of different types share
// a table.
struct ReadRow
{
    const char *name;
    std::function<QVariant(const QSettings &)> read;
    QVariant stored;   // what TodaysFile gives
    QVariant fallback; // what an empty file gives
};

// Makes a read action that holds its own copy of the key. fromValue keeps the type T in the
// QVariant, so a port arrives as an unsigned number and not as text.
template <typename T> std::function<QVariant(const QSettings &)> reader(const SettingKey<T> &key)
{
    return [key](const QSettings &settings) { return QVariant::fromValue(readSetting(settings, key)); };
}

const std::vector<ReadRow> &readRows()
{
    // In each row the stored value differs from the fallback, so a key that is not found in the
    // file cannot pass by returning its default: Device/port must give 19700 from TodaysFile and
    // 19542 from an empty file. The plot rows cover two spellings of a nested key, Trace2\Format
    // under [PlotC] and Format under [PlotA/Trace4]. The StartupUserPath row needs the file's
    // bytes to be decoded as UTF-8, and keys under [General] are read without a group name.
    static const std::vector<ReadRow> rows = {
        {"Language", reader(Language), QStringLiteral("zh_CN"), QStringLiteral("English")},
        {"Theme", reader(Theme), QStringLiteral("Light"), QStringLiteral("Dark")},
        {"Device/addr", reader(DeviceAddress), QStringLiteral("192.168.1.20"), QStringLiteral("127.0.0.1")},
        {"Device/port", reader(DevicePort), 19700u, 19542u},
        {"ScpiForwarding/Enabled", reader(ForwardingSettings::Enabled), true, false},
        {"ScpiForwarding/ListenAddress", reader(ForwardingSettings::ListenAddress), QStringLiteral("0.0.0.0"),
         QStringLiteral("127.0.0.1")},
        {"ScpiForwarding/ListenPort", reader(ForwardingSettings::ListenPort), 5030u, 5025u},
        {"ScpiForwarding/AllowRemote", reader(ForwardingSettings::AllowRemote), true, false},
        {"ScpiForwarding/TransactionTimeoutMs", reader(ForwardingSettings::TransactionTimeoutMs), 2500,
         30000},
        {"ScpiForwarding/MaxRequestBytes", reader(ForwardingSettings::MaxRequestBytes), 1024, 65536},
        {"ScpiForwarding/MaxBufferedBytes", reader(ForwardingSettings::MaxBufferedBytes), 2048, 1048576},
        {"ScpiForwarding/LogPayload", reader(ForwardingSettings::LogPayload), true, false},
        {"RfuThermalControl/Enabled", reader(RfuThermalEnabled), true, false},
        {"RfuThermalControl/TargetTemperatureC", reader(RfuThermalTargetC), 41.5, 45.0},
        {"RfuThermalControl/GuardSocket", reader(RfuThermalGuardSocket), QStringLiteral("/run/g.sock"),
         QString()},
        {"RfuThermalControl/DeviceProfile", reader(RfuThermalDeviceProfile), QStringLiteral("/etc/p.ini"),
         QString()},
        {"ElectronicCalibration/UnitPort", reader(ElectronicCalibrationUnit::UnitPortSetting),
         QStringLiteral("ttyUSB3"), QString()},
        {"StartupMode", reader(StartupMode), QStringLiteral("User"), QStringLiteral("Default")},
        {"StartupUserPath", reader(StartupUserPath), QStringLiteral("/home/用户/start.vnaz"), QString()},
        {"MainWindow/Size", reader(MainWindowSize), QSize(1400, 900), QSize()},
        {"Brightness", reader(Brightness), 0.62, 0.3},
        {"HapticFeedback", reader(HapticFeedback), true, false},
        {"Update/Notification", reader(UpdateNotification), false, true},
        {"Update/Url", reader(UpdateUrl), QStringLiteral("http://mirror/p.zip"), QString()},
        {"Update/BaseUrl", reader(UpdateBaseUrl), QStringLiteral("http://mirror/"),
         QStringLiteral("https://update.corvane.com/lumetra/")},
        {"Update/PackageName", reader(UpdatePackageName), QStringLiteral("LumetraPro"), QString()},
        {"Update/Language", reader(UpdateLanguage), QStringLiteral("en"), QStringLiteral("cn")},
        {"Interaction/ActiveTraceDoubleClickYTolerancePx", reader(ActiveTraceDoubleClickYTolerancePx), 7.0,
         0.0},
        {"Interaction/DoubleClickPeakHalfWidthPx", reader(DoubleClickPeakHalfWidthPx), 3.5, 0.0},
        {"Interaction/MarkerHitTolerancePx", reader(MarkerHitTolerancePx), 11.0, 0.0},
        {"PlotC/Trace2/Format", reader(plotTraceFormat(QStringLiteral("PlotC"), 2)),
         QStringLiteral("FormatSmith"), QString()},
        {"PlotC/Trace2/SParam", reader(plotTraceSParam(QStringLiteral("PlotC"), 2)), QStringLiteral("S22"),
         QString()},
        {"PlotA/Trace4/Format", reader(plotTraceFormat(QStringLiteral("PlotA"), 4)),
         QStringLiteral("FormatPhase"), QString()},
    };
    return rows;
}

// A declaration as the checks below compare it.
struct Declared
{
    QString key;
    QVariant fallback;
    SettingsFileKind file;
};

// Drops the key's type so that declarations of different types fit one table. The QVariant still
// knows the type of the default, which embeddedDefaultsAreDeclared uses to convert the seeded
// text.
template <typename T> Declared declared(const SettingKey<T> &key)
{
    return {key.key, QVariant::fromValue(key.fallback), key.file};
}

// setting.file is what the declaration says and file is what the test expects. They are kept apart
// so that moving a key to another file fails until this table is changed too.
struct FileRow
{
    Declared setting;
    SettingsFileKind file; // the file it must live in
};

// Every declaration with its file: the interface language is the installation's, the fan guard's
// settings the installation's file whatever profile runs, everything else the device profile's.
const std::vector<FileRow> &fileRows()
{
    constexpr SettingsFileKind Profile = SettingsFileKind::Profile;
    // A new key needs a row here, or a default seeded for it is reported as not declared.
    // plotTraceFormat and plotTraceSParam build a key from a plot and a trace number, and PlotA
    // with trace 1 stands for them. Rows are found by the exact key, so a seeded default for
    // another plot or trace would need its own row.
    static const std::vector<FileRow> rows = {
        {declared(Language), SettingsFileKind::Interface},
        {declared(Theme), Profile},
        {declared(DeviceAddress), Profile},
        {declared(DevicePort), Profile},
        {declared(ForwardingSettings::Enabled), Profile},
        {declared(ForwardingSettings::ListenAddress), Profile},
        {declared(ForwardingSettings::ListenPort), Profile},
        {declared(ForwardingSettings::AllowRemote), Profile},
        {declared(ForwardingSettings::TransactionTimeoutMs), Profile},
        {declared(ForwardingSettings::MaxRequestBytes), Profile},
        {declared(ForwardingSettings::MaxBufferedBytes), Profile},
        {declared(ForwardingSettings::LogPayload), Profile},
        {declared(RfuThermalEnabled), SettingsFileKind::Installation},
        {declared(RfuThermalTargetC), SettingsFileKind::Installation},
        {declared(RfuThermalGuardSocket), SettingsFileKind::Installation},
        {declared(RfuThermalDeviceProfile), SettingsFileKind::Installation},
        {declared(ElectronicCalibrationUnit::UnitPortSetting), Profile},
        {declared(StartupMode), Profile},
        {declared(StartupUserPath), Profile},
        {declared(MainWindowSize), Profile},
        {declared(Brightness), Profile},
        {declared(HapticFeedback), Profile},
        {declared(UpdateNotification), Profile},
        {declared(UpdateUrl), Profile},
        {declared(UpdateBaseUrl), Profile},
        {declared(UpdatePackageName), Profile},
        {declared(UpdateLanguage), Profile},
        {declared(ActiveTraceDoubleClickYTolerancePx), Profile},
        {declared(DoubleClickPeakHalfWidthPx), Profile},
        {declared(MarkerHitTolerancePx), Profile},
        {declared(plotTraceFormat(QStringLiteral("PlotA"), 1)), Profile},
        {declared(plotTraceSParam(QStringLiteral("PlotA"), 1)), Profile},
    };
    return rows;
}

// Keys whose declared default is not the embedded file's; each declaration says why.
const QStringList DefaultsUnlikeEmbedded = {QStringLiteral("Language"), QStringLiteral("Update/PackageName")};

// A file that cannot be opened reads as empty. No row of writeRows expects an empty text, so such
// a failure still shows in the comparison.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, so old contents do not survive. Empty bytes are valid input:
// write() returns 0, which equals the size, and an empty file is left behind. The file is closed
// on return, so the caller can open it straight away.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Passes the table position as test data, because a plain int needs no metatype registration as
// the row structs would. Row must have a name that serves as a tag; FileRow has none, so its _data
// slot builds the tags from the keys.
template <typename Row> void addRowIndices(const std::vector<Row> &rows)
{
    QTest::addColumn<int>("row");
    for (size_t i = 0; i < rows.size(); ++i)
        QTest::newRow(rows[i].name) << int(i);
}

} // namespace

class SettingKeysTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // One path for all tests that write a settings file; the directory goes away with the test
    // object.
    QString path() const { return m_dir.filePath(QStringLiteral("settings.ini")); }

private slots:
    // Qt Test calls this once before the other slots, so the resources are set up before the
    // embedded defaults are opened.
    void initTestCase() { initLumetraResources(); }

    // Runs after each test function and each data row, so no file is left for the next one. After
    // a test that wrote nothing, remove() merely returns false.
    void cleanup() { QFile::remove(path()); }

    // A key the embedded defaults seed is declared, and reads the same when absent unless its
    // declaration says why not.
    void embeddedDefaultsAreDeclared()
    {
        const SettingsFile embedded(defaultSettingsResourcePath());
        const QStringList keys = embedded.allKeys();
        // Without this check a resource that did not load would give an empty key list, and the
        // loop would pass without comparing anything.
        QVERIFY(keys.contains(QStringLiteral("Language")));
        for (const QString &key : keys) {
            // Both calls of fileRows() return the same static table, so the iterators belong
            // together.
            const auto row = std::find_if(fileRows().cbegin(), fileRows().cend(),
                                          [&](const FileRow &r) { return r.setting.key == key; });
            QVERIFY2(row != fileRows().cend(), qPrintable(key + QStringLiteral(" is not declared")));
            // An INI file gives text, while the declared default has a type. convert() changes
            // seeded in place, so a text 0.3 becomes the double 0.3 before the comparison, and
            // text that does not fit the type fails here.
            QVariant seeded = embedded.value(key);
            QVERIFY2(seeded.convert(row->setting.fallback.userType()), qPrintable(key));
            // Works in both directions: a key outside DefaultsUnlikeEmbedded must be equal, and a
            // listed key must differ. A list entry therefore fails once its two defaults agree and
            // has to be removed.
            QVERIFY2((seeded != row->setting.fallback) == DefaultsUnlikeEmbedded.contains(key),
                     qPrintable(key + QStringLiteral(": ") + seeded.toString() + QStringLiteral(" seeded, ") +
                                row->setting.fallback.toString() + QStringLiteral(" declared")));
        }
    }

    void settingsLiveInTheirFiles_data()
    {
        QTest::addColumn<int>("row");
        // The key is the tag, so keys in the table should be unique for a failing row to be
        // recognised.
        for (size_t i = 0; i < fileRows().size(); ++i)
            QTest::newRow(qPrintable(fileRows()[i].setting.key)) << int(i);
    }

    void settingsLiveInTheirFiles()
    {
        QFETCH(int, row);
        QCOMPARE(int(fileRows()[size_t(row)].setting.file), int(fileRows()[size_t(row)].file));
    }

    // Each kind of file is the one the instance context published; without one, the installation's.
    void fileKindsResolveToTheirFiles()
    {
        QCoreApplication *app = QCoreApplication::instance();
        // cleanPath resolves the "..": a program in /opt/app/bin gives
        // /opt/app/configuration/settings.ini.
        const QString installation = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                     QStringLiteral("/../configuration/settings.ini"));
        const QString profile = m_dir.filePath(QStringLiteral("devices/A1/settings.ini"));
        const QString ui = m_dir.filePath(QStringLiteral("installations/1/ui-settings.ini"));
        // The paths are published as properties of the application object. The files are not
        // created, since the test compares nothing but paths.
        app->setProperty("vnaSettingsPath", profile);
        app->setProperty("vnaUiSettingsPath", ui);
        const QStringList published = {settingsFilePath(SettingsFileKind::Profile),
                                       settingsFilePath(SettingsFileKind::Interface),
                                       settingsFilePath(SettingsFileKind::Installation)};
        // An invalid QVariant removes a dynamic property. This is done before the first QCOMPARE,
        // because a failing one returns at once and would leave the paths published for the tests
        // that follow.
        app->setProperty("vnaSettingsPath", QVariant());
        app->setProperty("vnaUiSettingsPath", QVariant());
        QCOMPARE(published, QStringList({profile, ui, installation}));
        // With nothing published, the profile and interface kinds fall back to the installation's
        // file.
        QCOMPARE(settingsFilePath(SettingsFileKind::Profile), installation);
        QCOMPARE(settingsFilePath(SettingsFileKind::Interface), installation);
    }

    void writesTodaysText_data() { addRowIndices(writeRows()); }

    void writesTodaysText()
    {
        QFETCH(int, row);
        const WriteRow &r = writeRows()[size_t(row)];
        // Each row starts from the same Seed, so its expected text does not depend on the rows
        // before it.
        QVERIFY(writeAll(path(), Seed));
        r.write(path());
        // Compares the bytes of the whole file, including comments, blank lines and the order of
        // groups.
        QCOMPARE(readAll(path()), r.expected);
    }

    void readsTodaysFile_data() { addRowIndices(readRows()); }

    void readsTodaysFile()
    {
        QFETCH(int, row);
        const ReadRow &r = readRows()[size_t(row)];
        QVERIFY(writeAll(path(), TodaysFile));
        // The settings object is created after the file is written and lives for this statement,
        // so it does not carry over into the second half of the test.
        QCOMPARE(r.read(SettingsFile(path())), r.stored);
        // Replaces the contents with nothing, so the same read now has to give the declared
        // default.
        QVERIFY(writeAll(path(), QByteArray()));
        QCOMPARE(r.read(SettingsFile(path())), r.fallback);
    }

    // A key rewritten by QSettings keeps a path that the line editor stored in UTF-8.
    void rewriteKeepsNonAsciiText()
    {
        // Characters outside Latin-1, so that a wrong encoding on either side changes the text.
        const QString userPath = QStringLiteral("/home/用户/开机.vnaz");
        QVERIFY(writeAll(path(), QByteArray()));
        QVERIFY(writeSettingLine(path(), StartupUserPath, userPath));
        {
            // The braces matter: the destructor of the settings object writes the pending change,
            // and the file is read again after that. Storing the window size makes QSettings write
            // the whole file, so the path is decoded and encoded once more although nobody changed
            // it.
            SettingsFile settings(path());
            storeSetting(settings, MainWindowSize, QSize(900, 700));
        }
        const SettingsFile settings(path());
        // Both values are read back through a new object: the old path must be intact and the new
        // size must be there.
        QCOMPARE(readSetting(settings, StartupUserPath), userPath);
        QCOMPARE(readSetting(settings, MainWindowSize), QSize(900, 700));
    }
};

// Creates a QCoreApplication without a GUI, the object that fileKindsResolveToTheirFiles gets from
// instance(). The class is declared in a source file, so its moc output has to be included after
// it.
QTEST_GUILESS_MAIN(SettingKeysTest)

#include "tst_settingkeys.moc"
