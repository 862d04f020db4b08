#pragma once

#include "CoreModels/CallAudioBalance.h"
#include "CoreModels/Identifier.h"
#include "DesignSystem/KeyedListModel.h"
#include "Features/Music/MusicBalanceChoice.h"
#include "Features/Music/MusicProviderControls.h"
#include "Features/Music/MusicSheetPanes.h"
#include "Features/Music/MusicSheetSliders.h"
#include "Music/MusicActivityStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <qqmlintegration.h>

#include <functional>
#include <optional>

namespace hv {

class MusicService;

namespace music {

//! The one playback the sheet shows: the session's when one runs, else the local player's.
struct DisplayedPlayback
{
    QString trackName;
    QString artistName;
    std::optional<QUrl> artworkURL;
    std::optional<qint64> durationMS;
    bool isPlaying = false;
    QString context;

    bool operator==(const DisplayedPlayback &) const = default;
};

//! The "Listen together" sheet of a live hang: choosing and connecting the provider, the party's session (start,
//! join, leave, stop), playback and the music volume, and the call's audio balance. Every rule lives here; the
//! view renders the values and forwards input. It reads and drives the music facade and the session's store. Each
//! part of the sheet is one value with a change signal of its own (MusicSheetPanes.h); the sliders
//! (MusicSheetSliders), the balance's choices (MusicBalanceChoice) and the provider's controls (MusicProviderControls)
//! are parts of their own. Main thread only.
class MusicSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the in-call screen")

    Q_PROPERTY(hv::music::MusicGuestPreview guestPreview READ guestPreview NOTIFY guestPreviewChanged FINAL)
    Q_PROPERTY(hv::music::MusicProviderPicker picker READ picker NOTIFY pickerChanged FINAL)
    Q_PROPERTY(hv::music::MusicSessionPane session READ session NOTIFY sessionChanged FINAL)
    Q_PROPERTY(hv::music::MusicNowPlaying nowPlaying READ nowPlaying NOTIFY nowPlayingChanged FINAL)
    Q_PROPERTY(hv::music::MusicPlaybackActions actions READ actions NOTIFY actionsChanged FINAL)
    Q_PROPERTY(hv::music::MusicConnectionPane connection READ connection NOTIFY connectionChanged FINAL)
    Q_PROPERTY(
        hv::music::MusicBalanceAndErrors balanceAndErrors READ balanceAndErrors NOTIFY balanceAndErrorsChanged FINAL)
    Q_PROPERTY(hv::music::MusicBalanceChoice *balance READ balance CONSTANT FINAL)
    Q_PROPERTY(hv::music::MusicProviderControls *provider READ provider CONSTANT FINAL)
    Q_PROPERTY(hv::music::MusicSheetSliders *sliders READ sliders CONSTANT FINAL)

public:
    using SessionButton = SheetKinds::SessionButton;

    struct Inputs
    {
        MusicService *music = nullptr; // required; outlives the sheet
        UserID viewer;
        //! A member's or participant's display name, "Someone" for anyone else.
        std::function<QString(const UserID &)> startedByName;
        //! The call's audio balance preference.
        std::function<CallAudioBalance()> audioBalance;
        std::function<void(CallAudioBalance)> setAudioBalance;
        //! Opens a link, else its fallback.
        std::function<void(const QUrl &primary, const QUrl &fallback)> open;
    };

    explicit MusicSheetModel(Inputs inputs, QObject *parent = nullptr);
    ~MusicSheetModel() override;

    //! The party's session store; none while the screen has none.
    void setRoom(MusicActivityStore *room);
    MusicActivityStore *room() const { return m_room; }
    //! Whether the viewer is a member of the party (a guest may only look).
    void setCanManage(bool canManage);

    const MusicGuestPreview &guestPreview() const { return m_s.guestPreview; }
    const MusicProviderPicker &picker() const { return m_s.picker; }
    const MusicSessionPane &session() const { return m_s.session; }
    const MusicNowPlaying &nowPlaying() const { return m_s.nowPlaying; }
    const MusicPlaybackActions &actions() const { return m_s.actions; }
    const MusicConnectionPane &connection() const { return m_s.connection; }
    const MusicBalanceAndErrors &balanceAndErrors() const { return m_s.balanceAndErrors; }
    //! The call's audio balance and its choices.
    MusicBalanceChoice *balance() const { return m_balance; }
    //! The picker, Connect and opening the provider's app.
    MusicProviderControls *provider() const { return m_provider; }
    //! The position and volume sliders.
    MusicSheetSliders *sliders() const { return m_sliders; }

    // ---- lifecycle ----
    //! The sheet came on screen: seeds the sliders and holds one polling consumer until `disappeared`.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    // ---- controls ----
    Q_INVOKABLE void startListening();
    //! Stop, Leave or Join, whichever the session row shows.
    Q_INVOKABLE void sessionAction();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void playPause();
    Q_INVOKABLE void next();
    Q_INVOKABLE void disconnectProvider();

    QCoro::Task<void> runDisconnect();

Q_SIGNALS:
    void guestPreviewChanged();
    void pickerChanged();
    void sessionChanged();
    void nowPlayingChanged();
    void actionsChanged();
    void connectionChanged();
    void balanceAndErrorsChanged();

private:
    struct State
    {
        MusicGuestPreview guestPreview;
        MusicProviderPicker picker;
        MusicSessionPane session;
        MusicNowPlaying nowPlaying;
        MusicPlaybackActions actions;
        MusicConnectionPane connection;
        MusicBalanceAndErrors balanceAndErrors;
        CallAudioBalance balance = CallAudioBalance::Balanced;
    };

    std::optional<DisplayedPlayback> displayedPlayback() const;
    bool canControlPlayback() const;
    //! Routes one playback control: to the room while a session runs, else to the selected provider.
    QCoro::Task<void> perform(MusicCommandAction action, std::optional<qint64> positionMS);
    State derive() const;
    void refresh();
    bool hasSession() const;
    std::optional<QUrl> roomArtworkURL(const MusicPlaybackDTO &playback) const;
    void seekEnded(double position);
    void volumeEnded(double volume);
    void alignWithRoom();
    void onSelectedProviderChanged();

    Inputs m_in;
    MusicService &m_music;
    MusicSheetSliders *m_sliders;
    MusicBalanceChoice *m_balance;
    MusicProviderControls *m_provider;
    QPointer<MusicActivityStore> m_room;
    QList<QMetaObject::Connection> m_roomConnections;
    bool m_canManage = true;
    State m_s;
    bool m_polling = false;
    // What the change handlers compare against.
    std::optional<int> m_lastDeviceVolume;
    std::optional<qint64> m_lastLocalProgress;
    std::optional<qint64> m_lastRoomProgress;
    bool m_lastConnected = false;
};

} // namespace music
} // namespace hv
