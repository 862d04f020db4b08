#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/CallAudioBalance.h"
#include "CoreModels/Identifier.h"
#include "Features/Music/MusicSheetModel.h"
#include "Features/Music/NowPlayingStripModel.h"
#include "Music/MusicActivityStore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace hv {
class MusicService;
class MusicSignaling;
} // namespace hv

namespace hv::partysession {

//! Shared music on the in-call screen: one listening-session store per live call session while the parties
//! store follows the channel, the "Listen together" sheet's model, the leader's publishing and missing-leader
//! watchdog, the screen's polling consumer and the call's audio balance handed to the music provider. Built and
//! destroyed with the screen. Main thread only.
class MusicSurface : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        MusicService *music = nullptr; // required; outlives the screen
        MusicSignaling *signaling = nullptr; // required; outlives the screen
        std::shared_ptr<Clock> clock;
        //! Who listens along to what, kept across the screen's stores; required.
        std::shared_ptr<JoinedListening> joined;
        UserID viewer;
        std::function<QString(const UserID &)> displayName;
        std::function<CallAudioBalance()> audioBalance;
        std::function<void(CallAudioBalance)> setAudioBalance;
        std::function<void(const QUrl &, const QUrl &)> open;
    };

    //! The call session listened in: the party and its live session, while the parties store is bound to the
    //! channel.
    struct LiveSession
    {
        PartyID party;
        SessionID session;
        bool canParticipate = true;

        bool operator==(const LiveSession &) const = default;
    };

    explicit MusicSurface(Dependencies dependencies, QObject *parent = nullptr);
    //! Gives the provider back the volume it had before the call and drops the screen's polling consumer.
    ~MusicSurface() override;

    music::MusicSheetModel *sheet() { return &m_sheet; }
    music::NowPlayingStripModel *strip() { return &m_strip; }
    MusicActivityStore *store() const { return m_store.get(); }

    //! The live session to listen in, or none: a new value replaces the store, none stops shared music.
    void setLiveSession(std::optional<LiveSession> live);
    //! Whether the viewer is a member of the party (a guest may only look).
    void setCanManage(bool canManage)
    {
        m_sheet.setCanManage(canManage);
        m_strip.setCanManage(canManage);
    }
    //! The screen's audio balance changed: the music provider hears it too.
    void audioBalanceChanged(CallAudioBalance balance);
    //! A listening session runs, or else the music provider is connected.
    bool isMusicOn() const;
    //! Something to show in the now-playing strip: the party's listening session or the local player's playback.
    bool hasPlayback() const;
    //! The viewer is about to leave the hang: the session is ended or left first.
    QCoro::Task<void> leaveCall();

    // The screen's calling rules, public for tests.
    void publishLocalPlayback();
    void musicConnectionChanged(bool connected);
    void scenePhaseChanged(bool active);

Q_SIGNALS:
    //! No live session is left to listen in: the sheet should close.
    void stopped();
    void storeChanged();
    //! What `isMusicOn` and `hasPlayback` read may have changed.
    void musicOnChanged();
    //! The strip's manage action: the screen opens the sheet.
    void manageRequested();

private:
    void stopSharedMusic();
    void onMusicStateChanged();
    static QCoro::Task<void> leaveDropped(std::unique_ptr<MusicActivityStore> store, MusicService *music);
    static QCoro::Task<void> publishWhenRun(QPointer<MusicSurface> self, MusicPlaybackDTO playback);

    Dependencies m_deps;
    MusicService &m_music;
    music::MusicSheetModel m_sheet;
    music::NowPlayingStripModel m_strip;
    std::optional<LiveSession> m_live;
    std::unique_ptr<MusicActivityStore> m_store;
    std::optional<QString> m_lastFingerprint;
    bool m_lastConnected = false;
    bool m_active = true;
    // Last: destroying it stops the store's run before the store goes.
    TaskHandle m_run;
};

} // namespace hv::partysession
