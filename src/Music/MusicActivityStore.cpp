/*
 * Keeps one viewer's player in step with a party's shared listening session. Signals from the
 * server are handled one by one: a state replaces the held activity, settles whether the viewer is
 * joined, locks or frees the provider and aligns the player, while a command is queued for its
 * instant. Starting, controlling and ending share one busy flag, so a second request is dropped
 * while the first waits. The store can be destroyed during any wait, so code that touches it
 * afterwards first tests a QPointer taken before the wait.
 */
#include "Music/MusicActivityStore.h"

#include "Async/Cancellation.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "CoreModels/Notifying.h"
#include "Music/Logging.h"
#include "Music/MusicService.h"
#include "Networking/Failure.h"
#include "Networking/FailureText.h"

#include <QThread>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

//! How often a join looks again at a provider that is still busy (the providers' own step for the same wait).
constexpr std::chrono::milliseconds kBusyWaitStep{25};

} // namespace

// The leader and command parts take the stop token and the room clock while they are being built,
// so `m_lifetime` and `m_roomClock` must stay declared before them in the header: members are
// initialised in declaration order, not in the order written here. The callbacks capture a bare
// `this`, which holds because both parts are members and end with the store.
MusicActivityStore::MusicActivityStore(PartyID party,
                                       SessionID session,
                                       UserID viewer,
                                       MusicSignaling &signaling,
                                       MusicService &music,
                                       bool canParticipate,
                                       std::shared_ptr<Clock> clock,
                                       std::shared_ptr<JoinedListening> joined,
                                       QObject *parent)
    : QObject(parent)
    , m_party(std::move(party))
    , m_session(std::move(session))
    , m_viewer(std::move(viewer))
    , m_signaling(signaling)
    , m_music(music)
    , m_musicAlive(&music)
    , m_canParticipate(canParticipate)
    , m_joined(std::move(joined))
    , m_roomClock(std::move(clock), signaling)
    , m_leaderPlayback(MusicLeaderPlayback::Dependencies{
          .party = m_party,
          .session = m_session,
          .signaling = signaling,
          .music = music,
          .clock = m_roomClock.clock(),
          .lifetime = m_lifetime.get_token(),
          .leads =
              [this] {
                  return isLeader();
              },
          .providerMatchesRoom =
              [this] {
                  return providerMatchesRoom();
              },
          .hasActivity =
              [this] {
                  return hasActivity();
              },
          .accept =
              [this](const MusicActivityDTO &activity) {
                  setActivity(activity);
              },
          .setError =
              [this](std::optional<QString> sentence) {
                  setLastError(std::move(sentence));
              },
          .end =
              [this] {
                  return end();
              },
      })
    , m_commands(MusicRoomCommands::Dependencies{
          .clock = m_roomClock,
          .music = music,
          .follows =
              [this] {
                  return followsCommands();
              },
          .leads =
              [this] {
                  return isLeader();
              },
          .error = [this]() -> const std::optional<QString> & {
              return m_lastError;
          },
          .setError =
              [this](std::optional<QString> sentence) {
                  setLastError(std::move(sentence));
              },
      })
{
    Q_ASSERT(m_joined);
}

MusicActivityStore::~MusicActivityStore()
{
    // Requests and waits that were given this token end as cancelled, and their coroutines then
    // return without using the store.
    m_lifetime.request_stop();
}

// ---- derived values ------------------------------------------------------------------------------------------

bool MusicActivityStore::isLeader() const
{
    return m_activity && m_activity->startedByUserID == m_viewer;
}

bool MusicActivityStore::canControl() const
{
    return m_activity && m_canParticipate;
}

bool MusicActivityStore::providerMatchesRoom() const
{
    // True without a session, so a caller that goes on to read `m_activity` has to test it
    // separately.
    return !m_activity || m_music.selectedProvider() == m_activity->provider;
}

bool MusicActivityStore::followsCommands() const
{
    // `canControl()` has to come first: it establishes that there is an activity before the last
    // term dereferences it.
    return canControl() && (m_isJoined || isLeader()) && m_music.selectedProvider() == m_activity->provider;
}

// ---- the feed ------------------------------------------------------------------------------------------------

