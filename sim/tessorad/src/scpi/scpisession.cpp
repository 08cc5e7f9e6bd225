/*
 * Turns the byte stream of one client into commands and runs them one after another. feed() cuts
 * the input into lines and queues them, startLine() parses a line into commands, and runCommand()
 * looks up a command's handler and calls it. processPending() drives the last two and stops while
 * a deferred reply is open or the session is held; deferredFinished() and setHeld(false) start it
 * again. Errors gather in the event status register, and a failed query also gets an error line so
 * the client does not wait in vain.
 */
#include "scpi/scpisession.h"

#include "scpi/commandregistry.h"
#include "scpi/esr.h"
#include "scpi/programmessage.h"
#include "scpi/scpirequest.h"

#include <QDebug>
#include <exception>

ScpiSession::ScpiSession(const CommandRegistry &registry, QObject *parent)
    : QObject(parent), m_registry(registry)
{
}

ScpiSession::~ScpiSession() = default;

quint8 ScpiSession::takeEsr()
{
    const quint8 value = m_esr;
    m_esr = 0;
    return value;
}

void ScpiSession::feed(const QByteArray &bytes)
{
    m_input.append(bytes);
    int start = 0;
    for (;;) {
        const int lf = m_input.indexOf('\n', start);
        if (lf < 0)
            break;
        Line line;
        if (m_discarding) {
            line.overlong = true;
            // The beginning of this line is already gone, so the flag joins what the dropped parts
            // showed with what this tail shows.
            line.sawQuery = m_discardSawQuery || ScpiText::containsQuery(m_input.mid(start, lf - start));
            m_discarding = false;
            m_discardSawQuery = false;
        } else {
            line.text = m_input.mid(start, lf - start);
            if (line.text.endsWith('\r'))
                line.text.chop(1);
            // Checked after the CR is cut, so 65536 bytes plus CR LF still pass. The entry stays
            // queued without its text, so its error comes in turn after the replies to earlier
            // lines.
            if (line.text.size() > MaxLineLength) {
                line.overlong = true;
                line.sawQuery = ScpiText::containsQuery(line.text);
                line.text.clear();
            }
        }
        m_lines.append(line);
        start = lf + 1;
    }
    m_input.remove(0, start);
    // One byte above the limit may still be a full line whose CR has come but not its LF.
    if (m_input.size() > MaxLineLength + 1) {
        // No line feed in sight: drop what came so far and the rest of the line when it arrives.
        if (!m_discarding)
            qWarning().noquote() << "[Scpi] request line longer than" << MaxLineLength << "bytes discarded";
        m_discardSawQuery = m_discardSawQuery || ScpiText::containsQuery(m_input);
        m_discarding = true;
        m_input.clear();
    }
    processPending();
}

void ScpiSession::emitReply(const QByteArray &bytes)
{
    emit replyReady(bytes);
}

void ScpiSession::deferredStarted()
{
    m_deferredOpen = true;
}

void ScpiSession::deferredFinished(bool isQuery, bool replied)
{
    if (isQuery && !replied) {
        // A query must never stay unanswered: the client would lose the session on a time-out.
        raiseEsr(Esr::QueryError);
        emitReply(QByteArrayLiteral("ERROR\n"));
    }
    // Cleared after the ERROR line above has gone out, so that the replies of waiting commands
    // follow it.
    m_deferredOpen = false;
    processPending();
}

void ScpiSession::setHeld(bool held)
{
    m_held = held;
    if (!held)
        processPending();
}

void ScpiSession::processPending()
{
    if (m_processing)
        return; // a deferred reply finished inside a handler; the running loop goes on
    m_processing = true;
    // Both flags are read again after each command, because a handler may defer its reply or have
    // the session held. The rest of a started line goes before the next line.
    while (!m_deferredOpen && !m_held) {
        if (!m_commands.isEmpty()) {
            runCommand(m_commands.takeFirst());
            continue;
        }
        if (m_lines.isEmpty())
            break;
        startLine(m_lines.takeFirst());
    }
    m_processing = false;
}

void ScpiSession::startLine(const Line &line)
{
    if (line.overlong) {
        raiseEsr(Esr::CommandError);
        if (line.sawQuery)
            emitReply(QByteArrayLiteral("CMD_ERROR\n"));
        return;
    }
    const ScpiText::Program program = ScpiText::parseProgramMessage(line.text);
    if (!program.ok) {
        qWarning().noquote() << "[Scpi] unterminated quote in program message";
        raiseEsr(Esr::CommandError);
        if (ScpiText::containsQuery(line.text))
            emitReply(QByteArrayLiteral("CMD_ERROR\n"));
        return;
    }
    // Overwrites nothing, as processPending() starts a line only when the command list is empty.
    m_commands = program.commands;
}

void ScpiSession::runCommand(const ScpiText::Command &parsed)
{
    ++m_commandCount;
    const QByteArray &header = parsed.header;
    CommandRegistry::Match match;
    const CommandRegistry::Handler *handler = m_registry.find(header, &match);
    if (!handler) {
        qDebug().noquote() << "[Scpi] unknown command" << header;
        raiseEsr(Esr::CommandError);
        if (parsed.isQuery)
            emitReply(QByteArrayLiteral("CMD_ERROR\n"));
        return;
    }
    // Lives for this call only; to answer later the handler must keep a deferred() handle. If it
    // keeps none, the end of the request finishes the deferred reply inside the running loop.
    ScpiRequest request(this, header, parsed.arguments, parsed.isQuery);
    request.setNumbers(match.numbers, match.numberPresent);
    try {
        (*handler)(request);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[Scpi] command" << header << "failed:" << e.what();
        // A query answered before the throw gets no second reply, just the register bit.
        if (!request.hasReplied())
            request.replyError(QByteArrayLiteral("EXEC_ERROR"));
        else
            request.raiseEsr(Esr::ExecutionError);
    }
    // A deferred query is left out, since deferredFinished() makes up for its missing reply.
    if (!request.isDeferred() && parsed.isQuery && !request.hasReplied()) {
        qWarning().noquote() << "[Scpi] query" << header << "left without a reply";
        request.replyError();
    }
}
