/*
 * Turns the command line into Options, finds the list of simulated devices, and produces the JSON
 * and files handed back to the starting program. parseArguments() fills the Options whose
 * simDevicesFile decides where loadDevices() looks, and the entries found there have the form
 * deviceListJson() prints. The functions share no state: results go through pointers, the bool
 * tells success, and on failure the text is in `error`, which must not be null. The caller's
 * options and device list are replaced only on success, so a failed call leaves them as they were.
 */
#include "server/launch.h"

#include "server/controlhelp.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace Launch {
namespace {
// Device lists are small; anything bigger is a mistake in the test setup.
constexpr qint64 MaxDeviceListBytes = 1048576;

// Accepts decimal 0 to 65535 and leaves `*port` untouched on anything else. Zero passes on
// purpose, since it asks for a free port.
bool parsePort(const QString &text, quint16 *port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    // The range is checked before narrowing, because the cast would wrap silently: 70000 would
    // become port 4464. Negative numbers and text already fail in toUInt().
    if (!ok || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}
} // namespace

// Works on a local Options and copies it out at the very end, so no error path leaves a
// half-filled result. Checks run in a fixed order and the first failure is the one reported:
// syntax, help, stray arguments, single values, then combinations.
bool parseArguments(const QStringList &arguments, Options *options, QString *error, bool *helpShown)
{
    // Cleared first, so that a false result with this still false means bad input and not a
    // request for help.
    if (helpShown)
        *helpShown = false;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated measurement server of the Lumetra analysers"));
    // Kept so that it can be queried below; parse() does not act on the help option by itself.
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption listDevices(QStringLiteral("list-devices-json"),
                                         QStringLiteral("Print the device list as one JSON object and exit"));
    const QCommandLineOption lumetraLaunch(QStringLiteral("lumetra-launch"),
                                           QStringLiteral("Serve SCPI as started by the main program"));
    const QCommandLineOption noGui(QStringLiteral("no-gui"),
                                   QStringLiteral("Run without a window (always so)"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("SCPI port, 0 for a free one (19542)"),
                                  QStringLiteral("port"));
    const QCommandLineOption controlPort(QStringLiteral("control-port"),
                                         QStringLiteral("Fault-injection control port, 0 for a free one"),
                                         QStringLiteral("port"));
    const QCommandLineOption listenAddress(QStringLiteral("listen-address"),
                                           QStringLiteral("Address to listen on (127.0.0.1)"),
                                           QStringLiteral("address"));
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("Serial of the device to open"),
                                    QStringLiteral("serial"));
    const QCommandLineOption deviceDriver(QStringLiteral("device-driver"),
                                          QStringLiteral("Driver of the device to open"),
                                          QStringLiteral("driver"));
    const QCommandLineOption settingsFile(QStringLiteral("settings-file"),
                                          QStringLiteral("Server settings file"), QStringLiteral("path"));
    const QCommandLineOption instanceDir(QStringLiteral("instance-dir"),
                                         QStringLiteral("Per-instance folder"), QStringLiteral("path"));
    const QCommandLineOption readyFile(QStringLiteral("ready-file"),
                                       QStringLiteral("Ready file written once the server listens"),
                                       QStringLiteral("path"));
    const QCommandLineOption ownerSocket(
        QStringLiteral("owner-socket"),
        QStringLiteral("Local socket of the owner; the server exits when it closes"), QStringLiteral("name"));
    const QCommandLineOption factoryCalibrationDir(QStringLiteral("factory-calibration-dir"),
                                                   QStringLiteral("Folder of factory calibration packages"),
                                                   QStringLiteral("path"));
    const QCommandLineOption simDevicesFile(QStringLiteral("sim-devices-file"),
                                            QStringLiteral("JSON array of simulated devices"),
                                            QStringLiteral("path"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the simulated noise"),
                                  QStringLiteral("number"));
    parser.addOptions({listDevices, lumetraLaunch, noGui, port, controlPort, listenAddress, device,
                       deviceDriver, settingsFile, instanceDir, readyFile, ownerSocket, factoryCalibrationDir,
                       simDevicesFile, seed});

    // parse() reports problems through its return value, where process() would print and end the
    // program. An unknown option or a missing value ends here even when --help is also given, so
    // `--help --bogus` yields the error and not the help.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    // Looked at before any value is checked, so --help works next to a bad port or with no mode
    // chosen. The result is false although nothing is wrong; only `helpShown` tells this case from
    // an error.
    if (parser.isSet(helpOption)) {
        if (helpShown)
            *helpShown = true;
        *error = parser.helpText() + QLatin1Char('\n') + controlChannelHelp();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().constFirst());
        return false;
    }

    // Starts from the defaults in the header; the options checked with isSet() below overwrite
    // them only when given.
    Options parsed;
    parsed.listDevices = parser.isSet(listDevices);
    parsed.lumetraLaunch = parser.isSet(lumetraLaunch);
    parsed.noGui = parser.isSet(noGui);
    if (parser.isSet(port)) {
        if (!parsePort(parser.value(port), &parsed.port)) {
            *error = QStringLiteral("invalid port: %1").arg(parser.value(port));
            return false;
        }
        // Tells an explicit `--port 19542` from the same number left as the default.
        parsed.portGiven = true;
    }
    if (parser.isSet(controlPort) && !parsePort(parser.value(controlPort), &parsed.controlPort)) {
        *error = QStringLiteral("invalid control port: %1").arg(parser.value(controlPort));
        return false;
    }
    if (parser.isSet(listenAddress) && !parsed.listenAddress.setAddress(parser.value(listenAddress))) {
        *error = QStringLiteral("invalid listen address: %1").arg(parser.value(listenAddress));
        return false;
    }
    if (parser.isSet(seed)) {
        bool ok = false;
        // On failure the seed is set to 0, which does no harm because `parsed` is thrown away.
        // Decimal only, up to 18446744073709551615.
        parsed.seed = parser.value(seed).toULongLong(&ok, 10);
        if (!ok) {
            *error = QStringLiteral("invalid seed: %1").arg(parser.value(seed));
            return false;
        }
    }
    // value() is empty for an option that was not given. Trimming makes a blank serial or driver
    // count as absent too, which the pair check below relies on; the paths are taken exactly as
    // written.
    parsed.device = parser.value(device).trimmed();
    parsed.deviceDriver = parser.value(deviceDriver).trimmed();
    parsed.settingsFile = parser.value(settingsFile);
    parsed.instanceDir = parser.value(instanceDir);
    parsed.readyFile = parser.value(readyFile);
    parsed.ownerSocket = parser.value(ownerSocket);
    parsed.factoryCalibrationDir = parser.value(factoryCalibrationDir);
    parsed.simDevicesFile = parser.value(simDevicesFile);

    // At least one mode is required; giving both is accepted, and the choice between them is left
    // to the caller.
    if (!parsed.listDevices && !parsed.lumetraLaunch) {
        *error = QStringLiteral("nothing to do: give --list-devices-json or --lumetra-launch (see --help)");
        return false;
    }
    // True when exactly one of the two is empty. Serial "A1" without a driver is refused, while
    // both or neither pass.
    if (parsed.device.isEmpty() != parsed.deviceDriver.isEmpty()) {
        *error = QStringLiteral("--device and --device-driver go together");
        return false;
    }
    *options = parsed;
    return true;
}

// Reads a JSON array of objects. Success is reported through `ok` and not by the size of the
// result, because `[]` is a valid list of no devices.
QVector<Instrument::DeviceEntry> parseDeviceArray(const QByteArray &json, QString *error, bool *ok)
{
    *ok = false;
    QVector<Instrument::DeviceEntry> devices;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Two failures share one message: broken JSON such as `[` adds Qt's own error text, while
    // well-formed JSON of another kind such as `{}` adds "not an array".
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        *error = QStringLiteral("simulated device list is not a JSON array: %1")
                     .arg(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                       : QStringLiteral("not an array"));
        return devices;
    }
    for (const QJsonValue &value : document.array()) {
        // One bad entry rejects the whole list, and the entries read before it are dropped with
        // it.
        if (!value.isObject()) {
            *error = QStringLiteral("simulated device list holds a non-object entry");
            return {};
        }
        const QJsonObject object = value.toObject();
        Instrument::DeviceEntry entry;
        // Missing fields are not errors: texts become empty, and a device counts as online and not
        // busy. A value of the wrong type is treated the same way, so `"online": 0` still gives
        // true, because 0 is a number and not a JSON bool.
        entry.serial = object.value(QStringLiteral("serial")).toString();
        entry.driver = object.value(QStringLiteral("driver")).toString();
        entry.model = object.value(QStringLiteral("model")).toString();
        entry.online = object.value(QStringLiteral("online")).toBool(true);
        entry.busy = object.value(QStringLiteral("busy")).toBool(false);
        devices.append(entry);
    }
    *ok = true;
    return devices;
}

