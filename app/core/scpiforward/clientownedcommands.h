#ifndef LUMETRA_SCPIFORWARD_CLIENTOWNEDCOMMANDS_H
#define LUMETRA_SCPIFORWARD_CLIENTOWNEDCOMMANDS_H

#include "scpiforward/scpirequest.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

// Commands of an outside client that the program answers or carries out itself. Deciding them
// is pure: a command and a snapshot of the program state in, an outcome out.

// What a client-owned command may read or change. The device worker fills it under its state
// lock; the controller checks against the defaults.
struct ClientScpiState
{
    QByteArray model;
    QByteArray serial;
    QByteArray softwareVersion;
    QByteArray clientInfoRevision;
    bool calibrationBusy = false;
    QByteArray calibrationProgressState = QByteArrayLiteral("IDLE");
    qint32 calibrationProgressPercent = -1;
    quint64 calibrationOperationId = 0;
    quint32 sweepMode = 0; // 0 none, 1 frequency sweep, 2 power sweep
    double startHz = 0.0;
    double stopHz = 0.0;
    quint32 averageCount = 1;
    bool running = false;
    bool singleSweep = false;
    quint64 singleTriggerCount = 0;
};

// The device worker's name for the same snapshot.
using ClientStateSnapshot = ClientScpiState;

enum class ClientScpiAction : quint32 {
    None = 0,
    SetAverage = 1,
    SweepControl = 2,
    ConvertToCw = 3,
    Preset = 4,
    SaveSetup = 5,
    LoadSetup = 6,
};

enum class ClientScpiError : quint32 {
    None = 0,
    InvalidParameter = 1,
    Unsupported = 2,
};

struct ClientScpiOutcome
{
    bool ok = false;
    ClientScpiError errorKind = ClientScpiError::None;
    QString message;
    ClientScpiState state;
    ClientScpiAction action = ClientScpiAction::None;
    QByteArray reply; // LF-terminated for a query
    QString path;     // SaveSetup, LoadSetup: the archive inside the setups folder
    bool singleTriggered = false;
};

ClientScpiOutcome evaluateClientOwnedCommand(const ParsedScpiCommand &command, const ClientScpiState &state);
ClientScpiOutcome evaluateClientOwnedCommands(const QList<ParsedScpiCommand> &commands,
                                              const ClientScpiState &state);

ScpiCheckResult validateAverageCount(qint32 count);
bool parseScpiBoolean(const QByteArray &argument, bool *value);
bool parseClientHostPath(const QByteArray &argument, QString *path);
QByteArray sanitizeClientInfoField(const QByteArray &field);

// Outside clients name a setup archive only by its bare file name ("name.vnaz"); it always lives
// in the program's setups folder, so a client can neither read nor overwrite other host files.
bool isClientSetupFileName(const QString &name);
// The setups folder, "../data" next to the program; not created here.
QString clientSetupDirectory();

// DEVice:SETUP:SAVE and DEVice:SETUP:LOAD? of an outside client name a file on the measurement
// server's machine, where the server would write or read any path it is given. A client names
// only a bare ".setup" file; the line the server gets names that file inside the setups folder.
struct DeviceSetupRequest
{
    bool isSetup = false; // the line holds a device setup command
    bool ok = false;
    ClientScpiError errorKind = ClientScpiError::None;
    QString message;
    bool load = false;
    QString path;    // the file inside the folder
    QByteArray line; // what goes to the server instead of the client's line
};
DeviceSetupRequest checkDeviceSetupRequest(const ParsedScpiRequest &request, const QString &folder);
bool isDeviceSetupFileName(const QString &name);

Q_DECLARE_METATYPE(ClientScpiState)

#endif
