/*
 * Turns command patterns into node lists and finds the handler whose pattern fits a received
 * header. add parses each pattern once and stores it; find takes the header apart once and tries
 * the entries in registration order. The recursive matcher does the real work, because a numeric
 * node can use up one header node or two. Numbers are collected in the order of the numeric nodes
 * in the pattern.
 */
#include "scpi/commandregistry.h"

#include <QDebug>

namespace {
bool isDigits(const QByteArray &text)
{
    // Nine digits at most keep toInt in range: 999999999 still fits a 32-bit int.
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool formMatches(const CommandRegistry::PatternNode &node, const QByteArray &upper)
{
    return upper == node.shortForm || upper == node.longForm;
}

// Matches pattern nodes from `p` against header nodes from `h`; numeric nodes may take their
// number from the next header node, so the match is tried both ways.
bool matchFrom(const QVector<CommandRegistry::PatternNode> &pattern, int p, const QList<QByteArray> &header,
               int h, CommandRegistry::Match &match)
{
    // Pattern and header must run out together; left-over nodes on either side mean no match.
    if (p == pattern.size())
        return h == header.size();
    if (h == header.size())
        return false;
    const CommandRegistry::PatternNode &node = pattern.at(p);
    const QByteArray &text = header.at(h);
    if (!node.numeric)
        return formMatches(node, text) && matchFrom(pattern, p + 1, header, h + 1, match);

    // The slot is reserved before any recursion, so numbers of later nodes land behind this one.
    // Each attempt below overwrites the same slot.
    const int slot = match.numbers.size();
    match.numbers.append(1);
    match.numberPresent.append(false);
    // Number as a suffix: "STA3".
    int digitsAt = text.size();
    while (digitsAt > 0 && text.at(digitsAt - 1) >= '0' && text.at(digitsAt - 1) <= '9')
        --digitsAt;
    // "STA3" splits into the form "STA" and the number 3. A run of more than nine digits fails
    // isDigits and is not taken as a suffix.
    if (digitsAt < text.size() && isDigits(text.mid(digitsAt)) && formMatches(node, text.left(digitsAt))) {
        match.numbers[slot] = text.mid(digitsAt).toInt();
        match.numberPresent[slot] = true;
        if (matchFrom(pattern, p + 1, header, h + 1, match))
            return true;
    }
    if (formMatches(node, text)) {
        // Number as a node of its own: "STA:3".
        if (h + 1 < header.size() && isDigits(header.at(h + 1))) {
            // Two header nodes are used up here: "STA:3:NAME" takes 3 and goes on at "NAME".
            match.numbers[slot] = header.at(h + 1).toInt();
            match.numberPresent[slot] = true;
            if (matchFrom(pattern, p + 1, header, h + 2, match))
                return true;
        }
        // Without a number the node counts as 1, and numberPresent tells this default from a
        // written 1. Both are set again because the attempt above may have changed them.
        match.numbers[slot] = 1;
        match.numberPresent[slot] = false;
        if (matchFrom(pattern, p + 1, header, h + 1, match))
            return true;
    }
    // Takes the slot back, so a caller that tries another reading finds the lists as it left them.
    match.numbers.resize(slot);
    match.numberPresent.resize(slot);
    return false;
}
} // namespace

bool CommandRegistry::parsePattern(const QByteArray &text, Pattern *pattern)
{
    Pattern parsed;
    QByteArray body = text.trimmed();
    if (body.endsWith('?')) {
        parsed.isQuery = true;
        body.chop(1);
    }
    if (body.startsWith('*')) {
        parsed.isCommon = true;
        if (body.size() < 2 || body.contains(':'))
            return false;
        // A common command has no abbreviation, so both forms are the same text, with the '*'
        // kept.
        parsed.nodes.append({body.toUpper(), body.toUpper(), false});
    } else {
        if (body.startsWith(':'))
            body.remove(0, 1);
        if (body.isEmpty())
            return false;
        for (QByteArray node : body.split(':')) {
            PatternNode parsedNode;
            if (node.endsWith('#')) {
                parsedNode.numeric = true;
                node.chop(1);
            }
            if (node.isEmpty())
                return false;
            int shortLength = 0;
            // The short form ends at the first lower-case letter: "STARt" gives "STAR" and
            // "START". Digits and underscores do not end it, so for "CH1" both forms are equal.
            while (shortLength < node.size() && !(node.at(shortLength) >= 'a' && node.at(shortLength) <= 'z'))
                ++shortLength;
            if (shortLength == 0)
                return false;
            for (const char c : node) {
                const bool ok =
                    (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                if (!ok)
                    return false;
            }
            parsedNode.shortForm = node.left(shortLength).toUpper();
            parsedNode.longForm = node.toUpper();
            parsed.nodes.append(parsedNode);
        }
    }
    // Written only on success, so a failed parse leaves the caller's pattern alone; null just
    // checks the syntax.
    if (pattern)
        *pattern = parsed;
    return true;
}

namespace {
// A header as every pattern looks at it, taken apart once per lookup.
struct Header
{
    bool usable = false;
    bool isQuery = false;
    bool isCommon = false;
    QByteArray upper;        // the body in upper case, for common patterns
    QList<QByteArray> nodes; // the body's nodes in upper case, for the others
};

Header takeApart(const QByteArray &header)
{
    Header h;
    QByteArray body = header.trimmed();
    if (body.endsWith('?')) {
        h.isQuery = true;
        body.chop(1);
    }
    // An empty body or a lone '?' stays unusable and matches no pattern.
    if (body.isEmpty())
        return h;
    h.usable = true;
    h.upper = body.toUpper();
    h.isCommon = body.startsWith('*');
    if (!h.isCommon) {
        QByteArray upper = h.upper;
        if (upper.startsWith(':'))
            upper.remove(0, 1);
        // split keeps empty nodes, so a doubled colon yields a node that equals no parsed form,
        // and the header is not found.
        h.nodes = upper.split(':');
    }
    return h;
}

CommandRegistry::Match matchTakenApart(const CommandRegistry::Pattern &pattern, const Header &header)
{
    CommandRegistry::Match match;
    if (!header.usable || header.isQuery != pattern.isQuery)
        return match;
    if (pattern.isCommon) {
        // front() relies on parsePattern, which never succeeds with an empty node list.
        match.matched = header.upper == pattern.nodes.front().longForm;
        return match;
    }
    if (header.isCommon)
        return match;
    match.matched = matchFrom(pattern.nodes, 0, header.nodes, 0, match);
    if (!match.matched) {
        match.numbers.clear();
        match.numberPresent.clear();
    }
    return match;
}
} // namespace

CommandRegistry::Match CommandRegistry::matchHeader(const Pattern &pattern, const QByteArray &header)
{
    return matchTakenApart(pattern, takeApart(header));
}

bool CommandRegistry::add(const QByteArray &pattern, Handler handler)
{
    Entry entry;
    if (!handler || !parsePattern(pattern, &entry.pattern)) {
        qWarning().noquote() << "[Scpi] malformed command pattern" << pattern;
        return false;
    }
    entry.text = pattern.trimmed();
    // Duplicates are judged by the pattern text without regard to case; the '?' is part of it, so
    // the set and query forms of a command are separate entries.
    const QByteArray key = entry.text.toUpper();
    for (const Entry &existing : qAsConst(m_entries)) {
        if (existing.text.toUpper() == key) {
            qWarning().noquote() << "[Scpi] command pattern registered twice" << pattern;
            return false;
        }
    }
    entry.handler = std::move(handler);
    m_entries.append(std::move(entry));
    return true;
}

// The first match in registration order wins, which matters where patterns overlap. The returned
// pointer refers to an element of m_entries, so a later add can invalidate it. `match` is
// untouched when nothing fits.
const CommandRegistry::Handler *CommandRegistry::find(const QByteArray &header, Match *match) const
{
    const Header parts = takeApart(header);
    for (const Entry &entry : m_entries) {
        Match found = matchTakenApart(entry.pattern, parts);
        if (found.matched) {
            if (match)
                *match = std::move(found);
            return &entry.handler;
        }
    }
    return nullptr;
}

QList<QByteArray> CommandRegistry::families() const
{
    QList<QByteArray> list;
    for (const Entry &entry : m_entries) {
        QByteArray family = entry.text;
        if (family.startsWith(':'))
            family.remove(0, 1);
        if (family.endsWith('?'))
            family.chop(1);
        family.replace('#', QByteArray());
        // "VNA:FREQ" and "VNA:FREQ?" reduce to the same text here and are listed once.
        if (!list.contains(family))
            list.append(family);
    }
    return list;
}