QCoro::Task<void> MusicActivityStore::run(std::stop_token token)
{
    Q_ASSERT(thread() == QThread::currentThread());
    QPointer<MusicActivityStore> self(this);
    auto feed = m_signaling.musicSignals(m_party);
    try {
        while (auto signal = co_await feed.next(token)) {
            if (!self || token.stop_requested()) {
                break;
            }
            // One signal at a time, awaited steps included, in the order of the feed.
            if (const auto *state = std::get_if<MusicStatePayload>(&signal->value)) {
                co_await acceptState(*state);
            } else {
                // Whatever is not a state must be a command here; `std::get` throws for any other
                // alternative.
                takeInCommand(std::get<MusicCommandPayload>(signal->value));
            }
            if (!self) {
                co_return;
            }
        }
    } catch (const CancelledError &) {
        // The screen's task ended; the queue goes below.
    }
    // Reached both when the feed ends and when the run is stopped: without the feed no later state
    // could withdraw a queued control, so none may stay behind.
    if (self) {
        m_commands.cancelAll();
    }
}

// Takes in one state of the feed. Only a lower revision is dropped, an equal one is applied again:
// with 7 held, 6 is ignored, while a repeated 7 passes and realigns the player.
QCoro::Task<void> MusicActivityStore::acceptState(MusicStatePayload state)
{
    if (state.partyId != m_party || state.revision < m_latestRevision) {
        co_return;
    }
    QPointer<MusicActivityStore> self(this);
    m_roomClock.observe(state.serverNowMS);
    m_latestRevision = state.revision;

    // A copy, because `setActivity` below overwrites the member while the old session is still
    // needed to tell what changed.
    const std::optional<MusicActivityDTO> previous = m_activity;
    std::optional<MusicActivityDTO> incoming;
    // A session belonging to another call of the party counts as no session here, so it ends
    // whatever this store held.
    if (state.activity && state.activity->sessionID == m_session) {
        incoming = state.activity;
        incoming->playback.artworkURL = webArtworkURL(incoming->playback.artworkURL);
    }
    // Also true when the session ended, since nothing never equals a session. Controls queued for
    // the old one must not fire into its successor.
    if (previous && !isSameActivity(*previous, incoming)) {
        m_commands.cancelAll();
    }
    setActivity(incoming);

    if (!m_activity) {
        m_leaderPlayback.recovered();
        // `m_isJoined` still tells the state before this signal, so only a player that was
        // following is paused. It must be read before it is reset below.
        if (previous && m_isJoined) {
            co_await m_music.perform(MusicCommandAction::Pause, std::nullopt, std::nullopt);
            if (!self || musicGone()) {
                co_return;
            }
        }
        forgetStoreJoinedActivities();
        setIsJoined(false);
        m_music.unlockRoomProvider();
    } else if (isLeader()) {
        // The leader counts as joined without asking, also in a new store that finds the session
        // already running.
        setJoined(true, *m_activity);
    } else if (m_joined->contains(joinedActivityKey(*m_activity))) {
        // The viewer joined through an earlier store; the shared record brings that choice back.
        setJoined(true, *m_activity);
    } else if (previous && !isSameActivity(*previous, m_activity)) {
        // Another session took the old one's place and the viewer has not joined it: joining does
        // not carry over, and the old key is removed.
        setJoined(false, *previous);
    }
    if (m_activity) {
        m_music.lockRoomProvider(m_activity->provider);
    }
    co_await applyCurrentState();
}

void MusicActivityStore::takeInCommand(const MusicCommandPayload &command)
{
    // `takeIn` stands last so that ids from another party or session never reach it.
    if (command.partyID != m_party || command.sessionID != m_session || !m_commands.takeIn(command.commandID)) {
        return;
    }
    // The server's time is useful even from a command that this viewer will not carry out.
    m_roomClock.observe(command.serverNowMS);
    // Only the leader's player skips tracks; the followers then follow the leader's published playback.
    if ((command.action == MusicCommandAction::Next || command.action == MusicCommandAction::Previous) && !isLeader()) {
        return;
    }
    if (followsCommands()) {
        m_commands.schedule(command);
    }
}

// The first three fields of this store's keys; both formats must change together. The closing bar
// keeps session `a1` from also matching the keys of `a12`.
QString MusicActivityStore::storePrefix() const
{
    return u"%1|%2|%3|"_s.arg(m_party.description(), m_session.description(), m_viewer.description());
}

// Identifies one run of a session rather than just its id: if the same user starts again in the
// same call, `startedAt` differs, so an earlier join does not count for the new run.
QString MusicActivityStore::joinedActivityKey(const MusicActivityDTO &activity) const
{
    return u"%1|%2|%3|%4|%5|%6"_s
        .arg(m_party.description(),
             activity.sessionID.description(),
             m_viewer.description(),
             caseName(activity.provider),
             activity.startedByUserID.description())
        .arg(activity.startedAt.time_since_epoch().count());
}

