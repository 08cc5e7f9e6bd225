#ifndef LUMETRA_TESTS_SCPITESTPEER_H
#define LUMETRA_TESTS_SCPITESTPEER_H

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// A loopback SCPI peer whose answers a test scripts, for byte-exact looks at what a client sends
// and for replies no faithful server gives (too few lines, malformed values, a connection lost in
// mid-reply). It listens on a free loopback port and serves one client at a time.
//
// Each line is split into its commands at ';' outside quotes. "*ESR?" answers the bits raised
// since the last one. Any other command goes, in turn, to the test's handler, to the canned
// replies and event bits set through setReply()/setEsr(), to the open handshake (for a
// PlainInstrument), and else a query gets "ERROR". The canned reply "<drop>" closes the
// connection instead. A line script, when set, answers whole lines in its place.
class ScpiTestPeer
{
public:
    enum class Personality {
        // Answers only what the test configured; an unanswered query raises no event bits.
        Bare,
        // Also answers the open handshake of a plain instrument without frames, and an
        // unanswered query raises the query-error bit, as the instrument does.
        PlainInstrument,
    };

    struct Answer
    {
        bool handled = false;
        QByteArray reply;   // sent as is; a query's line needs its own LF
        quint8 esrBits = 0; // raised before the next "*ESR?"
    };
    using Handler = std::function<Answer(const QByteArray &command)>;

    explicit ScpiTestPeer(Personality personality = Personality::Bare, Handler handler = {});
    ~ScpiTestPeer();
    ScpiTestPeer(const ScpiTestPeer &) = delete;
    ScpiTestPeer &operator=(const ScpiTestPeer &) = delete;

    quint16 port() const { return m_port; }

    // Canned replies per query: given in turn, the last one sticks.
    void setReply(const QByteArray &query, const QByteArray &reply) { setReplies(query, {reply}); }
    void setReplies(const QByteArray &query, const QByteArrayList &replies);
    // The event bits a set command raises.
    void setEsr(const QByteArray &command, unsigned bits);
    // Every received line gets the next of `replies` verbatim, whatever it says; once they are
    // used up the peer closes the connection (closeAtEnd) or stays silent.
    void setLineScript(const QList<QByteArray> &replies, bool closeAtEnd = true);

    // Sends bytes to the connected client now, unasked (a late reply); false without a client.
    bool push(const QByteArray &bytes);
    bool hasClient() const;

    // Whole lines as received, without LF.
    QByteArrayList lines() const;
    // The commands of every line except "*ESR?".
    QByteArrayList commands() const;
    // The commands whose header starts with `prefix` (case-sensitive).
    QByteArrayList commandsStartingWith(const QByteArray &prefix) const;
    int asked(const QByteArray &command) const { return int(commands().count(command)); }
    void clearLog();
    void clearCommands() { clearLog(); }

    static Answer line(const QByteArray &text) { return {true, text + '\n', 0}; }
    static Answer accept() { return {true, QByteArray(), 0}; }
    // The open handshake of a plain instrument without frames.
    static Answer handshake(const QByteArray &command);
    // The commands of one program message, split at ';' outside quotes.
    static QByteArrayList splitCommands(const QByteArray &line);

private:
    bool waitReadable(int fd);
    bool answerLine(const QByteArray &line, QByteArray &out);
    Answer answerCommand(const QByteArray &command, bool &drop);
    void serve(int client);
    void run();

    const Personality m_personality;
    const Handler m_handler;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    int m_client = -1; // under m_mutex
    mutable std::mutex m_mutex;
    QHash<QByteArray, QByteArrayList> m_replies;
    QHash<QByteArray, unsigned> m_esrFor;
    unsigned m_esr = 0;
    bool m_scripted = false;
    bool m_closeAtScriptEnd = true;
    QList<QByteArray> m_script;
    QByteArrayList m_lines;
    QByteArrayList m_commands;
    std::thread m_thread;
};

#endif
