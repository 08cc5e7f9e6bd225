#include "scpiforward/scpirequest.h"

#include <cstring>
#include <iterator>

namespace {

const QString kBufferLimitMessage = QStringLiteral("The SCPI receive buffer exceeded its limit.");
const QString kRequestLimitMessage = QStringLiteral("The SCPI request exceeded its size limit.");
const QString kUnterminatedQuoteMessage = QStringLiteral("The SCPI string has an unterminated quote.");
const QString kBinaryBlockMessage = QStringLiteral("SCPI binary request blocks are not supported.");
const QString kLineBreakMessage = QStringLiteral("The SCPI request contains an unexpected line break.");
const QString kNoCommandMessage = QStringLiteral("The SCPI request does not contain a command.");
const QString kMalformedHeaderMessage = QStringLiteral("The SCPI request contains a malformed header.");

constexpr ScpiHeaderNode kTdrConfigPattern[] = {{"VNA", 3}, {"TDOMAIN", 4}, {"CONFIG", 4}};
constexpr ScpiHeaderNode kSetupLoadPattern[] = {{"CLIENT", 3}, {"SETUP", 3}, {"LOAD", 4}};
constexpr ScpiHeaderNode kCalBusyPattern[] = {{"VNA", 3}, {"CALIBRATION", 3}, {"BUSY", 4}};
constexpr ScpiHeaderNode kCalProgressPattern[] = {{"VNA", 3}, {"CALIBRATION", 3}, {"PROGRESS", 4}};
constexpr ScpiHeaderNode kSweepPattern[] = {{"VNA", 3}, {"SWEEP", 3}};
constexpr ScpiHeaderNode kDeviceSetupLoadPattern[] = {{"DEVICE", 3}, {"SETUP", 3}, {"LOAD", 4}};
constexpr ScpiHeaderNode kCalLoadPattern[] = {{"VNA", 3}, {"CALIBRATION", 3}, {"LOAD", 4}};
constexpr ScpiHeaderNode kCalKitLoadPattern[] = {{"VNA", 3}, {"CALIBRATION", 3}, {"KIT", 3}, {"LOAD", 4}};
constexpr ScpiHeaderNode kSupplyInfoPattern[] = {{"DEVICE", 3}, {"INFO", 3}, {"SUPPLY", 4}};
constexpr ScpiHeaderNode kUpdatePattern[] = {{"DEVICE", 3}, {"UPDATE", 3}};

// The client-owned acquisition commands: VNA 3, ACQUISITION 3, then one of these.
constexpr ScpiHeaderNode kAcquisitionLeaves[] = {{"AVG", 3}, {"SINGLE", 3}, {"RUN", 3}, {"STOP", 3}};

struct ValidatedPattern
{
    ScpiHeaderNode nodes[4];
    std::size_t count;
};

constexpr ValidatedPattern kValidatedPatterns[] = {
    {{{"VNA", 3}, {"FREQUENCY", 4}, {"START", 4}}, 3},
    {{{"VNA", 3}, {"FREQUENCY", 4}, {"STOP", 4}}, 3},
    {{{"VNA", 3}, {"FREQUENCY", 4}, {"CENTER", 4}}, 3},
    {{{"VNA", 3}, {"FREQUENCY", 4}, {"SPAN", 4}}, 3},
    {{{"VNA", 3}, {"POWER", 3}, {"START", 4}}, 3},
    {{{"VNA", 3}, {"POWER", 3}, {"STOP", 4}}, 3},
    {{{"VNA", 3}, {"STIMULUS", 4}, {"LVL", 3}}, 3},
    {{{"VNA", 3}, {"STIMULUS", 4}, {"FREQUENCY", 4}}, 3},
    {{{"VNA", 3}, {"ACQUISITION", 3}, {"IFBW", 4}}, 3},
    {{{"VNA", 3}, {"ACQUISITION", 3}, {"DWELLTIME", 5}}, 3},
    {{{"VNA", 3}, {"ACQUISITION", 3}, {"POINTS", 3}}, 3},
    {{{"DEVICE", 3}, {"REFERENCE", 3}, {"IN", 2}}, 3},
    {{{"DEVICE", 3}, {"REFERENCE", 3}, {"OUT", 3}}, 3},
    {{{"VNA", 3}, {"DEEMBEDDING", 5}, {"PORTEXTENSION", 7}, {"CONFIG", 4}}, 4},
};

// The measurement server cuts a header at any of these, so we must too.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// One node against a pattern node, without copies: every command of every request is held
// against some thirty patterns, twice (here and in the device worker).
bool matchNodeText(const char *node, int length, const ScpiHeaderNode &pattern)
{
    if (length < int(pattern.minLength) || std::size_t(length) > std::strlen(pattern.mnemonic))
        return false;
    for (int i = 0; i < length; ++i) {
        const char c = node[i];
        // Mnemonics are upper-case ASCII: no other byte, whatever its case, can equal one.
        if ((c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) != pattern.mnemonic[i])
            return false;
    }
    return true;
}

bool matchNode(const QByteArray &node, const ScpiHeaderNode &pattern)
{
    return matchNodeText(node.constData(), node.size(), pattern);
}

bool matchesAny(const QByteArray &header, const ValidatedPattern *patterns, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (matchScpiHeader(header, patterns[i].nodes, patterns[i].count))
            return true;
    }
    return false;
}

