/*
 * Decides what SCPI commands owned by the client mean without carrying them out: a parsed command
 * and a state snapshot go in, and an outcome with the reply, the requested action and the next
 * state comes out. The commands of a line run in order, each seeing the state the one before it
 * left, and the first refusal ends the line. The setup, sweep and acquisition groups have helpers
 * of their own. Setup lines meant for the measurement server take a separate path, which checks
 * the file name and builds a new line from it.
 */
#include "scpiforward/clientownedcommands.h"

#include "runtime/userfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace {

// Patterns for matchScpiHeader. evaluateClientOwnedCommand tries them one by one, so a new
// client-owned command needs a pattern here and a branch there.
constexpr ScpiHeaderNode kClientInfo[] = {{"CLIENT", 3}, {"INFO", 3}};
constexpr ScpiHeaderNode kCalBusy[] = {{"VNA", 3}, {"CALIBRATION", 3}, {"BUSY", 4}};
constexpr ScpiHeaderNode kCalProgress[] = {{"VNA", 3}, {"CALIBRATION", 3}, {"PROGRESS", 4}};
constexpr ScpiHeaderNode kSetupSave[] = {{"CLIENT", 3}, {"SETUP", 3}, {"SAVE", 4}};
constexpr ScpiHeaderNode kSetupLoad[] = {{"CLIENT", 3}, {"SETUP", 3}, {"LOAD", 4}};
constexpr ScpiHeaderNode kAverage[] = {{"VNA", 3}, {"ACQUISITION", 3}, {"AVG", 3}};
constexpr ScpiHeaderNode kSingle[] = {{"VNA", 3}, {"ACQUISITION", 3}, {"SINGLE", 3}};
constexpr ScpiHeaderNode kRun[] = {{"VNA", 3}, {"ACQUISITION", 3}, {"RUN", 3}};
constexpr ScpiHeaderNode kStop[] = {{"VNA", 3}, {"ACQUISITION", 3}, {"STOP", 3}};
constexpr ScpiHeaderNode kSweep[] = {{"VNA", 3}, {"SWEEP", 3}};

constexpr ScpiHeaderNode kDeviceSetupSave[] = {{"DEVICE", 3}, {"SETUP", 3}, {"SAVE", 4}};
constexpr ScpiHeaderNode kDeviceSetupLoad[] = {{"DEVICE", 3}, {"SETUP", 3}, {"LOAD", 4}};

// Counted in UTF-8 bytes, not characters: 130 two-byte letters alone take 260 bytes, so such a
// name is refused although it has fewer than 255 characters.
constexpr int kMaxSetupFileNameBytes = 255;
const QString kSetupSuffix = QStringLiteral(".vnaz");
const QString kDeviceSetupSuffix = QStringLiteral(".setup");