// The first source that is present is used, with no fallback after an error: a file that cannot be
// read or parsed fails the call even if the environment variable is set.
bool loadDevices(const Options &options, QVector<Instrument::DeviceEntry> *devices, QString *error)
{
    QByteArray json;
    if (!options.simDevicesFile.isEmpty()) {
        QFile file(options.simDevicesFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read simulated device list %1: %2")
                         .arg(options.simDevicesFile, file.errorString());
            return false;
        }
        // Checked before reading, so an oversized file gets a clear message and not a JSON error
        // from a text cut off in the middle. Exactly 1048576 bytes still pass.
        if (file.size() > MaxDeviceListBytes) {
            *error = QStringLiteral("simulated device list %1 is too large").arg(options.simDevicesFile);
            return false;
        }
        json = file.read(MaxDeviceListBytes);
    } else if (qEnvironmentVariableIsSet("TESSORAD_SIM_DEVICES")) {
        // A variable that is set but empty is not the same as an unset one: empty text is no JSON
        // array, so the call fails and does not use the built-in list.
        json = qgetenv("TESSORAD_SIM_DEVICES");
    } else {
        *devices = Instrument::defaultDevices();
        return true;
    }
    bool ok = false;
    const QVector<Instrument::DeviceEntry> parsed = parseDeviceArray(json, error, &ok);
    if (ok)
        *devices = parsed;
    return ok;
}

