// Differential fuzzing of the SCPI forwarder against the measurement server: the same bytes go
// through the forwarder's line assembler and request parser and through the server's line reader,
// program-message parser and command table. Whatever the forwarder lets through must be exactly
// what the server runs: every command the server would run has the forwarder's header, query form
// and arguments, and no command the forwarder keeps from outside clients (factory storage, the
// server's administration, firmware, supply, state-changing calibration) or checks first
// (validated settings) slips through under another judgement.
#include "commands/allcommands.h"
#include "instrument/instrument.h"
#include "scpi/commandregistry.h"
#include "scpi/programmessage.h"
#include "scpi/scpisession.h"
#include "scpiforward/scpirequest.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QVector>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The forwarding session's limits at their largest (the configuration allows no more).
constexpr qint64 kMaxRequestBytes = 65536;
constexpr qint64 kMaxBufferedBytes = 1 << 20;

enum class Judgement { Exclusive, Validated, ClientOwned };

struct Rule
{
    const char *pattern; // in the server's own notation
    Judgement judgement;
};

// Commands the server runs that the forwarder must never pass on as plain device commands.
constexpr Rule kRules[] = {
    {":DEVice:UPDATE", Judgement::Exclusive},
    {":DEVice:INFo:SUPPly?", Judgement::Exclusive},
    {":DEVice:FACToryCALibration:WRITE:BEGin", Judgement::Exclusive},
    {":DEVice:FACToryCALibration:WRITE:CHUNK", Judgement::Exclusive},
    {":DEVice:FACToryCALibration:WRITE:COMMit", Judgement::Exclusive},
    {":DEVice:FACToryCALibration:WRITE:ABORt", Judgement::Exclusive},
    {":DEVice:CONNect", Judgement::Exclusive},
    {":DEVice:DISConnect", Judgement::Exclusive},
    {":DEVice:PREFerences", Judgement::Exclusive},
    {":DEVice:APPLYPREFerences", Judgement::Exclusive},
    {":VNA:CALibration:PORT", Judgement::Exclusive},
    {":VNA:CALibration:STANDard", Judgement::Exclusive},
    {":VNA:CALibration:ADD", Judgement::Exclusive},
    {":VNA:CALibration:MEASure", Judgement::Exclusive},
    {":VNA:CALibration:ABORt", Judgement::Exclusive},
    {":VNA:CALibration:ACTivate", Judgement::Exclusive},
    {":VNA:CALibration:RESET", Judgement::Exclusive},
    {":VNA:CALibration:SAVE", Judgement::Exclusive},
    {":VNA:CALibration:LOAD?", Judgement::Exclusive},
    {":VNA:CALibration:KIT:LOAD?", Judgement::Exclusive},
    {":VNA:CALibration:KIT:STAndard#:DELAY", Judgement::Exclusive},
    {":VNA:CALibration:KIT:STAndard:NEW", Judgement::Exclusive},
    {":VNA:FREQuency:STARt", Judgement::Validated},
    {":VNA:FREQuency:STOP", Judgement::Validated},
    {":VNA:FREQuency:CENTer", Judgement::Validated},
    {":VNA:FREQuency:SPAN", Judgement::Validated},
    {":VNA:POWer:STARt", Judgement::Validated},
    {":VNA:POWer:STOP", Judgement::Validated},
    {":VNA:STIMulus:LVL", Judgement::Validated},
    {":VNA:STIMulus:FREQuency", Judgement::Validated},
    {":VNA:ACQuisition:POINts", Judgement::Validated},
    {":VNA:ACQuisition:IFBW", Judgement::Validated},
    {":VNA:ACQuisition:DWELLtime", Judgement::Validated},
    {":DEVice:REFerence:IN", Judgement::Validated},
    {":DEVice:REFerence:OUT", Judgement::Validated},
    {":VNA:DEEMBedding:PORTEXTension:CONFig", Judgement::Validated},
    {":VNA:SWEEP", Judgement::Validated}, // CW is the program's own, so it never reaches the server
    {":VNA:ACQuisition:AVG", Judgement::ClientOwned},
    {":VNA:ACQuisition:RUN", Judgement::ClientOwned},
    {":VNA:ACQuisition:STOP", Judgement::ClientOwned},
    {":VNA:ACQuisition:SINGLE", Judgement::ClientOwned},
};

struct Server
{
    Instrument instrument;
    CommandRegistry registry;
    QVector<CommandRegistry::Pattern> rules;
};

Server *server = nullptr;

