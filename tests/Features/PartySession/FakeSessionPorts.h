/*
 * Stands in for the call, the parties store, the contacts and the media lease host that the call
 * screen talks to, so tests can drive the screen without a network or devices. A test writes the
 * public fields directly and then calls publish(), because plain writes send no signal. Operations
 * of the screen are written to the `calls` lists in order, and the setters of the call port also
 * change the state and signal the change themselves. The asynchronous operations of the parties
 * port record first and finish on a later turn. The small builders at the top give fixed ids, so
 * the same number means the same user in every fake.
 */
#pragma once

#include "Async/Clock.h"
#include "Async/NextTurn.h"
#include "Async/Sleep.h"
#include "Features/PartySession/PartySessionPorts.h"

#include <QColor>
#include <QHash>
#include <QStringList>

#include <memory>
#include <utility>

namespace hv::partysession::test {

// The number is padded to twelve digits to fill the last group of the id: user(7) ends in
// 000000000007. Equal numbers give equal ids, which lets tests name a user again without keeping
// the value.
inline UserID user(int n)
{
    return UserID(QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'))));
}

inline ParticipantDTO participant(int n, const QString &name, bool muted = false)
{
    return ParticipantDTO{user(n), name, Instant(), muted};
}

//! A party whose members are users 1..memberCount (named from `names`) with the given participants live.
inline PartyDTO party(const QStringList &names, const QList<int> &inCall)
{
    PartyDTO p;
    p.id = PartyID(QUuid(QStringLiteral("10000000-0000-0000-0000-000000000001")));
    for (int i = 0; i < names.size(); ++i) {
        p.members.append(PartyMemberDTO{user(i + 1), names.at(i)});
    }
    // The live session is set even when `inCall` is empty; a party without a call needs
    // liveSession reset by the test.
    CallSessionDTO session;
    session.id = SessionID(QUuid(QStringLiteral("20000000-0000-0000-0000-000000000001")));
    session.partyID = p.id;
    for (const int n : inCall) {
        // User numbers start at 1 and names at 0. A number past the end of the names becomes
        // "Guest": with two names, user 3 is in the call but is not a member.
        session.participants.append(participant(n, names.value(n - 1, QStringLiteral("Guest"))));
    }
    p.liveSession = session;
    return p;
}

//! The call of a party: an intent and, when a test gives one, an engine. Streams are solid colours.
class FakeCallPort : public PartyCallPort
{
public:
    bool muted = false;
    bool cameraEnabled = true;
    std::optional<QString> cameraError;
    // Empty means the call has no engine yet. The mute and camera intents above work without one.
    std::optional<CallEngineSnapshot> engineState;
    QVariant local;
    QVariant screen;
    QHash<UserID, QVariant> remotes;
    // Intent and engine operations share one list with different prefixes, so a test can check
    // both which path was taken and in what order.
    QStringList calls;
    QList<std::pair<bool, SessionID>> reports;

    void publish() { Q_EMIT changed(); }
    // Starts from a default snapshot, so everything but the transport state is reset. The camera
    // intent is not copied into it.
    void connectEngine()
    {
        engineState = CallEngineSnapshot{};
        engineState->transportState = TransportState::Connected;
        publish();
    }

    bool intentMuted() const override { return muted; }
    bool intentCameraEnabled() const override { return cameraEnabled; }
    std::optional<QString> intentCameraError() const override { return cameraError; }
    void setIntentMuted(bool value) override
    {
        calls.append(
            QStringLiteral("intent.setMuted(%1)").arg(value ? QStringLiteral("true") : QStringLiteral("false")));
        muted = value;
        publish();
    }
    std::optional<CallEngineSnapshot> engine() const override { return engineState; }
    // Writes the same flag as setIntentMuted. Only the prefix in `calls` tells whether the screen
    // went to the engine or to the intent.
    void setMuted(bool value) override
    {
        calls.append(
            QStringLiteral("engine.setMuted(%1)").arg(value ? QStringLiteral("true") : QStringLiteral("false")));
        muted = value;
        publish();
    }
    void setCameraEnabled(bool value) override
    {
        calls.append(QStringLiteral("engine.setCameraEnabled(%1)")
                         .arg(value ? QStringLiteral("true") : QStringLiteral("false")));
        cameraEnabled = value;
        // The snapshot has its own camera flag. Were it left behind, the intent and the engine
        // would disagree after a toggle.
        if (engineState) {
            engineState->isCameraEnabled = value;
        }
        publish();
    }
    void toggleScreenShare() override { calls.append(QStringLiteral("engine.toggleScreenShare")); }
    void flipCamera() override { calls.append(QStringLiteral("engine.flipCamera")); }
    void setZoom(double factor) override { calls.append(QStringLiteral("engine.setZoom(%1)").arg(factor)); }
    void setAudioBalance(CallAudioBalance balance) override
    {
        calls.append(QStringLiteral("engine.setAudioBalance(%1)").arg(callAudioBalanceText(balance)));
    }
    QVariant localVideo() const override { return local; }
    QVariant localScreen() const override { return screen; }
    QVariant remoteStream(const UserID &u) const override { return remotes.value(u); }
    // Reports go to their own list with their session, apart from `calls`, and signal no change.
    void reportMute(bool value, const SessionID &session) override { reports.append({value, session}); }
};

//! The parties store's side: state set by the test, operations recorded and answered on a later turn.
class FakePartiesPort : public SessionPartiesPort
{
public:
    explicit FakePartiesPort(std::shared_ptr<Clock> clock)
        : m_clock(std::move(clock))
    { }

    std::optional<PartyDTO> party;
    QList<RingEntryDTO> rings;
    std::optional<QString> error;
    bool realtime = true;
    std::optional<QUuid> inviteRequest;
    std::optional<InviteDTO> invite; // what mintInvite gives
    QStringList calls;
    //! Shared with the heartbeat loops, which end a turn after their screen (and perhaps this fake) went.
    struct Heartbeats
    {
        int running = 0;
        int sent = 0;
    };
    std::shared_ptr<Heartbeats> heartbeats = std::make_shared<Heartbeats>();

    void publish() { Q_EMIT changed(); }

    std::optional<PartyDTO> current() const override { return party; }
    QList<RingEntryDTO> currentRingEntries() const override { return rings; }
    std::optional<QString> actionError() const override { return error; }
    bool isRealtime() const override { return realtime; }
    std::optional<QUuid> inviteSheetRequestID() const override { return inviteRequest; }
    void clearInviteSheetRequest(const QUuid &request) override
    {
        // Clears the request only if it is still the one named. A newer request that arrived in
        // the meantime stays.
        if (inviteRequest == request) {
            inviteRequest.reset();
        }
    }
    QCoro::Task<void> leave() override
    {
        calls.append(QStringLiteral("leave"));
        // Finishing on a later turn makes callers go through a real suspension, as with a network
        // call. Nothing of the fake is touched after it.
        co_await nextTurn();
    }
    QCoro::Task<void> ringMember(UserID u) override
    {
        calls.append(QStringLiteral("ring ") + u.description());
        co_await nextTurn();
    }
    QCoro::Task<void> addMember(UserID u) override
    {
        calls.append(QStringLiteral("add ") + u.description());
        co_await nextTurn();
    }
    QCoro::Task<std::optional<InviteDTO>> mintInvite() override
    {
        calls.append(QStringLiteral("mint"));
        // The answer is taken before the suspension, so setting `invite` afterwards does not
        // change a request already under way.
        const std::optional<InviteDTO> minted = invite;
        co_await nextTurn();
        co_return minted;
    }
    QCoro::Task<void> runHeartbeatLoop(std::chrono::milliseconds interval, std::stop_token token) override
    {
        // Both shared pointers are copied into the coroutine before it first suspends, and the
        // members are not used after that. The loop can therefore finish after the fake is
        // destroyed.
        const std::shared_ptr<Heartbeats> counts = heartbeats;
        const std::shared_ptr<Clock> clock = m_clock;
        ++counts->running;
        try {
            for (;;) {
                // The sleep comes first, so the first beat is counted after one whole interval,
                // not at the start.
                co_await sleepFor(interval, token, *clock);
                ++counts->sent;
            }
        } catch (...) {
            // The loop has no exit but an exception, so this is where `running` goes down again.
            // Rethrowing lets whoever awaits the task see how it ended.
            --counts->running;
            throw;
        }
    }

private:
    std::shared_ptr<Clock> m_clock;
};

class FakeContactsPort : public SessionContactsPort
{
public:
    bool synced = true;
    // The count and the list below are set separately; nothing here keeps them in step.
    qint64 matches = 0;
    QList<ContactMatchDTO> matched;

    void publish() { Q_EMIT changed(); }
    bool isSynced() const override { return synced; }
    qint64 matchCount() const override { return matches; }
    QList<ContactMatchDTO> people() const override { return matched; }
};

//! One active lease at a time, cleared only by its own release.
class FakeLeaseHost : public MediaLeaseHost
{
public:
    struct Lease
    {
        QUuid id;
        PartyID party;
        QString surface;
    };
    std::optional<Lease> active;
    int releases = 0;

    void setActiveLease(const QUuid &id, const PartyID &p, const QString &surface) override
    {
        // A new lease simply replaces the old one and is not counted as a release.
        active = Lease{id, p, surface};
    }
    void release(const QUuid &id) override
    {
        // Counts every call, also one that clears nothing. If lease A is replaced by B and A is
        // then released, `releases` is 1 and B stays active.
        ++releases;
        if (active && active->id == id) {
            active.reset();
        }
    }
};

} // namespace hv::partysession::test