bool isClientAcquisitionHeader(const QByteArray &header)
{
    const QList<QByteArray> nodes = header.split(':');
    if (nodes.size() != 3 || !matchNode(nodes.at(0), {"VNA", 3}) ||
        !matchNode(nodes.at(1), {"ACQUISITION", 3}))
        return false;
    for (const ScpiHeaderNode &leaf : kAcquisitionLeaves) {
        if (matchNode(nodes.at(2), leaf))
            return true;
    }
    return false;
}

QByteArray stripLeadingColons(const QByteArray &text)
{
    int i = 0;
    while (i < text.size() && text.at(i) == ':')
        ++i;
    return text.mid(i);
}

// DEV:UPD as written, before any path is put in front: the segment or a header, cut at the
// first blank, TAB or '?'.
bool isRawUpdateForm(const QByteArray &text)
{
    QByteArray head = stripLeadingColons(text.trimmed());
    for (int i = 0; i < head.size(); ++i) {
        const char c = head.at(i);
        if (isBlank(c) || c == '?') {
            head.truncate(i);
            break;
        }
    }
    return matchScpiHeader(head, kUpdatePattern);
}

bool isExclusiveCommand(const ParsedScpiCommand &command)
{
    if (matchScpiHeader(command.header, kSupplyInfoPattern))
        return true;
    if (isFactoryStorageWriteHeader(command.header) ||
        isServerAdministrationHeader(command.header, command.isQuery))
        return true;
    if (command.changesState) {
        const QList<QByteArray> nodes = command.header.split(':');
        if (nodes.size() >= 2 && matchNode(nodes.at(0), {"VNA", 3}) &&
            matchNode(nodes.at(1), {"CALIBRATION", 3}))
            return true;
    }
    return false;
}

// As the server takes a command apart: the header runs to the first white space, and only a
// header ending in '?' is a query; a '?' among the arguments is an argument.
ParsedScpiCommand classifyCommand(const QByteArray &segment, QByteArray &path)
{
    ParsedScpiCommand command;
    QByteArray text = segment.trimmed();
    const bool absolute = text.startsWith(':');
    text = stripLeadingColons(text);

    int headerEnd = 0;
    while (headerEnd < text.size() && !isWhiteSpace(text.at(headerEnd)))
        ++headerEnd;
    QByteArray header = text.left(headerEnd);
    const bool query = header.endsWith('?');
    if (query)
        header.chop(1);
    const bool common = header.startsWith('*');
    if (!absolute && !common && !path.isEmpty())
        header = path + ':' + header;
    header = header.toUpper();

    command.header = header;
    command.arguments = text.mid(headerEnd).trimmed();
    command.isQuery = query;
    command.changesState = !query;
    command.writesTdrConfiguration = !query && matchScpiHeader(header, kTdrConfigPattern);

    if (!common) {
        const int colon = header.lastIndexOf(':');
        path = colon < 0 ? QByteArray() : header.left(colon);
    }

    const auto clientKind = [query] {
        return query ? ScpiCommandKind::ClientQuery : ScpiCommandKind::ClientCommand;
    };
    if (header.startsWith("CLIENT:")) {
        command.kind = clientKind();
        if (query && matchScpiHeader(header, kSetupLoadPattern))
            command.changesState = true;
        return command;
    }
    if (isClientAcquisitionHeader(header)) {
        command.kind = clientKind();
        return command;
    }
    if (query && (matchScpiHeader(header, kCalBusyPattern) || matchScpiHeader(header, kCalProgressPattern))) {
        command.kind = ScpiCommandKind::ClientQuery;
        return command;
    }
    if (matchScpiHeader(header, kSweepPattern)) {
        if (query)
            command.kind = ScpiCommandKind::ClientQuery;
        else if (command.arguments.toUpper() == "CW")
            command.kind = ScpiCommandKind::ClientCommand;
        else
            command.kind = ScpiCommandKind::ValidatedDeviceCommand;
        return command;
    }
    if (!query && matchesAny(header, kValidatedPatterns, std::size(kValidatedPatterns))) {
        command.kind = ScpiCommandKind::ValidatedDeviceCommand;
        return command;
    }
    if (query && (matchScpiHeader(header, kDeviceSetupLoadPattern) ||
                  matchScpiHeader(header, kCalLoadPattern) || matchScpiHeader(header, kCalKitLoadPattern)))
        command.changesState = true;
    if (header == "*RST") {
        command.kind = ScpiCommandKind::ClientCommand;
        command.changesState = true;
        return command;
    }
    command.kind = query ? ScpiCommandKind::DeviceQuery : ScpiCommandKind::DeviceCommand;
    return command;
}