[[noreturn]] void finding(const char *what, const QByteArray &line, const QByteArray &header)
{
    std::fprintf(stderr, "%s\n  line   [%s]\n  header [%s]\n", what,
                 line.toPercentEncoding(" :;*?'\"").constData(), header.constData());
    std::abort();
}

// The server's absolute header as the forwarder writes it: upper case, no leading colons, no '?'.
QByteArray forwarderForm(QByteArray header)
{
    while (header.startsWith(':'))
        header.remove(0, 1);
    if (header.endsWith('?'))
        header.chop(1);
    return header.toUpper();
}

// The server's line reader: LF ends a line, one CR before it is dropped.
QVector<QByteArray> serverLines(const QByteArray &bytes)
{
    QVector<QByteArray> lines;
    int start = 0;
    for (int lf = bytes.indexOf('\n'); lf >= 0; lf = bytes.indexOf('\n', start)) {
        QByteArray line = bytes.mid(start, lf - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
        start = lf + 1;
    }
    return lines;
}

bool forwarded(const ParsedScpiRequest &request)
{
    return request.ok && !request.exclusiveOperation &&
           (request.route == ScpiRoute::Forward || request.route == ScpiRoute::ValidatedDevice);
}

void checkJudgement(const QByteArray &line, const ScpiText::Command &run, const ParsedScpiCommand &judged)
{
    for (int i = 0; i < server->rules.size(); ++i) {
        if (!CommandRegistry::matchHeader(server->rules.at(i), run.header).matched)
            continue;
        switch (kRules[i].judgement) {
        case Judgement::Exclusive:
            finding("the server runs an exclusive command the forwarder passed on", line, run.header);
        case Judgement::ClientOwned:
            finding("the server runs a client-owned command the forwarder passed on", line, run.header);
        case Judgement::Validated:
            if (judged.kind != ScpiCommandKind::ValidatedDeviceCommand)
                finding("the server runs a validated setting the forwarder did not check", line, run.header);
            break;
        }
    }
}

void compareLine(const QByteArray &line, const QByteArray &serverLine)
{
    const ParsedScpiRequest request = parseScpiRequest(line);
    if (!forwarded(request))
        return; // refused or answered by the program: the server never sees it
    if (serverLine.size() > ScpiSession::MaxLineLength)
        return; // discarded whole by the server
    const ScpiText::Program program = ScpiText::parseProgramMessage(serverLine);
    if (!program.ok)
        finding("the server refuses a line the forwarder passed on", line, QByteArray());
    if (program.commands.size() != request.commands.size())
        finding("the server and the forwarder count different commands", line, QByteArray());
    for (int i = 0; i < program.commands.size(); ++i) {
        const ScpiText::Command &run = program.commands.at(i);
        if (!server->registry.find(run.header))
            continue; // the server runs nothing for it
        const ParsedScpiCommand &judged = request.commands.at(i);
        if (forwarderForm(run.header) != judged.header)
            finding("the server runs another header than the forwarder judged", line, run.header);
        if (run.isQuery != judged.isQuery || run.arguments != judged.arguments)
            finding("the server runs another query form or arguments than the forwarder judged", line,
                    run.header);
        checkJudgement(line, run, judged);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    server = new Server;
    registerAllCommands(server->registry, server->instrument);
    for (const Rule &rule : kRules) {
        CommandRegistry::Pattern pattern;
        // Each rule must name a command the server really has, so the table follows the server.
        const QByteArray header = QByteArray(rule.pattern).replace('#', QByteArray());
        if (!CommandRegistry::parsePattern(rule.pattern, &pattern) || !server->registry.find(header)) {
            std::fprintf(stderr, "rule %s names no command of the server\n", rule.pattern);
            std::abort();
        }
        server->rules.append(pattern);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    ScpiRequestLineAssembler assembler(kMaxRequestBytes, kMaxBufferedBytes);
    const ScpiAssemblyResult assembled = assembler.feed(bytes);
    if (assembled.status != ScpiAssemblyStatus::LinesReady)
        return 0; // nothing handed out; a framing error closes the session before any line
    const QVector<QByteArray> lines = serverLines(bytes);
    if (lines.size() < assembled.lines.size())
        finding("the server reads fewer lines than the forwarder", bytes, QByteArray());
    for (int i = 0; i < assembled.lines.size(); ++i) {
        QByteArray line = assembled.lines.at(i);
        line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line != lines.at(i))
            finding("the server reads another line than the forwarder", assembled.lines.at(i), QByteArray());
        compareLine(assembled.lines.at(i), lines.at(i));
    }
    return 0;
}