void MusicActivityStore::forgetStoreJoinedActivities()
{
    m_joined->removeStartingWith(storePrefix());
}

bool MusicActivityStore::isSameActivity(const MusicActivityDTO &first,
                                        const std::optional<MusicActivityDTO> &second) const
{
    return second && joinedActivityKey(first) == joinedActivityKey(*second);
}

// Changes the flag and the app-wide record together, so a store built later finds the same choice.
void MusicActivityStore::setJoined(bool joined, const MusicActivityDTO &activity)
{
    setIsJoined(joined);
    if (joined) {
        m_joined->insert(joinedActivityKey(activity));
    } else {
        m_joined->remove(joinedActivityKey(activity));
    }
}

QCoro::Task<void> MusicActivityStore::applyCurrentState()
{
    if (!m_isJoined || !m_music.isConnected() || !m_activity) {
        co_return;
    }
    // The leader's own player is the reference and is never aligned.
    if (m_activity->startedByUserID == m_viewer || !providerMatchesRoom()) {
        co_return;
    }
    co_await m_music.synchronize(*m_activity, m_roomClock.offsetMS());
}

// Needs something playing on the selected provider, and refuses before any request when there is
// nothing to share.
QCoro::Task<void> MusicActivityStore::start()
{
    if (!m_canParticipate || m_activity || m_busy) {
        co_return;
    }
    const MusicProviderID provider = m_music.selectedProvider();
    const std::optional<MusicPlaybackDTO> playback = m_music.sharedPlayback();
    if (!playback) {
        setLastError(tr("Start playing something in %1 first.").arg(title(provider)));
        co_return;
    }
    QPointer<MusicActivityStore> self(this);
    setBusy(true);
    setLastError(std::nullopt);
    auto starting = m_signaling.startMusicActivity(m_party, m_session, provider, *playback, m_lifetime.get_token());
    auto reply = co_await settled(starting);
    if (reply.cancelled() || !self) {
        co_return;
    }
    // A failure leaves this empty too, so the reply itself has to be tested first; only then does
    // empty mean that the server holds no session.
    const std::optional<MusicActivityDTO> started = std::move(reply).valueOr(std::nullopt);
    if (!reply) {
        setLastError(FailureText::sentence(reply.failure(), FailureText::Teller::MusicStart));
    } else if (started && started->sessionID == m_session) {
        // The same filter as the feed's: the store only ever holds a session of its own call.
        setActivity(started);
        setJoined(true, *started);
        m_music.lockRoomProvider(started->provider);
    } else if (!started) {
        setActivity(std::nullopt);
    }
    setBusy(false);
}

// ---- room controls -------------------------------------------------------------------------------------------

QCoro::Task<void> MusicActivityStore::command(MusicCommandAction action, std::optional<qint64> positionMS)
{
    if (!canControl() || !providerMatchesRoom() || m_busy) {
        // Only the provider mismatch is explained to the user; the other refusals are silent.
        if (m_activity && !providerMatchesRoom()) {
            setLastError(tr("Reconnect %1 to control this session.").arg(title(m_activity->provider)));
        }
        co_return;
    }
    QPointer<MusicActivityStore> self(this);
    setBusy(true);
    setLastError(std::nullopt);
    auto sending = m_signaling.sendMusicCommand(m_party, m_session, action, positionMS, m_lifetime.get_token());
    const auto sent = co_await settled(sending);
    if (sent.cancelled()) {
        co_return;
    }
    if (!sent) {
        qCDebug(lcMusic) << "command failed:" << Failure::from(sent.failure()).detail();
    }
    if (!self) {
        co_return;
    }
    // Nothing happens to the local player here: the server's scheduled command comes back through the feed.
    if (!sent) {
        setLastError(FailureText::sentence(sent.failure(), FailureText::Teller::MusicCommand));
    }
    setBusy(false);
}

void MusicActivityStore::enforceActivityProvider()
{
    if (m_activity) {
        m_music.lockRoomProvider(m_activity->provider);
    }
}