// A colon in front of a common command (":*RST") is no header of IEEE 488.2: our server refuses it
// and keeps the path, another instrument may reset the path to the root or take the command. We
// cannot know which path the next relative header would run under, so the whole line is refused.
bool isColonBeforeCommonCommand(const QByteArray &segment)
{
    return segment.startsWith(':') && stripLeadingColons(segment).startsWith('*');
}

ParsedScpiRequest failedRequest(const QString &message, bool binaryBlock = false)
{
    ParsedScpiRequest request;
    request.error = message;
    request.binaryBlock = binaryBlock;
    return request;
}

} // namespace

ScpiRequestLineAssembler::ScpiRequestLineAssembler(qint64 maxRequestBytes, qint64 maxBufferedBytes)
    : m_maxRequestBytes(maxRequestBytes), m_maxBufferedBytes(maxBufferedBytes)
{
}

void ScpiRequestLineAssembler::reset()
{
    m_pending.clear();
}

ScpiAssemblyResult ScpiRequestLineAssembler::feed(const QByteArray &chunk)
{
    ScpiAssemblyResult result;
    const auto fail = [this, &result](ScpiAssemblyStatus status, const QString &message) {
        m_pending.clear();
        result.status = status;
        result.lines.clear();
        result.message = message;
        return result;
    };

    if (m_maxRequestBytes < 1 || m_maxBufferedBytes < 1 ||
        qint64(chunk.size()) > m_maxBufferedBytes - qint64(m_pending.size()))
        return fail(ScpiAssemblyStatus::SizeLimitExceeded, kBufferLimitMessage);
    m_pending.append(chunk);

    // The same quoting rule as the measurement server's splitter: a backslash escapes the next
    // byte everywhere, inside quotes or not. A line feed always ends the line, as it does in the
    // server's line reader, escaped or not.
    const int size = m_pending.size();
    int lineStart = 0;
    ScpiQuoteScanner scanner;
    for (int i = 0; i < size; ++i) {
        if (qint64(i - lineStart) + 1 > m_maxRequestBytes)
            return fail(ScpiAssemblyStatus::SizeLimitExceeded, kRequestLimitMessage);
        const char c = m_pending.at(i);
        // The server ends its lines at every LF, escaped or quoted or not: a string or an escape
        // still open there would make it run a different line than the one judged here.
        if ((c == '\r' || c == '\n') && scanner.open())
            return fail(ScpiAssemblyStatus::ProtocolError, kUnterminatedQuoteMessage);
        if (c == '\n') {
            result.lines.append(m_pending.mid(lineStart, i - lineStart + 1));
            lineStart = i + 1;
            continue;
        }
        // An escaped '#' is still a block marker to us: refuse rather than guess.
        const bool escapedOutsideQuotes = scanner.escapePending() && !scanner.insideQuote();
        if ((scanner.take(c) || escapedOutsideQuotes) && c == '#')
            return fail(ScpiAssemblyStatus::ProtocolError, kBinaryBlockMessage);
    }

    m_pending.remove(0, lineStart);
    result.status =
        result.lines.isEmpty() ? ScpiAssemblyStatus::NeedMoreData : ScpiAssemblyStatus::LinesReady;
    return result;
}

bool matchScpiHeader(const QByteArray &header, const ScpiHeaderNode *pattern, std::size_t count)
{
    // The nodes are the pieces between colons, empty ones included, walked in place.
    const char *text = header.constData();
    const int size = header.size();
    std::size_t node = 0;
    int start = 0;
    for (int i = 0; i <= size; ++i) {
        if (i < size && text[i] != ':')
            continue;
        if (node >= count || !matchNodeText(text + start, i - start, pattern[node]))
            return false;
        ++node;
        start = i + 1;
    }
    return node == count;
}