// A bare file name with the suffix, nothing a file system or the server's quoting could take as
// a way out of the folder.
bool isBareFileName(const QString &name, const QString &suffix)
{
    // The suffix alone is no name, so ".setup" is refused while "A.SETUP" passes.
    if (name.size() <= suffix.size() || !name.endsWith(suffix, Qt::CaseInsensitive))
        return false;
    if (name.toUtf8().size() > kMaxSetupFileNameBytes || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        // Separators of either platform and drive letters would leave the folder; control
        // characters make names nobody can type back; quotes would end the server's string.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
            c == QLatin1Char('"') || c == QLatin1Char('\'') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// ok keeps its false default and the state handed in goes back as it came, so a refused command
// leaves no half-made change.
ClientScpiOutcome failure(const ClientScpiState &state, ClientScpiError kind, const QString &message)
{
    ClientScpiOutcome outcome;
    outcome.errorKind = kind;
    outcome.message = message;
    outcome.state = state;
    return outcome;
}

ClientScpiOutcome invalid(const ClientScpiState &state, const char *message)
{
    return failure(state, ClientScpiError::InvalidParameter, QString::fromLatin1(message));
}

ClientScpiOutcome unsupported(const ClientScpiState &state, const char *message)
{
    return failure(state, ClientScpiError::Unsupported, QString::fromLatin1(message));
}

ClientScpiOutcome success(const ClientScpiState &state, ClientScpiAction action = ClientScpiAction::None,
                          const QByteArray &reply = QByteArray())
{
    ClientScpiOutcome outcome;
    outcome.ok = true;
    outcome.state = state;
    outcome.action = action;
    outcome.reply = reply;
    return outcome;
}

QByteArray booleanReply(bool value)
{
    return value ? QByteArrayLiteral("TRUE\n") : QByteArrayLiteral("FALSE\n");
}

// Digits only: no sign, no blanks, no exponent.
bool parseUnsignedDecimal(const QByteArray &text, quint64 *value)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    bool ok = false;
    *value = text.toULongLong(&ok, 10);
    return ok;
}

// Only resolves the path and names the action; no file is opened or looked for here. SAVE has to
// come as a command and LOAD as a query.
ClientScpiOutcome evaluateSetup(const ParsedScpiCommand &command, const ClientScpiState &state, bool save)
{
    if (save && command.isQuery)
        return unsupported(state, "CLIENT:SETUP:SAVE is a command, not a query.");
    if (!save && !command.isQuery)
        return unsupported(state, "CLIENT:SETUP:LOAD must use the LOAD? query form.");
    QString name;
    if (!parseClientHostPath(command.arguments, &name))
        return invalid(state, "CLIENT:SETUP requires a non-empty client-host file path.");
    if (!isClientSetupFileName(name))
        return invalid(state,
                       "CLIENT:SETUP accepts only a .vnaz file name inside the Lumetra setups folder.");
    ClientScpiOutcome outcome =
        success(state, save ? ClientScpiAction::SaveSetup : ClientScpiAction::LoadSetup);
    // QDir::filePath returns an absolute name unchanged and does not resolve "..", so the path
    // stays in the folder only because the check above has refused separators and drive letters.
    outcome.path = QDir(clientSetupDirectory()).filePath(name);
    return outcome;
}

ClientScpiOutcome evaluateSweep(const ParsedScpiCommand &command, const ClientScpiState &state)
{
    if (command.isQuery) {
        if (!command.arguments.isEmpty())
            return invalid(state, "SWEEP? does not accept an argument.");
        // CW has no mode number of its own: it is a frequency sweep with equal ends. With 2 GHz at
        // both ends the answer is CW, with 1 GHz and 3 GHz it is FREQUENCY.
        if (state.sweepMode == 1)
            return success(state, ClientScpiAction::None,
                           state.startHz == state.stopHz ? QByteArrayLiteral("CW\n")
                                                         : QByteArrayLiteral("FREQUENCY\n"));
        if (state.sweepMode == 2)
            return success(state, ClientScpiAction::None, QByteArrayLiteral("POWER\n"));
        return unsupported(state, "No applied sweep mode is available.");
    }
    if (command.arguments.trimmed().toUpper() != "CW")
        return unsupported(state, "Client-owned SWEEP writes currently support CW only.");
    // A range of 1 GHz to 3 GHz gives 2 GHz. The sum can overflow to infinity, or be NaN if an end
    // is, which the next check refuses.
    const double centre = (state.startHz + state.stopHz) * 0.5;
    if (!std::isfinite(centre))
        return invalid(state, "The current frequency range cannot be converted to CW.");
    ClientScpiState next = state;
    // Set whatever the mode was before, a power sweep included, so that a later SWEEP? in the same
    // line finds mode 1 with equal ends and answers CW.
    next.sweepMode = 1;
    next.startHz = centre;
    next.stopHz = centre;
    return success(next, ClientScpiAction::ConvertToCw);
}

// The caller must have matched one of the four acquisition headers already: whatever is not AVG,
// SINGLE or RUN is handled as STOP at the end.
ClientScpiOutcome evaluateAcquisition(const ParsedScpiCommand &command, const ClientScpiState &state)
{
    const bool hasArgument = !command.arguments.isEmpty();
    if (matchScpiHeader(command.header, kAverage)) {
        if (command.isQuery) {
            if (hasArgument)
                return invalid(state, "AVG? does not accept an argument.");
            return success(state, ClientScpiAction::None, QByteArray::number(state.averageCount) + '\n');
        }
        quint64 value = 0;
        // The 32-bit bound comes before the cast: 4294967297 would otherwise wrap to 1 and pass as
        // a valid count.
        if (!parseUnsignedDecimal(command.arguments, &value) || value > 4294967295ULL)
            return invalid(state, "AVG must be an integer from 1 to 99.");
        // Values above 2147483647 turn negative in the signed cast, 4294967295 becoming -1, and so
        // fail the lower bound.
        const ScpiCheckResult check = validateAverageCount(qint32(quint32(value)));
        if (!check.ok)
            return failure(state, ClientScpiError::InvalidParameter, check.message);
        ClientScpiState next = state;
        next.averageCount = quint32(value);
        return success(next, ClientScpiAction::SetAverage);
    }
    if (matchScpiHeader(command.header, kSingle)) {
        if (command.isQuery) {
            if (hasArgument)
                return invalid(state, "SINGLE? does not accept an argument.");
            return success(state, ClientScpiAction::None, booleanReply(state.singleSweep));
        }
        bool value = false;
        if (!parseScpiBoolean(command.arguments, &value))
            return invalid(state, "SINGLE accepts only TRUE/FALSE, ON/OFF, or 1/0.");
        // Both values set running; FALSE only leaves single mode.
        ClientScpiState next = state;
        next.singleSweep = value;
        next.running = true;
        ClientScpiOutcome outcome = success(next, ClientScpiAction::SweepControl);
        // Each TRUE is a new trigger, even when single mode was on already: two in one line take a
        // count of 4 to 6. The count is raised in outcome.state because next has been copied there
        // by now.
        if (value) {
            ++outcome.state.singleTriggerCount;
            outcome.singleTriggered = true;
        }
        return outcome;
    }
    if (matchScpiHeader(command.header, kRun)) {
        if (hasArgument)
            return invalid(state, "RUN does not accept an argument.");
        if (command.isQuery)
            return success(state, ClientScpiAction::None, booleanReply(state.running));
        ClientScpiState next = state;
        next.running = true;
        return success(next, ClientScpiAction::SweepControl);
    }
    // STOP: the only acquisition header left.
    if (command.isQuery)
        return unsupported(state, "STOP? is not a supported client query.");
    if (hasArgument)
        return invalid(state, "STOP does not accept an argument.");
    ClientScpiState next = state;
    next.running = false;
    return success(next, ClientScpiAction::SweepControl);
}

} // namespace

