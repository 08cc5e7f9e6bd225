/*
 * Sends a command's replies to its session as text lines or length-prefixed blocks, and keeps
 * track of whether an answer has gone out. The request and the deferred handles made from it write
 * through the same session, and from the first call of deferred() they share one State. The
 * session pauses when that State is created and goes on when it finishes, at the latest when its
 * last owner is destroyed.
 */
#include "scpi/scpirequest.h"

#include "scpi/esr.h"
#include "scpi/programmessage.h"
#include "scpi/scpisession.h"

#include <QPointer>

struct DeferredReply::State
{
    QPointer<ScpiSession> session;
    bool isQuery = false;
    bool replied = false;
    bool finished = false;

    void finish()
    {
        if (finished)
            return;
        // Set before the call, because deferredFinished() may run further commands at once, and a
        // second finish() in the meantime must do nothing.
        finished = true;
        if (session)
            session->deferredFinished(isQuery, replied);
    }
    ~State() { finish(); }
};

namespace {
// The digit count comes before the length: 12 payload bytes give "#212", the payload and a line
// feed.
QByteArray blockBytes(const QByteArray &payload)
{
    const QByteArray length = QByteArray::number(payload.size());
    return '#' + QByteArray::number(length.size()) + length + payload + '\n';
}
} // namespace

bool DeferredReply::isActive() const
{
    return m_state && !m_state->finished && m_state->session;
}

void DeferredReply::replyLine(const QByteArray &line)
{
    if (!isActive())
        return;
    m_state->replied = true;
    m_state->session->emitReply(line + '\n');
}

void DeferredReply::replyBlock(const QByteArray &payload)
{
    if (!isActive())
        return;
    m_state->replied = true;
    m_state->session->emitReply(blockBytes(payload));
}

void DeferredReply::replyError(const QByteArray &token)
{
    if (!isActive())
        return;
    // A set command sends nothing and just leaves its bit in the register. For a query the token
    // also counts as the reply, so finishing adds no second one.
    m_state->session->raiseEsr(Esr::bitForToken(token, m_state->isQuery));
    if (m_state->isQuery) {
        m_state->replied = true;
        m_state->session->emitReply(token + '\n');
    }
}

void DeferredReply::raiseEsr(quint8 bits)
{
    if (isActive())
        m_state->session->raiseEsr(bits);
}

void DeferredReply::finish()
{
    if (m_state)
        m_state->finish();
}

ScpiRequest::ScpiRequest(ScpiSession *session, const QByteArray &header, const QByteArray &arguments,
                         bool isQuery)
    : m_session(session), m_header(header), m_arguments(arguments), m_isQuery(isQuery)
{
}

int ScpiRequest::number(int index, int fallback) const
{
    // Being in range is not enough: an entry whose present flag is false also gives the fallback.
    if (index < 0 || index >= m_numbers.size() || !m_numberPresent.at(index))
        return fallback;
    return m_numbers.at(index);
}

bool ScpiRequest::hasNumber(int index) const
{
    return index >= 0 && index < m_numberPresent.size() && m_numberPresent.at(index);
}

QList<QByteArray> ScpiRequest::arguments() const
{
    return ScpiText::splitArguments(m_arguments);
}

QByteArray ScpiRequest::argument(int index) const
{
    const QList<QByteArray> list = arguments();
    return index >= 0 && index < list.size() ? ScpiText::unquote(list.at(index)) : QByteArray();
}

bool ScpiRequest::hasReplied() const
{
    return m_replied || (m_deferred && m_deferred->replied);
}

void ScpiRequest::replyLine(const QByteArray &line)
{
    m_replied = true;
    // Copied to the shared State, since its finish() looks there to tell whether the query is
    // still unanswered.
    if (m_deferred)
        m_deferred->replied = true;
    if (m_session)
        m_session->emitReply(line + '\n');
}

void ScpiRequest::replyBlock(const QByteArray &payload)
{
    m_replied = true;
    if (m_deferred)
        m_deferred->replied = true;
    if (m_session)
        m_session->emitReply(blockBytes(payload));
}

void ScpiRequest::replyError(const QByteArray &token)
{
    raiseEsr(Esr::bitForToken(token, m_isQuery));
    if (m_isQuery)
        replyLine(token);
}

void ScpiRequest::raiseEsr(quint8 bits)
{
    if (m_session)
        m_session->raiseEsr(bits);
}

DeferredReply ScpiRequest::deferred()
{
    if (!m_deferred) {
        m_deferred = std::make_shared<DeferredReply::State>();
        m_deferred->session = m_session;
        m_deferred->isQuery = m_isQuery;
        // A reply sent before deferring is carried over; otherwise finishing would add an ERROR
        // line to a query already answered.
        m_deferred->replied = m_replied;
        if (m_session)
            m_session->deferredStarted();
    }
    DeferredReply handle;
    handle.m_state = m_deferred;
    return handle;
}

void ScpiRequest::setNumbers(const QVector<int> &values, const QVector<bool> &present)
{
    m_numbers = values;
    m_numberPresent = present;
}
