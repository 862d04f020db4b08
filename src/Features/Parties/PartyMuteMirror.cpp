/*
 * Carries a mute change from the app to the system's call surface and then to the server, and
 * holds the one handler for changes coming the other way. Both outgoing steps first compare the
 * given session with the current party's live one and drop the change on a mismatch. The push to
 * the server runs detached, with its own copies of what it needs, and a newer push asks the older
 * one to stop.
 */
#include "Features/Parties/PartyMuteMirror.h"

#include "Async/Detach.h"
#include "Features/Parties/Logging.h"
#include "Features/Parties/PartyErrorText.h"
#include "Networking/Rest/PartiesAPI.h"
#include "Session/SystemCallReporting.h"

#include <QPointer>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

QString sessionText(const std::optional<SessionID> &session)
{
    return session ? session->rawValue().toString(QUuid::WithoutBraces).toUpper() : u"none"_s;
}

// Gives nothing both without a party and without a live session. An empty optional never equals a
// session id, so the callers' comparisons reject both cases.
std::optional<SessionID> liveSessionOf(const std::optional<PartyDTO> &party)
{
    return party && party->liveSession ? std::optional(party->liveSession->id) : std::nullopt;
}

// Holds no reference to the store: the flag reaches the server even if the store goes first.
QCoro::Task<void>
pushMuteToPeers(std::shared_ptr<PartiesAPI> api, PartyID partyID, bool muted, QString bearer, std::stop_token token)
{
    // Nobody awaits this detached task, so every exception ends here as a log line, including one
    // raised when a newer push stops it.
    try {
        auto sending = api->setPartyMute(partyID, muted, bearer, token);
        co_await sending;
        qCInfo(lcMute, "peer sync ok: muted=%d", muted);
    } catch (...) {
        qCWarning(lcMute,
                  "peer sync failed (advisory, badge may stale): muted=%d error=%s",
                  muted,
                  qPrintable(PartyErrorText::describeError(std::current_exception())));
    }
}

} // namespace

PartyMuteMirror::PartyMuteMirror(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    Q_ASSERT(m_deps.api && m_deps.bearer && m_deps.current);
}

QCoro::Task<void> PartyMuteMirror::reportAppMute(bool muted, SessionID sessionID)
{
    // The mirror can be destroyed while the reporter is awaited. The guarded pointer reveals that
    // afterwards, and the local copy of the reporter keeps it alive until its task is done.
    QPointer self(this);
    const std::optional<SessionID> live = liveSessionOf(m_deps.current());
    if (live != sessionID) {
        qCWarning(lcMute,
                  "reportAppMute(%d) dropped: session mismatch (current=%s requested=%s)",
                  muted,
                  qPrintable(sessionText(live)),
                  qPrintable(sessionText(sessionID)));
        co_return;
    }
    const std::shared_ptr<SystemCallReporting> reporter = m_deps.reporter;
    qCInfo(lcMute, "reportAppMute(%d) -> system mirror hasReporter=%d", muted, reporter != nullptr);
    if (reporter) {
        auto reporting = reporter->reportMuted(muted, sessionID);
        co_await reporting;
        if (!self) {
            co_return;
        }
    }
    // Checks the session once more, since the party or its live session may have changed during
    // the wait.
    syncMuteToPeers(muted, sessionID);
}

void PartyMuteMirror::syncMuteToPeers(bool muted, SessionID sessionID)
{
    const std::optional<PartyDTO> &current = m_deps.current();
    const std::optional<SessionID> live = liveSessionOf(current);
    const std::optional<QString> bearer = m_deps.bearer();
    if (live != sessionID || !current || !bearer) {
        qCWarning(lcMute,
                  "syncMuteToPeers(%d) dropped: sessionMatch=%d hasParty=%d hasBearer=%d",
                  muted,
                  live == sessionID,
                  current.has_value(),
                  bearer.has_value());
        return;
    }
    // Only the latest flag matters: when mute is followed quickly by unmute, the push of the first
    // is asked to stop before the second begins. A stop source can't be reset once stopped, so
    // each push gets a new one.
    if (m_syncStop) {
        m_syncStop->request_stop();
    }
    m_syncStop = std::make_shared<std::stop_source>();
    detach(pushMuteToPeers(m_deps.api, current->id, muted, *bearer, m_syncStop->get_token()));
}

// The fresh token identifies this binding rather than its session, so binding the same session
// twice gives two different tokens.
QUuid PartyMuteMirror::bindSystemMute(SessionID sessionID, std::function<QCoro::Task<bool>(bool)> handler)
{
    const QUuid token = QUuid::createUuid();
    m_binding = SystemMuteBinding{sessionID, token, std::move(handler)};
    return token;
}

// A late unbind can't remove a successor. If one engine binds with token A and another then binds
// with token B, unbinding A changes nothing.
void PartyMuteMirror::unbindSystemMute(const QUuid &token)
{
    if (m_binding && m_binding->token == token) {
        m_binding.reset();
    }
}

} // namespace hv

#include "moc_PartyMuteMirror.cpp"
