#include "server/launch.h"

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

bool parsePort(const QString &text, quint16 *port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}
} // namespace

bool parseArguments(const QStringList &arguments, Options *options, QString *error)
{
    Options parsed;
    const QStringList valueOptions{QStringLiteral("--port"),
                                   QStringLiteral("--control-port"),
                                   QStringLiteral("--listen-address"),
                                   QStringLiteral("--device"),
                                   QStringLiteral("--device-driver"),
                                   QStringLiteral("--settings-file"),
                                   QStringLiteral("--instance-dir"),
                                   QStringLiteral("--ready-file"),
                                   QStringLiteral("--owner-socket"),
                                   QStringLiteral("--factory-calibration-dir"),
                                   QStringLiteral("--sim-devices-file"),
                                   QStringLiteral("--seed")};
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &option = arguments.at(i);
        if (option == QLatin1String("--list-devices-json")) {
            parsed.listDevices = true;
            continue;
        }
        if (option == QLatin1String("--lumetra-launch")) {
            parsed.lumetraLaunch = true;
            continue;
        }
        if (option == QLatin1String("--no-gui")) {
            parsed.noGui = true;
            continue;
        }
        if (!valueOptions.contains(option)) {
            *error = QStringLiteral("unknown option: %1").arg(option);
            return false;
        }
        if (i + 1 >= arguments.size()) {
            *error = QStringLiteral("option %1 needs a value").arg(option);
            return false;
        }
        const QString value = arguments.at(++i);
        if (option == QLatin1String("--port")) {
            if (!parsePort(value, &parsed.port)) {
                *error = QStringLiteral("invalid port: %1").arg(value);
                return false;
            }
            parsed.portGiven = true;
        } else if (option == QLatin1String("--control-port")) {
            if (!parsePort(value, &parsed.controlPort)) {
                *error = QStringLiteral("invalid control port: %1").arg(value);
                return false;
            }
        } else if (option == QLatin1String("--listen-address")) {
            if (!parsed.listenAddress.setAddress(value)) {
                *error = QStringLiteral("invalid listen address: %1").arg(value);
                return false;
            }
        } else if (option == QLatin1String("--seed")) {
            bool ok = false;
            parsed.seed = value.toULongLong(&ok, 10);
            if (!ok) {
                *error = QStringLiteral("invalid seed: %1").arg(value);
                return false;
            }
        } else if (option == QLatin1String("--device")) {
            parsed.device = value.trimmed();
        } else if (option == QLatin1String("--device-driver")) {
            parsed.deviceDriver = value.trimmed();
        } else if (option == QLatin1String("--settings-file")) {
            parsed.settingsFile = value;
        } else if (option == QLatin1String("--instance-dir")) {
            parsed.instanceDir = value;
        } else if (option == QLatin1String("--ready-file")) {
            parsed.readyFile = value;
        } else if (option == QLatin1String("--owner-socket")) {
            parsed.ownerSocket = value;
        } else if (option == QLatin1String("--factory-calibration-dir")) {
            parsed.factoryCalibrationDir = value;
        } else if (option == QLatin1String("--sim-devices-file")) {
            parsed.simDevicesFile = value;
        }
    }
    if (!parsed.listDevices && !parsed.lumetraLaunch) {
        *error = QStringLiteral("nothing to do: give --list-devices-json or --lumetra-launch");
        return false;
    }
    if (parsed.device.isEmpty() != parsed.deviceDriver.isEmpty()) {
        *error = QStringLiteral("--device and --device-driver go together");
        return false;
    }
    *options = parsed;
    return true;
}

QVector<Instrument::DeviceEntry> parseDeviceArray(const QByteArray &json, QString *error, bool *ok)
{
    *ok = false;
    QVector<Instrument::DeviceEntry> devices;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        *error = QStringLiteral("simulated device list is not a JSON array: %1")
                     .arg(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                       : QStringLiteral("not an array"));
        return devices;
    }
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject()) {
            *error = QStringLiteral("simulated device list holds a non-object entry");
            return {};
        }
        const QJsonObject object = value.toObject();
        Instrument::DeviceEntry entry;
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
        if (file.size() > MaxDeviceListBytes) {
            *error = QStringLiteral("simulated device list %1 is too large").arg(options.simDevicesFile);
            return false;
        }
        json = file.read(MaxDeviceListBytes);
    } else if (qEnvironmentVariableIsSet("TESSORAD_SIM_DEVICES")) {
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

QByteArray readyJson(quint16 port, quint16 controlPort, const QString &serial, const QString &driver)
{
    const QJsonObject root{{QStringLiteral("ready"), true},
                           {QStringLiteral("port"), int(port)},
                           {QStringLiteral("serial"), serial},
                           {QStringLiteral("driver"), driver},
                           {QStringLiteral("controlPort"), int(controlPort)}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QByteArray notReadyJson(const QString &error)
{
    const QJsonObject root{{QStringLiteral("ready"), false}, {QStringLiteral("error"), error}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool writeFileAtomically(const QString &path, const QByteArray &content, QString *error)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("cannot create folder %1").arg(info.absolutePath());
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace Launch