bool isFactoryStorageWriteHeader(const QByteArray &header)
{
    // Broader than the server's own matching on purpose: DEV, FACT... and WRIT... in any of
    // their spellings, whatever follows (BEGin, CHUNK, COMMit, ABORt).
    const QList<QByteArray> nodes = stripLeadingColons(header.trimmed()).split(':');
    if (nodes.size() < 3 || !matchNode(nodes.at(0), {"DEVICE", 3}))
        return false;
    return nodes.at(1).toUpper().startsWith("FACT") && nodes.at(2).toUpper().startsWith("WRIT");
}

bool isServerAdministrationHeader(const QByteArray &header, bool query)
{
    // The measurement server's own administration: which instrument it holds and its own
    // preferences. They belong to the program that owns the server, never to an outside client.
    // Matched by prefix, so any spelling the server might take is caught.
    const QList<QByteArray> nodes = stripLeadingColons(header.trimmed()).split(':');
    if (nodes.size() != 2 || !matchNode(nodes.at(0), {"DEVICE", 3}))
        return false;
    const QByteArray node = nodes.at(1).toUpper();
    if (node.startsWith("DISC") || node.startsWith("APPLYPREF"))
        return true;
    return !query && (node.startsWith("CONN") || node.startsWith("PREF"));
}

ScpiRoute classifyScpiRoute(QList<ParsedScpiCommand> &commands)
{
    if (commands.isEmpty())
        return ScpiRoute::NoCommand;
    bool preset = false;
    for (const ParsedScpiCommand &command : commands) {
        if (command.header == "*RST")
            preset = true;
    }
    bool client = false;
    bool validated = false;
    bool plain = false;
    for (ParsedScpiCommand &command : commands) {
        if (preset && command.isQuery && command.header == "*OPC")
            command.kind = ScpiCommandKind::ClientQuery;
        switch (command.kind) {
        case ScpiCommandKind::ClientQuery:
        case ScpiCommandKind::ClientCommand:
            client = true;
            break;
        case ScpiCommandKind::ValidatedDeviceCommand:
            validated = true;
            break;
        case ScpiCommandKind::DeviceQuery:
        case ScpiCommandKind::DeviceCommand:
            plain = true;
            break;
        case ScpiCommandKind::Unclassified:
            break;
        }
    }
    if (client)
        return validated || plain ? ScpiRoute::Mixed : ScpiRoute::ClientOwned;
    if (validated)
        return ScpiRoute::ValidatedDevice;
    return plain ? ScpiRoute::Forward : ScpiRoute::NoCommand;
}

ParsedScpiRequest parseScpiRequest(const QByteArray &line)
{
    QByteArray text = line;
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);

    QVector<QByteArray> segments;
    QByteArray current;
    ScpiQuoteScanner scanner;
    const auto closeSegment = [&] {
        const QByteArray trimmed = current.trimmed();
        if (!trimmed.isEmpty())
            segments.append(trimmed);
        current.clear();
    };

    for (const char c : qAsConst(text)) {
        // Every LF ends a line at the server, and a CR outside a string is no content of one.
        if (c == '\n' || (c == '\r' && !scanner.open()))
            return failedRequest(kLineBreakMessage);
        if (!scanner.take(c)) {
            current.append(c);
            continue;
        }
        if (c == '#')
            return failedRequest(kBinaryBlockMessage, true);
        if (c == ';')
            closeSegment();
        else
            current.append(c);
    }
    if (scanner.open())
        return failedRequest(kUnterminatedQuoteMessage);
    closeSegment();
    if (segments.isEmpty())
        return failedRequest(kNoCommandMessage);
    for (const QByteArray &segment : qAsConst(segments)) {
        if (isColonBeforeCommonCommand(segment))
            return failedRequest(kMalformedHeaderMessage);
    }

    ParsedScpiRequest request;
    request.ok = true;
    request.allQueries = true;
    bool otherStateChange = false;
    QByteArray path;
    for (const QByteArray &segment : qAsConst(segments)) {
        ParsedScpiCommand command = classifyCommand(segment, path);
        if (command.isQuery)
            ++request.queryCount;
        else
            request.allQueries = false;
        if (isRawUpdateForm(segment) || isRawUpdateForm(command.header) || isExclusiveCommand(command))
            request.exclusiveOperation = true;
        request.changesState = request.changesState || command.changesState;
        request.writesTdrConfiguration = request.writesTdrConfiguration || command.writesTdrConfiguration;
        if (command.changesState && !command.writesTdrConfiguration)
            otherStateChange = true;
        request.commands.append(command);
    }
    request.route = classifyScpiRoute(request.commands);
    request.onlyTdrConfiguration = request.writesTdrConfiguration && !otherStateChange;
    return request;
}
