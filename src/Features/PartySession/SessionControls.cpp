/*
 * Connects the in-call buttons to the call and mirrors the call's intents and engine state into
 * one value for the screen. The call's changed signal rebuilds that value in refresh(), while the
 * toggles send commands to the call and keep no copy of their own. Muting works without an engine,
 * but camera and screen sharing need connected media. Leaving runs as a detached task that ends
 * the shared music first.
 */
#include "Features/PartySession/SessionControls.h"

#include "Async/Detach.h"
#include "CoreModels/Logging.h"
#include "CoreModels/Notifying.h"
#include "Features/PartySession/MusicSurface.h"

#include <QSettings>

namespace hv::partysession {

SessionControls::SessionControls(SessionPartiesPort *parties, PartyCallPort *call, QObject *parent)
    : QObject(parent)
    , m_parties(parties)
    , m_call(call)
{
    Q_ASSERT(m_parties && m_call);
    connect(m_call, &PartyCallPort::changed, this, &SessionControls::refresh);
    // The signal reports only later changes, so the first state has to be read here.
    refresh();
}

void SessionControls::setMusic(MusicSurface *music)
{
    m_music = music;
}

void SessionControls::refresh()
{
    const std::optional<CallEngineSnapshot> engine = m_call->engine();
    SessionControlsState next;
    next.isMuted = m_call->intentMuted();
    next.isCameraEnabled = m_call->intentCameraEnabled();
    // Choosing what to share already counts as sharing, so the control shows active while the
    // selection is open.
    next.isScreenSharing = engine && (engine->isScreenSharing || engine->isSelectingScreenShare);
    next.cameraError = m_call->intentCameraError().value_or(QString());
    next.screenShareError = engine ? engine->screenShareError.value_or(QString()) : QString();
    // The state is built whole and then handed over in one step, so listeners never see a
    // half-updated one.
    hv::setNotifying(m_state, std::move(next), this, &SessionControls::stateChanged);
}

bool SessionControls::isMediaConnected() const
{
    const std::optional<CallEngineSnapshot> engine = m_call->engine();
    return engine && engine->transportState == TransportState::Connected;
}

void SessionControls::toggleMute()
{
    const std::optional<CallEngineSnapshot> engine = m_call->engine();
    const std::optional<PartyDTO> party = m_parties->current();
    // The toggle starts from the intent rather than the engine, so it works the same with or
    // without one.
    const bool muted = !m_call->intentMuted();
    qCInfo(lcMute,
           "TAP mute: hasEngine=%s muted=%s hasSession=%s",
           boolText(engine.has_value()),
           boolText(!muted),
           boolText(party && party->liveSession));
    // The intent holds the mute; a running engine also applies it to its transport.
    if (engine) {
        m_call->setMuted(muted);
    } else {
        m_call->setIntentMuted(muted);
    }
    // What gets reported is the intent as it stands after the call, not the value that was asked
    // for.
    const bool resolved = m_call->intentMuted();
    qCInfo(lcMute, "TAP resolved: muted=%s", boolText(resolved));
    // The party is read again instead of reusing the one above, so the report carries the id of
    // the session that is live now.
    const std::optional<PartyDTO> now = m_parties->current();
    if (now && now->liveSession) {
        m_call->reportMute(resolved, now->liveSession->id);
    } else {
        qCCritical(lcMute, "TAP not mirrored: no live session id");
    }
    // The state is refreshed before muteChanged, so its listeners already read the new mute from
    // state().
    refresh();
    Q_EMIT muteChanged();
}

void SessionControls::toggleCamera()
{
    const std::optional<CallEngineSnapshot> engine = m_call->engine();
    if (isMediaConnected() && engine) {
        // Unlike the mute, this flips what the engine reports, not the intent.
        m_call->setCameraEnabled(!engine->isCameraEnabled);
    }
}

void SessionControls::toggleScreenShare()
{
    if (isMediaConnected()) {
        m_call->toggleScreenShare();
    }
}

void SessionControls::leaveParty()
{
    // Runs to its end even when the screen goes meanwhile; the store reports a failure itself.
    hv::detach(leaveWithMusic(m_music, m_parties));
}

CallAudioBalance SessionControls::audioBalance() const
{
    // A missing or unrecognised setting reads as balanced.
    return callAudioBalanceFromText(QSettings().value(QLatin1String(kAudioBalanceKey)).toString())
        .value_or(CallAudioBalance::Balanced);
}

void SessionControls::setAudioBalance(const QString &raw)
{
    const CallAudioBalance balance = callAudioBalanceFromText(raw).value_or(CallAudioBalance::Balanced);
    QSettings settings;
    const QString text = callAudioBalanceText(balance);
    // An unchanged choice ends here, so neither the engine nor the music is told again.
    if (settings.value(QLatin1String(kAudioBalanceKey)).toString() == text) {
        return;
    }
    settings.setValue(QLatin1String(kAudioBalanceKey), text);
    // Without an engine the choice is only stored, though shared music still hears of it below.
    if (m_call->engine()) {
        m_call->setAudioBalance(balance);
    }
    if (m_music) {
        m_music->audioBalanceChanged(balance);
    }
}

// Static, with its own copies of both pointers, so the coroutine never touches the controls, which
// may be destroyed before it ends. The music pointer turns null if its surface is destroyed first,
// and the party is then left directly.
QCoro::Task<void> SessionControls::leaveWithMusic(QPointer<MusicSurface> music, SessionPartiesPort *parties)
{
    // The session is ended or left before the hang, so that nobody keeps following a player that went away.
    if (music) {
        co_await music->leaveCall();
    }
    co_await parties->leave();
}

} // namespace hv::partysession

#include "moc_SessionControls.cpp"