ScpiCheckResult validateAverageCount(qint32 count)
{
    if (count >= 1 && count <= 99)
        return {true, QString()};
    return {false, QStringLiteral("Average count must be between 1 and 99.")};
}

// Case and surrounding blanks do not matter, so " on " reads as true. On other text, empty
// included, *value is left untouched and the result must be tested first.
bool parseScpiBoolean(const QByteArray &argument, bool *value)
{
    const QByteArray text = argument.trimmed().toUpper();
    if (text == "1" || text == "TRUE" || text == "ON") {
        *value = true;
        return true;
    }
    if (text == "0" || text == "FALSE" || text == "OFF") {
        *value = false;
        return true;
    }
    return false;
}

// Takes the argument bare or in a matching pair of quotes and writes *path only on success.
// Whether the name is acceptable is left to isClientSetupFileName and isDeviceSetupFileName.
bool parseClientHostPath(const QByteArray &argument, QString *path)
{
    QByteArray text = argument.trimmed();
    // A single character has no pair to strip. From two characters up, an opening quote must be
    // matched by the same one at the end.
    if (text.size() >= 2 && (text.at(0) == '"' || text.at(0) == '\'')) {
        const char quote = text.at(0);
        if (text.at(text.size() - 1) != quote)
            return false;
        text = text.mid(1, text.size() - 2);
        // A doubled quote stands for one: 'a''b.vnaz' becomes a'b.vnaz. The outer pair goes first,
        // or it could be taken for half of a doubled one.
        text.replace(QByteArray(2, quote), QByteArray(1, quote));
    }
    // Decoded with its length: a NUL must stay in the name to be refused, not cut it short.
    const QString decoded = QString::fromUtf8(text.constData(), text.size()).trimmed();
    if (decoded.isEmpty())
        return false;
    *path = decoded;
    return true;
}

