#include "scpiforward/scpiforwardingconfig.h"

#include "runtime/instancecontext.h"
#include "scpiforward/forwardingsettings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDebug>
#include <limits>

namespace {

const QStringList &virtualAdapterMarkers()
{
    static const QStringList markers = {
        QStringLiteral("virtual"),   QStringLiteral("vmware"),    QStringLiteral("hyper-v"),
        QStringLiteral("vethernet"), QStringLiteral("vmnet"),     QStringLiteral("vbox"),
        QStringLiteral("tunnel"),    QStringLiteral("docker"),    QStringLiteral("veth"),
        QStringLiteral("virbr"),     QStringLiteral("tailscale"), QStringLiteral("zerotier"),
        QStringLiteral("wsl"),
    };
    return markers;
}

quint16 portFromText(const QString &text)
{
    bool ok = false;
    const uint value = text.trimmed().toUInt(&ok);
    return ok && value <= 65535 ? quint16(value) : quint16(0);
}

qint64 int64FromVariant(const QVariant &value)
{
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    return ok ? number : 0;
}

bool inSubnet(const QHostAddress &address, const char *network, int prefix)
{
    return address.isInSubnet(QHostAddress(QLatin1String(network)), prefix);
}

} // namespace

bool ScpiForwardingConfig::parseCommandLine(QCommandLineParser &parser, const QStringList &arguments)
{
    parser.addOption(QCommandLineOption(QStringLiteral("no-gui")));
    parser.addOption(QCommandLineOption(QStringLiteral("stop-no-gui")));
    parser.addOption(QCommandLineOption(QStringLiteral("allow-remote")));
    parser.addOption(
        QCommandLineOption(QStringLiteral("listen-address"), QString(), QStringLiteral("address")));
    parser.addOption(QCommandLineOption(QStringLiteral("listen-port"), QString(), QStringLiteral("port")));
    parser.addOption(QCommandLineOption(QStringLiteral("scpi-timeout-ms"), QString(), QStringLiteral("ms")));

    static const QStringList flags = {QStringLiteral("--no-gui"), QStringLiteral("--stop-no-gui"),
                                      QStringLiteral("--allow-remote")};
    static const QStringList valued = {QStringLiteral("--listen-address"), QStringLiteral("--listen-port"),
                                       QStringLiteral("--scpi-timeout-ms")};
    QStringList filtered;
    filtered << (arguments.isEmpty() ? QStringLiteral("Lumetra") : arguments.first());
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (flags.contains(argument)) {
            filtered << argument;
            continue;
        }
        if (valued.contains(argument)) {
            filtered << argument;
            if (i + 1 < arguments.size())
                filtered << arguments.at(++i);
            continue;
        }
        for (const QString &name : valued) {
            if (argument.startsWith(name + QLatin1Char('='))) {
                filtered << argument;
                break;
            }
        }
    }
    return parser.parse(filtered);
}

ScpiForwardingConfig ScpiForwardingConfig::load(const QSettings &settings, const QCommandLineParser &parser)
{
    namespace Key = ForwardingSettings;
    ScpiForwardingConfig config;
    config.Enabled = readSetting(settings, Key::Enabled);
    config.ListenAddress = QHostAddress(readSetting(settings, Key::ListenAddress).trimmed());
    config.ListenPort = portFromText(settingVariant(settings, Key::ListenPort).toString());
    config.AllowRemote = readSetting(settings, Key::AllowRemote);
    config.TransactionTimeoutMs =
        qint32(qBound<qint64>(0, int64FromVariant(settingVariant(settings, Key::TransactionTimeoutMs)),
                              std::numeric_limits<qint32>::max()));
    config.MaxRequestBytes = int64FromVariant(settingVariant(settings, Key::MaxRequestBytes));
    config.MaxBufferedBytes = int64FromVariant(settingVariant(settings, Key::MaxBufferedBytes));
    config.LogPayload = readSetting(settings, Key::LogPayload);

    if (parser.isSet(QStringLiteral("listen-address")))
        config.ListenAddress = QHostAddress(parser.value(QStringLiteral("listen-address")).trimmed());
    if (parser.isSet(QStringLiteral("listen-port")))
        config.ListenPort = portFromText(parser.value(QStringLiteral("listen-port")));
    if (parser.isSet(QStringLiteral("allow-remote")))
        config.AllowRemote = true;
    if (parser.isSet(QStringLiteral("scpi-timeout-ms"))) {
        bool ok = false;
        const int value = parser.value(QStringLiteral("scpi-timeout-ms")).toInt(&ok, 10);
        config.TransactionTimeoutMs = ok ? value : 0;
    }
    if (parser.isSet(QStringLiteral("no-gui")))
        config.Enabled = true;
    return config;
}

ScpiForwardingConfig::ValidationResult
ScpiForwardingConfig::validate(const ScpiForwardingConfig &config, const QHostAddress &, quint16 upstreamPort)
{
    const auto fail = [](const QString &message) { return ValidationResult{false, message}; };
    if (config.ListenAddress.isNull())
        return fail(tr("SCPI listen address is invalid."));
    if (!config.ListenAddress.isLoopback() && !config.AllowRemote)
        return fail(tr("Non-loopback listening requires Allow Remote."));
    if (config.ListenPort == 0)
        return fail(tr("SCPI listen port must be between 1 and 65535."));
    if (upstreamPort != 0 && config.ListenPort == upstreamPort)
        return fail(tr("SCPI listen port must differ from upstream port."));
    if (config.TransactionTimeoutMs < 100 || config.TransactionTimeoutMs > 300000)
        return fail(tr("SCPI transaction timeout must be between 100 and 300000 milliseconds."));
    if (config.MaxRequestBytes < 1 || config.MaxRequestBytes > 65536)
        return fail(tr("SCPI maximum request size must be between 1 and 65536 bytes."));
    if (config.MaxBufferedBytes < config.MaxRequestBytes || config.MaxBufferedBytes > 1048576)
        return fail(tr("SCPI buffer size must be at least the request size and no more than 1 MiB."));
    return ValidationResult{true, QString()};
}

