#ifndef TESSORAD_SCPI_COMMANDREGISTRY_H
#define TESSORAD_SCPI_COMMANDREGISTRY_H

#include <QByteArray>
#include <QStringList>
#include <QVector>
#include <functional>

class ScpiRequest;

// Handlers by SCPI header pattern. Patterns use the usual notation: the upper-case prefix of a
// node is its short form, the whole node its long form (":VNA:FREQuency:STARt"); a trailing '#'
// marks a numeric node (":VNA:CALibration:KIT:STAndard#:NAME?"); a trailing '?' a query. A header
// matches when each node equals the short or the long form, case-free; a numeric node takes its
// number as a suffix ("STA3") or as the next node ("STA:3").
class CommandRegistry
{
public:
    using Handler = std::function<void(ScpiRequest &)>;

    struct PatternNode
    {
        QByteArray shortForm; // upper case
        QByteArray longForm;  // upper case
        bool numeric = false;
    };

    struct Pattern
    {
        QVector<PatternNode> nodes;
        bool isQuery = false;
        bool isCommon = false; // "*IDN?" and friends
    };

    struct Match
    {
        bool matched = false;
        QVector<int> numbers;
        QVector<bool> numberPresent;
    };

    // Registers a handler; returns false (and keeps the old one) when the pattern is malformed or
    // already taken.
    bool add(const QByteArray &pattern, Handler handler);

    // Looks up an absolute header (leading ':' optional, '?' included). Null when unknown.
    const Handler *find(const QByteArray &header, Match *match = nullptr) const;

    // Every registered pattern as written, without the leading ':' and the '?', deduplicated,
    // in registration order.
    QList<QByteArray> families() const;

    int size() const { return m_entries.size(); }

    static bool parsePattern(const QByteArray &text, Pattern *pattern);
    static Match matchHeader(const Pattern &pattern, const QByteArray &header);

private:
    struct Entry
    {
        QByteArray text;
        Pattern pattern;
        Handler handler;
    };
    QVector<Entry> m_entries;
};

#endif