// Keeps a field from breaking the comma-separated CLIENT:INFO? reply: "A,B" becomes "A B", so the
// reply still splits into four fields on one line. An empty or blank field becomes UNKNOWN, which
// keeps its place filled.
QByteArray sanitizeClientInfoField(const QByteArray &field)
{
    QByteArray text = field.trimmed();
    for (char &c : text) {
        if (c == ',' || c == '\r' || c == '\n')
            c = ' ';
    }
    return text.isEmpty() ? QByteArrayLiteral("UNKNOWN") : text;
}

bool isClientSetupFileName(const QString &name)
{
    if (name.size() <= kSetupSuffix.size() || !name.endsWith(kSetupSuffix, Qt::CaseInsensitive))
        return false;
    if (name.toUtf8().size() > kMaxSetupFileNameBytes)
        return false;
    for (const QChar c : name) {
        // Separators of either platform and drive letters would leave the folder; control
        // characters make names nobody can type back.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20 ||
            c.unicode() == 0x7f)
            return false;
    }
    return true;
}

bool isDeviceSetupFileName(const QString &name)
{
    return isBareFileName(name, kDeviceSetupSuffix);
}

// When the line holds no device setup command, isSetup stays false; ok is false then too, so a
// caller has to read isSetup to tell this from a refusal. A setup line is either refused with a
// kind and message or rebuilt around the checked file name.
DeviceSetupRequest checkDeviceSetupRequest(const ParsedScpiRequest &request, const QString &folder)
{
    DeviceSetupRequest result;
    const ParsedScpiCommand *setup = nullptr;
    // The scan goes past the first command so that a setup command behind another one is found
    // too, and then refused by the count check.
    for (const ParsedScpiCommand &command : request.commands) {
        // Any DEVice:SETUP:<leaf>: the leaves the server does not know are refused below too.
        const QList<QByteArray> nodes = command.header.split(':');
        if (nodes.size() == 3 &&
            matchScpiHeader(nodes.at(0) + ':' + nodes.at(1), {{"DEVICE", 3}, {"SETUP", 3}})) {
            setup = &command;
            break;
        }
    }
    if (!setup)
        return result;
    result.isSetup = true;
    const auto refuse = [&result](ClientScpiError kind, const char *message) {
        result.errorKind = kind;
        result.message = QString::fromLatin1(message);
        return result;
    };
    const bool save = matchScpiHeader(setup->header, kDeviceSetupSave);
    result.load = matchScpiHeader(setup->header, kDeviceSetupLoad);
    if ((!save && !result.load) || (save && setup->isQuery) || (result.load && !setup->isQuery))
        return refuse(ClientScpiError::Unsupported, "DEVice:SETUP takes only SAVE <name> and LOAD? <name>.");
    // The rebuilt line holds this one command, so a neighbour on the client's line would be
    // dropped without notice.
    if (request.commands.size() != 1)
        return refuse(ClientScpiError::Unsupported, "DEVice:SETUP must be the only command of its line.");
    QString name;
    if (!parseClientHostPath(setup->arguments, &name) || !isDeviceSetupFileName(name))
        return refuse(ClientScpiError::InvalidParameter,
                      "DEVice:SETUP accepts only a .setup file name inside the Lumetra setups folder.");
    result.path = QDir(QDir::cleanPath(folder)).filePath(name);
    // The server would write whatever a link planted in the folder points at.
    if (save && QFileInfo(result.path).isSymLink())
        return refuse(ClientScpiError::InvalidParameter, "DEVice:SETUP:SAVE does not write through a link.");
    // With forward slashes a Windows path gets through the backslash test below. Elsewhere the
    // call changes nothing, and a backslash in a folder name is refused.
    const QByteArray path = QDir::fromNativeSeparators(result.path).toUtf8();
    // The folder itself goes to the server inside double quotes, where these would end or bend it.
    for (const char c : path) {
        // The cast is needed because bytes of non-ASCII characters are negative where char is
        // signed and would fall below 0x20. A ';' or '#' in the file name itself passes the name
        // check and is stopped here.
        if (c == '"' || c == '\\' || c == ';' || c == '#' || uchar(c) < 0x20)
            return refuse(ClientScpiError::InvalidParameter,
                          "The setups folder cannot be named to the server.");
    }
    result.ok = true;
    // For the folder /srv/data and the name a.setup, a save becomes :DEVice:SETUP:SAVE
    // "/srv/data/a.setup" with a line feed at the end.
    result.line = (result.load ? QByteArrayLiteral(":DEVice:SETUP:LOAD? \"")
                               : QByteArrayLiteral(":DEVice:SETUP:SAVE \"")) +
                  path + "\"\n";
    return result;
}

