#ifndef LUMETRA_SCPIFORWARD_SCPIREQUEST_H
#define LUMETRA_SCPIFORWARD_SCPIREQUEST_H

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVector>
#include <QtGlobal>
#include <cstddef>
#include <initializer_list>

// Request lines of an outside SCPI client: cutting the byte stream into lines, taking a line
// apart into commands, and deciding who answers each of them. Pure functions and value objects,
// safe on any thread.

enum class ScpiAssemblyStatus : int {
    NeedMoreData = 0,
    LinesReady = 1,
    ProtocolError = 2,
    SizeLimitExceeded = 3,
};

struct ScpiAssemblyResult
{
    ScpiAssemblyStatus status = ScpiAssemblyStatus::NeedMoreData;
    QVector<QByteArray> lines; // each with its LF (and the CR before it, if sent)
    QString message;
};

// One per client session. Every feed rescans the unfinished line from its start, so the outcome
// does not depend on how the peer cuts its bytes into chunks.
class ScpiRequestLineAssembler
{
public:
    ScpiRequestLineAssembler(qint64 maxRequestBytes, qint64 maxBufferedBytes);

    ScpiAssemblyResult feed(const QByteArray &chunk);
    void reset();

    qint64 maxRequestBytes() const { return m_maxRequestBytes; }
    qint64 maxBufferedBytes() const { return m_maxBufferedBytes; }
    const QByteArray &pending() const { return m_pending; }

private:
    qint64 m_maxRequestBytes;
    qint64 m_maxBufferedBytes;
    QByteArray m_pending;
};

enum class ScpiCommandKind : int {
    DeviceQuery = 0,
    DeviceCommand = 1,
    ValidatedDeviceCommand = 2,
    ClientQuery = 3,
    ClientCommand = 4,
    Unclassified = 5,
};

enum class ScpiRoute : int {
    Forward = 0,
    ValidatedDevice = 1,
    ClientOwned = 2,
    Mixed = 3,
    NoCommand = 4,
};

struct ParsedScpiCommand
{
    QByteArray header; // upper case, no leading colons, no trailing '?', path resolved
    QByteArray arguments;
    bool isQuery = false; // the header ended in '?', the server's rule

    bool changesState = false;
    bool writesTdrConfiguration = false;
    ScpiCommandKind kind = ScpiCommandKind::Unclassified;
};

struct ParsedScpiRequest
{
    bool ok = false;
    qint32 queryCount = 0;
    bool allQueries = false;
    bool changesState = false;
    bool writesTdrConfiguration = false;
    bool onlyTdrConfiguration = false;
    bool binaryBlock = false;
    // Firmware update, supply information, state-changing calibration operations and writes
    // to the factory-calibration storage: never for an outside client.
    bool exclusiveOperation = false;
    QList<ParsedScpiCommand> commands;
    ScpiRoute route = ScpiRoute::NoCommand;
    QString error;
};

// Outcome of one check of a client-owned or validated command: ok, or the one reason why not.
struct ScpiCheckResult
{
    bool ok = false;
    QString message;
};

// One node of a header pattern: the full mnemonic (upper case) and the shortest accepted prefix.
struct ScpiHeaderNode
{
    const char *mnemonic;
    quint32 minLength;
};

// The measurement server's quoting rule, which decides where its commands begin and end: a
// backslash takes the next byte literally, inside quotes and outside; an apostrophe or a double
// quote opens a quote that the same character closes (a doubled quote closes and reopens, so it
// stays one string). Everything that judges a forwarded line scans it with this one rule, so it
// sees the commands the server will run.
class ScpiQuoteScanner
{
public:
    // Takes the next byte; true when it is outside quotes and not escaped, so it may separate
    // commands, end a header or mark a query.
    bool take(char c)
    {
        if (m_escape) {
            m_escape = false;
            return false;
        }
        if (c == '\\') {
            m_escape = true;
            return false;
        }
        if (m_quote) {
            if (c == m_quote)
                m_quote = 0;
            return false;
        }
        if (c == '\'' || c == '"') {
            m_quote = c;
            return false;
        }
        return true;
    }
    bool insideQuote() const { return m_quote != 0; }
    bool escapePending() const { return m_escape; }
    // True while the last byte taken opened or continued a string or an escape.
    bool open() const { return m_quote != 0 || m_escape; }

private:
    char m_quote = 0;
    bool m_escape = false;
};

ParsedScpiRequest parseScpiRequest(const QByteArray &line);

// Every node of header must be a prefix of its mnemonic, at least minLength long; the node
// counts must agree (no optional nodes).
bool matchScpiHeader(const QByteArray &header, const ScpiHeaderNode *pattern, std::size_t count);
inline bool matchScpiHeader(const QByteArray &header, std::initializer_list<ScpiHeaderNode> pattern)
{
    return matchScpiHeader(header, pattern.begin(), pattern.size());
}
template <std::size_t N> bool matchScpiHeader(const QByteArray &header, const ScpiHeaderNode (&pattern)[N])
{
    return matchScpiHeader(header, pattern, N);
}

// Route of a whole line; inside a preset transaction the "*OPC" queries become client queries.
ScpiRoute classifyScpiRoute(QList<ParsedScpiCommand> &commands);

// A header (leading colons allowed) that writes the instrument's factory-calibration storage.
bool isFactoryStorageWriteHeader(const QByteArray &header);
// A header that administers the measurement server itself (its instrument session, its
// preferences); query tells a "?" form, which only reads.
bool isServerAdministrationHeader(const QByteArray &header, bool query);

Q_DECLARE_METATYPE(ParsedScpiCommand)
Q_DECLARE_METATYPE(ParsedScpiRequest)

#endif
