#ifndef LUMETRA_SCPIFORWARD_SCPIFORWARDINGCONFIG_H
#define LUMETRA_SCPIFORWARD_SCPIFORWARDINGCONFIG_H

#include <QCoreApplication>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QNetworkInterface>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QCommandLineParser;
class QSettings;

// Where and how the SCPI forwarding server listens. A plain value, copied into the listener,
// the controller and the dialog.
struct ScpiForwardingConfig
{
    Q_DECLARE_TR_FUNCTIONS(ScpiForwardingConfig)

public:
    struct ValidationResult
    {
        bool ok = false;
        QString message;
    };

    bool Enabled = false;
    QHostAddress ListenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 ListenPort = 5025;
    bool AllowRemote = false;
    qint32 TransactionTimeoutMs = 30000;
    qint64 MaxRequestBytes = 65536;
    qint64 MaxBufferedBytes = 1048576;
    bool LogPayload = false;

    // Registers the six forwarding options and parses only them out of arguments.
    static bool parseCommandLine(QCommandLineParser &parser, const QStringList &arguments);
    static ScpiForwardingConfig load(const QSettings &settings, const QCommandLineParser &parser);
    static ValidationResult validate(const ScpiForwardingConfig &config, const QHostAddress &upstreamAddress,
                                     quint16 upstreamPort);
};

// One network interface as the LAN address rule sees it.
struct LanInterfaceCandidate
{
    QNetworkInterface::InterfaceType type = QNetworkInterface::Unknown;
    QString name;
    QString humanReadableName;
    QList<QHostAddress> addresses;
    QNetworkInterface::InterfaceFlags flags;
};

// The LAN IPv4 address the graphical program offers for remote listening; 127.0.0.1 when none.
QHostAddress preferredLanIpv4Address();
// The same rule over a given interface list (the platform's order).
QHostAddress preferredLanIpv4Address(const QList<LanInterfaceCandidate> &interfaces);

// May a client at peer use a listener of config? Without Allow Remote only loopback peers:
// the instrument port carries no authentication, so it must not be open to the LAN by accident.
bool isScpiForwardingPeerAllowed(const ScpiForwardingConfig &config, const QHostAddress &peer);

// The graphical program's start-up assembly: command line, settings, the instance's forwarding
// port, the LAN address only when remote access was asked for, validation.
struct GuiForwardingConfigResult
{
    ScpiForwardingConfig config;
    bool writeListenPort = false; // the instance's port is to be stored in the settings
    QString warning;              // the rejection, shown to the user; empty when none
};
GuiForwardingConfigResult assembleGuiForwardingConfig(const QSettings &settings, const QStringList &arguments,
                                                      bool deviceSelected, quint16 instancePort,
                                                      const QHostAddress &upstreamAddress,
                                                      quint16 upstreamPort);

// The same for this running copy: its device selection and the forwarding port the instance
// registry gave it (5025 to 5999). A port taken from the registry is written to the settings.
GuiForwardingConfigResult assembleInstanceForwardingConfig(QSettings &settings, const QStringList &arguments,
                                                           const QHostAddress &upstreamAddress,
                                                           quint16 upstreamPort);

Q_DECLARE_METATYPE(ScpiForwardingConfig)

#endif