QString clientSetupDirectory()
{
    return UserFolders::folder(UserFolders::Kind::Data);
}

// Goes by the header once the command's kind shows that it is client-owned. The snapshot is not
// modified: changes show only in the outcome's state, and the action is left for the caller to
// carry out.
ClientScpiOutcome evaluateClientOwnedCommand(const ParsedScpiCommand &command, const ClientScpiState &state)
{
    if (command.kind != ScpiCommandKind::ClientQuery && command.kind != ScpiCommandKind::ClientCommand)
        return unsupported(state, "Command is not owned by the Lumetra client.");
    const QByteArray &header = command.header;
    const bool hasArgument = !command.arguments.isEmpty();

    if (header == "*RST") {
        if (command.isQuery || hasArgument)
            return invalid(state, "*RST does not accept a query marker or argument.");
        return success(state, ClientScpiAction::Preset);
    }
    if (header == "*OPC") {
        if (command.isQuery && !hasArgument)
            return success(state, ClientScpiAction::None, QByteArrayLiteral("1\n"));
        return unsupported(state, "Only *OPC? is supported in a client Preset transaction.");
    }
    if (matchScpiHeader(header, kClientInfo)) {
        if (!command.isQuery)
            return unsupported(state, "CLIENT:INFO is a read-only query.");
        if (hasArgument)
            return invalid(state, "CLIENT:INFO? does not accept an argument.");
        const QByteArray reply = sanitizeClientInfoField(state.model) + ',' +
                                 sanitizeClientInfoField(state.serial) + ',' +
                                 sanitizeClientInfoField(state.softwareVersion) + ',' +
                                 sanitizeClientInfoField(state.clientInfoRevision) + '\n';
        return success(state, ClientScpiAction::None, reply);
    }
    const bool busy = matchScpiHeader(header, kCalBusy);
    if (busy || matchScpiHeader(header, kCalProgress)) {
        if (!command.isQuery)
            return unsupported(state, "Calibration status commands are read-only queries.");
        if (hasArgument)
            return invalid(state, "Calibration status queries do not accept an argument.");
        if (busy)
            return success(state, ClientScpiAction::None, booleanReply(state.calibrationBusy));
        // An empty state would make the reply begin with a comma. With the defaults of
        // ClientScpiState the reply reads IDLE,-1,0.
        const QByteArray progressState = state.calibrationProgressState.isEmpty()
                                             ? QByteArrayLiteral("IDLE")
                                             : state.calibrationProgressState;
        return success(state, ClientScpiAction::None,
                       progressState + ',' + QByteArray::number(state.calibrationProgressPercent) + ',' +
                           QByteArray::number(state.calibrationOperationId) + '\n');
    }
    if (matchScpiHeader(header, kSetupSave))
        return evaluateSetup(command, state, true);
    if (matchScpiHeader(header, kSetupLoad))
        return evaluateSetup(command, state, false);
    // The four patterns have to be tested here because evaluateAcquisition takes what it does not
    // recognise as STOP.
    if (matchScpiHeader(header, kAverage) || matchScpiHeader(header, kSingle) ||
        matchScpiHeader(header, kRun) || matchScpiHeader(header, kStop))
        return evaluateAcquisition(command, state);
    if (matchScpiHeader(header, kSweep))
        return evaluateSweep(command, state);
    return unsupported(state, "Client-owned command is not implemented.");
}

// Threads the state through the line: after SINGLE TRUE, a RUN? in the same line answers TRUE.
// Only the state adds up; action, reply and path are those of the last command. An empty list
// succeeds with no action.
ClientScpiOutcome evaluateClientOwnedCommands(const QList<ParsedScpiCommand> &commands,
                                              const ClientScpiState &state)
{
    ClientScpiState running = state;
    ClientScpiOutcome result = success(state);
    for (const ParsedScpiCommand &command : commands) {
        result = evaluateClientOwnedCommand(command, running);
        // The refusal carries the state built up so far, with the changes of the commands before
        // it.
        if (!result.ok)
            return result;
        running = result.state;
    }
    result.state = running;
    return result;
}
