/*
 * Cuts a program message into commands with absolute headers, and handles quoted text.
 * parseProgramMessage drives the chain: split at ';', separate header from arguments, then resolve
 * the header against the path left by the command before. Arguments stay raw, quotes and
 * backslashes included, until splitArguments and unquote are applied to them.
 */
#include "scpi/programmessage.h"

namespace ScpiText {
namespace {
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

QByteArray trimmed(const QByteArray &text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Splits at `separator` outside quotes; shared by messages and argument lists.
QList<QByteArray> splitOutsideQuotes(const QByteArray &text, char separator, bool keepEmpty, bool *ok)
{
    QList<QByteArray> parts;
    QByteArray current;
    char quote = 0;
    bool escape = false;
    for (const char c : text) {
        // Tested first, so an escaped quote neither opens nor closes a string and an escaped
        // separator does not split. The backslash itself is kept for unquote to resolve.
        if (escape) {
            current.append(c);
            escape = false;
        } else if (c == '\\') {
            current.append(c);
            escape = true;
        } else if (quote) {
            current.append(c);
            // Only the same kind of quote closes, so an apostrophe may stand inside double quotes.
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            current.append(c);
            quote = c;
        } else if (c == separator) {
            const QByteArray part = trimmed(current);
            if (keepEmpty || !part.isEmpty())
                parts.append(part);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (ok)
        *ok = quote == 0;
    const QByteArray part = trimmed(current);
    // With keepEmpty, "1,,2," gives four items, the second and last empty, while an empty text
    // gives none.
    if (!part.isEmpty() || (keepEmpty && !parts.isEmpty()))
        parts.append(part);
    return parts;
}
} // namespace

Split splitProgramMessage(const QByteArray &message)
{
    Split split;
    split.commands = splitOutsideQuotes(message, ';', false, &split.ok);
    // An open quote makes the cuts unreliable, so no command of the message is handed on.
    if (!split.ok)
        split.commands.clear();
    return split;
}

QList<QByteArray> splitArguments(const QByteArray &arguments)
{
    return splitOutsideQuotes(arguments, ',', true, nullptr);
}

QByteArray unquote(const QByteArray &text)
{
    const QByteArray t = trimmed(text);
    // The size check keeps a lone quote character from counting as both opening and closing one.
    if (t.size() < 2 || (t.front() != '"' && t.front() != '\'') || t.back() != t.front())
        return t;
    QByteArray out;
    out.reserve(t.size() - 2);
    for (int i = 1; i < t.size() - 1; ++i) {
        const char c = t.at(i);
        // The bound leaves out the closing quote. A backslash before any other character stays as
        // it is, so \n remains two characters.
        if (c == '\\' && i + 1 < t.size() - 1) {
            const char next = t.at(i + 1);
            if (next == '"' || next == '\'' || next == '\\') {
                out.append(next);
                ++i;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

QByteArray quote(const QByteArray &text)
{
    QByteArray out("\"");
    for (const char c : text) {
        // Escapes exactly what unquote needs to get the same text back: a"b becomes "a\"b".
        if (c == '"' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    out.append('"');
    return out;
}

Command parseCommand(const QByteArray &command)
{
    Command parsed;
    const QByteArray t = trimmed(command);
    int cut = 0;
    while (cut < t.size() && !isBlank(t.at(cut)))
        ++cut;
    parsed.header = t.left(cut);
    parsed.arguments = trimmed(t.mid(cut));
    parsed.isQuery = parsed.header.endsWith('?');
    return parsed;
}

QByteArray resolveHeader(const QByteArray &header, QByteArray &path)
{
    int colons = 0;
    while (colons < header.size() && header.at(colons) == ':')
        ++colons;
    if (header.mid(colons).startsWith('*'))
        return header; // common commands leave the path alone, and so does a malformed ":*"
    // With the path still empty, "FREQ" becomes ":FREQ", so the result has a colon either way and
    // lastIndexOf below finds one.
    const QByteArray absolute = header.startsWith(':') ? header : path + ':' + header;
    const int lastColon = absolute.lastIndexOf(':');
    // After ":VNA:FREQ:STAR" the path is ":VNA:FREQ", so a following "STOP" resolves to
    // ":VNA:FREQ:STOP".
    path = absolute.left(lastColon);
    return absolute;
}

Program parseProgramMessage(const QByteArray &message)
{
    Program program;
    const Split split = splitProgramMessage(message);
    program.ok = split.ok;
    QByteArray path;
    for (const QByteArray &text : split.commands) {
        Command command = parseCommand(text);
        // Must run in message order, since each call changes the path the next one starts from.
        command.header = resolveHeader(command.header, path);
        program.commands.append(command);
    }
    return program;
}

bool containsQuery(const QByteArray &text)
{
    char quote = 0;
    bool escape = false;
    for (const char c : text) {
        // Follows the same quote and escape rules as splitOutsideQuotes, so an escaped '?' does
        // not count either.
        if (escape)
            escape = false;
        else if (c == '\\')
            escape = true;
        else if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '?')
            return true;
    }
    return false;
}

} // namespace ScpiText