// Writes the same field names parseDeviceArray() reads, so the "devices" array can be fed back as
// a device list. "error" and "warnings" are present even when empty.
QByteArray deviceListJson(const QVector<Instrument::DeviceEntry> &devices, const QString &error,
                          const QStringList &warnings)
{
    QJsonArray list;
    for (const Instrument::DeviceEntry &entry : devices) {
        list.append(QJsonObject{{QStringLiteral("serial"), entry.serial},
                                {QStringLiteral("driver"), entry.driver},
                                {QStringLiteral("model"), entry.model},
                                {QStringLiteral("online"), entry.online},
                                {QStringLiteral("busy"), entry.busy}});
    }
    const QJsonObject root{{QStringLiteral("error"), error},
                           {QStringLiteral("devices"), list},
                           {QStringLiteral("warnings"), QJsonArray::fromStringList(warnings)}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// QJsonObject sorts its keys, so the output order differs from the order below and readers must go
// by name. Port 19542, control port 0, serial A1 and driver sim give
// {"controlPort":0,"driver":"sim","port":19542,"ready":true,"serial":"A1"}.
QByteArray readyJson(quint16 port, quint16 controlPort, const QString &serial, const QString &driver)
{
    const QJsonObject root{{QStringLiteral("ready"), true},
                           {QStringLiteral("port"), int(port)},
                           {QStringLiteral("serial"), serial},
                           {QStringLiteral("driver"), driver},
                           {QStringLiteral("controlPort"), int(controlPort)}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Carries the same "ready" key as readyJson(), so a reader can test that one field first and then
// look for either the ports or the error.
QByteArray notReadyJson(const QString &error)
{
    const QJsonObject root{{QStringLiteral("ready"), false}, {QStringLiteral("error"), error}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// A reader of `path` sees the old content or the complete new one, never a part. Missing parent
// folders are created first.
bool writeFileAtomically(const QString &path, const QByteArray &content, QString *error)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("cannot create folder %1").arg(info.absolutePath());
        return false;
    }
    QSaveFile file(path);
    // The order matters: commit() does the rename and is reached only when every byte was
    // accepted. On an earlier failure the QSaveFile is destroyed uncommitted, which discards the
    // temporary file and leaves an existing target unchanged.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace Launch