QCoro::Task<void> MusicActivityStore::join()
{
    if (!m_canParticipate || !m_activity) {
        co_return;
    }
    // Locks the room's provider first, so the check below judges the selection after the lock.
    enforceActivityProvider();
    if (!providerMatchesRoom() || !m_music.isConnected()) {
        setLastError(tr("Connect %1 to join this session.").arg(title(m_activity->provider)));
        co_return;
    }
    // Set before the wait, so that leaving meanwhile clears the flag and the loop below notices
    // it. A provider busy for 60 ms is looked at after 0, 25, 50 and 75 ms, and aligned after the
    // last.
    setJoined(true, *m_activity);
    setLastError(std::nullopt);
    // The sheet offers Join as soon as the provider reports connected, while its connect may still be running, and
    // an alignment asked of a busy provider does nothing: wait for it, or the player would not follow until the
    // leader's next change.
    QPointer<MusicActivityStore> self(this);
    const std::stop_token stop = m_lifetime.get_token();
    while (m_music.busy()) {
        try {
            co_await sleepFor(kBusyWaitStep, stop, m_roomClock.clock());
        } catch (const CancelledError &) {
            co_return;
        }
        if (!self || !m_isJoined) {
            co_return;
        }
    }
    co_await applyCurrentState();
}

// Does nothing for the leader, who ends the session instead. The joined state goes before the
// pause, so a command arriving during the pause is no longer followed.
QCoro::Task<void> MusicActivityStore::leave()
{
    if (!m_isJoined || !m_activity || m_activity->startedByUserID == m_viewer) {
        co_return;
    }
    m_commands.cancelAll();
    setJoined(false, *m_activity);
    co_await m_music.perform(MusicCommandAction::Pause, std::nullopt, std::nullopt);
}

QCoro::Task<void> MusicActivityStore::end()
{
    if (m_busy) {
        co_return;
    }
    QPointer<MusicActivityStore> self(this);
    setBusy(true);
    setLastError(std::nullopt);
    // Both are read before the request, because the feed may clear the activity and the joined
    // state while it waits.
    const bool stopPlayer = m_isJoined || isLeader();
    const std::optional<MusicActivityDTO> ended = m_activity;
    auto ending = m_signaling.endMusicActivity(m_party, m_session, m_lifetime.get_token());
    auto endedReply = co_await settled(ending);
    if (endedReply.cancelled() || !self) {
        co_return;
    }
    // After a failure the activity and the joined state stay as they were, so the user can try
    // again.
    if (!endedReply) {
        setLastError(FailureText::sentence(endedReply.failure(), FailureText::Teller::MusicEnd));
        setBusy(false);
        co_return;
    }
    const std::optional<MusicActivityDTO> &reply = *endedReply;
    setActivity(reply && reply->sessionID == m_session ? reply : std::nullopt);
    m_commands.cancelAll();
    if (ended) {
        setJoined(false, *ended);
    } else {
        forgetStoreJoinedActivities();
        setIsJoined(false);
    }
    m_leaderPlayback.recovered();
    if (stopPlayer) {
        co_await m_music.perform(MusicCommandAction::Pause, std::nullopt, std::nullopt);
        if (!self) {
            co_return;
        }
    }
    // The feed may have brought a new session during the pause; its lock must then stay.
    if (!m_activity && !musicGone()) {
        m_music.unlockRoomProvider();
    }
    setBusy(false);
}

QCoro::Task<void> MusicActivityStore::leaveCall()
{
    QPointer<MusicActivityStore> self(this);
    if (isLeader()) {
        co_await end();
        // `end()` pauses only once the server has agreed. If it failed or was skipped as busy, the
        // activity is still here and the player is paused now, since the viewer leaves anyway.
        if (self && !musicGone() && m_activity) {
            co_await m_music.perform(MusicCommandAction::Pause, std::nullopt, std::nullopt);
        }
    } else if (m_isJoined) {
        co_await leave();
        if (self && !musicGone() && !m_activity) {
            m_music.unlockRoomProvider();
        }
    } else if (!m_activity) {
        m_music.unlockRoomProvider();
    }
}

// ---- setters ---------------------------------------------------------------------------------------------------

void MusicActivityStore::setActivity(std::optional<MusicActivityDTO> activity)
{
    // The leader flag is derived from the activity and shares its signal, so every change of
    // `m_activity` has to go through here.
    hv::setNotifying(m_activity, std::move(activity), this, &MusicActivityStore::activityChanged);
}

void MusicActivityStore::setIsJoined(bool joined)
{
    hv::setNotifying(m_isJoined, joined, this, &MusicActivityStore::isJoinedChanged);
}

void MusicActivityStore::setBusy(bool busy)
{
    hv::setNotifying(m_busy, busy, this, &MusicActivityStore::busyChanged);
}

void MusicActivityStore::setLastError(std::optional<QString> sentence)
{
    hv::setNotifying(m_lastError, std::move(sentence), this, &MusicActivityStore::lastErrorChanged);
}

} // namespace hv

#include "moc_MusicActivityStore.cpp"