QHostAddress preferredLanIpv4Address(const QList<LanInterfaceCandidate> &interfaces)
{
    QList<QHostAddress> addresses;
    for (const LanInterfaceCandidate &candidate : interfaces) {
        if (!candidate.flags.testFlag(QNetworkInterface::IsUp) ||
            !candidate.flags.testFlag(QNetworkInterface::IsRunning) ||
            candidate.flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (candidate.type != QNetworkInterface::Ethernet && candidate.type != QNetworkInterface::Wifi)
            continue;
        const QString text = (candidate.name + QLatin1Char(' ') + candidate.humanReadableName).toLower();
        bool isVirtual = false;
        for (const QString &marker : virtualAdapterMarkers())
            isVirtual = isVirtual || text.contains(marker);
        if (!isVirtual)
            addresses += candidate.addresses;
    }
    QHostAddress linkLocal;
    for (const QHostAddress &address : qAsConst(addresses)) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isNull() || address.isLoopback() ||
            address == QHostAddress(QHostAddress::AnyIPv4) ||
            address == QHostAddress(QHostAddress::Broadcast) || inSubnet(address, "198.18.0.0", 15))
            continue;
        if (!inSubnet(address, "169.254.0.0", 16))
            return address;
        if (linkLocal.isNull())
            linkLocal = address;
    }
    return linkLocal.isNull() ? QHostAddress(QHostAddress::LocalHost) : linkLocal;
}

QHostAddress preferredLanIpv4Address()
{
    QList<LanInterfaceCandidate> candidates;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        LanInterfaceCandidate candidate;
        candidate.type = interface.type();
        candidate.name = interface.name();
        candidate.humanReadableName = interface.humanReadableName();
        candidate.flags = interface.flags();
        for (const QNetworkAddressEntry &entry : interface.addressEntries())
            candidate.addresses << entry.ip();
        candidates << candidate;
    }
    return preferredLanIpv4Address(candidates);
}

bool isScpiForwardingPeerAllowed(const ScpiForwardingConfig &config, const QHostAddress &peer)
{
    if (config.AllowRemote)
        return true;
    if (peer.isLoopback())
        return true;
    // An IPv4 loopback peer on a dual-stack socket shows as ::ffff:127.x.y.z.
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    return mapped && QHostAddress(v4).isLoopback();
}

GuiForwardingConfigResult assembleGuiForwardingConfig(const QSettings &settings, const QStringList &arguments,
                                                      bool deviceSelected, quint16 instancePort,
                                                      const QHostAddress &upstreamAddress,
                                                      quint16 upstreamPort)
{
    GuiForwardingConfigResult result;
    QCommandLineParser parser;
    if (ScpiForwardingConfig::parseCommandLine(parser, arguments)) {
        result.config = ScpiForwardingConfig::load(settings, parser);
    } else {
        qWarning().noquote() << "[SCPI_FORWARD] invalid command line:" << parser.errorText();
        QCommandLineParser empty;
        ScpiForwardingConfig::parseCommandLine(empty, QStringList());
        result.config = ScpiForwardingConfig::load(settings, empty);
    }
    ScpiForwardingConfig &config = result.config;
    // The LAN address is offered only to whoever asked for remote access (the setting or
    // --allow-remote) and did not name an address; everyone else stays on loopback.
    if (!parser.isSet(QStringLiteral("no-gui")) && config.AllowRemote &&
        !parser.isSet(QStringLiteral("listen-address")) && config.ListenAddress.isLoopback())
        config.ListenAddress = preferredLanIpv4Address();
    if (deviceSelected) {
        if (!hasSetting(settings, ForwardingSettings::ListenPort) &&
            !parser.isSet(QStringLiteral("listen-port")) && instancePort != 0) {
            config.ListenPort = instancePort;
            result.writeListenPort = true;
        }
    } else {
        config.Enabled = false;
    }
    const ScpiForwardingConfig::ValidationResult check =
        ScpiForwardingConfig::validate(config, upstreamAddress, upstreamPort);
    if (!check.ok) {
        qWarning().noquote() << "[SCPI_FORWARD] configuration rejected:" << check.message;
        result.warning = check.message;
        config.Enabled = false;
    }
    return result;
}

GuiForwardingConfigResult assembleInstanceForwardingConfig(QSettings &settings, const QStringList &arguments,
                                                           const QHostAddress &upstreamAddress,
                                                           quint16 upstreamPort)
{
    const bool selected = InstanceContext::isInitialized() && InstanceContext::hasDeviceSelection();
    GuiForwardingConfigResult result = assembleGuiForwardingConfig(
        settings, arguments, selected, selected ? InstanceContext::forwardingPort() : 0, upstreamAddress,
        upstreamPort);
    if (result.writeListenPort) {
        storeSetting(settings, ForwardingSettings::ListenPort, result.config.ListenPort);
        settings.sync();
    }
    return result;
}
