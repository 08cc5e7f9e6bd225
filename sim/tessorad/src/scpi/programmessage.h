#ifndef TESSORAD_SCPI_PROGRAMMESSAGE_H
#define TESSORAD_SCPI_PROGRAMMESSAGE_H

#include <QByteArray>
#include <QList>

// Pure text helpers of the SCPI protocol layer; no state, no I/O.
namespace ScpiText {

struct Split
{
    bool ok = true; // false when a quote is still open at the end
    QList<QByteArray> commands;
};

// Splits a program message at ';' outside single or double quotes; a backslash escapes the next
// character. Commands are trimmed; empty ones are dropped.
Split splitProgramMessage(const QByteArray &message);

// Splits an argument list at ',' outside quotes; each item is trimmed, quotes are kept.
QList<QByteArray> splitArguments(const QByteArray &arguments);

// Removes one pair of surrounding quotes (double or single) and resolves the escapes \" \' \\.
// Text without surrounding quotes is returned trimmed and unchanged.
QByteArray unquote(const QByteArray &text);

// Wraps a text in double quotes, escaping '"' and '\'.
QByteArray quote(const QByteArray &text);

struct Command
{
    QByteArray header;    // as written, '?' included
    QByteArray arguments; // everything behind the header's white space, trimmed
    bool isQuery = false;
};

// Separates header and arguments of one command.
Command parseCommand(const QByteArray &command);

// Applies the header path rule of IEEE 488.2: a common command ("*CLS") leaves the path alone, a
// leading ':' starts again from the root, any other header continues the path of the previous
// command. A colon in front of a common command (":*CLS") is no valid header: it is returned as
// written, matches no command and leaves the path alone. `path` holds the current path (nodes
// without the leaf, e.g. ":VNA:FREQ") and is updated. Returns the absolute header.
QByteArray resolveHeader(const QByteArray &header, QByteArray &path);

struct Program
{
    bool ok = true;          // false when a quote is still open at the end
    QList<Command> commands; // headers resolved, in the order they run
};

// One program message as the session runs it: split at ';', each command taken apart and its
// header resolved against the path, which starts at the root for every message.
Program parseProgramMessage(const QByteArray &message);

// True when the text holds a '?' outside quotes (a query somewhere inside).
bool containsQuery(const QByteArray &text);

} // namespace ScpiText

#endif
