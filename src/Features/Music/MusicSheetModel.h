#pragma once

#include "CoreModels/Identifier.h"
#include "Music/MusicActivityStore.h"
#include "Transport/TransportRecords.h"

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

//! "m:ss" with no hour field; every negative time reads 0:00.
QString formatPlaybackTime(qint64 ms);

//! The "Listen together" sheet of a live hang: choosing and connecting the provider, the party's session (start,
//! join, leave, stop), playback and the music volume, and the call's audio balance. Every rule lives here; the
//! view renders the values and forwards input. It reads and drives the music facade and the session's store, and
//! keeps only the slider state of its own. Main thread only.
class MusicSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the in-call screen")

    // Guest preview card.
    Q_PROPERTY(bool showsGuestPreview READ showsGuestPreview NOTIFY changed FINAL)
    Q_PROPERTY(QString guestPreviewHeading READ guestPreviewHeading NOTIFY changed FINAL)
    // Provider picker.
    Q_PROPERTY(int providerIndex READ providerIndex NOTIFY changed FINAL)
    Q_PROPERTY(bool providerPickerEnabled READ providerPickerEnabled NOTIFY changed FINAL)
    Q_PROPERTY(QString providerHint READ providerHint NOTIFY changed FINAL)
    // Sections.
    Q_PROPERTY(bool showsSessionSection READ showsSessionSection NOTIFY changed FINAL)
    Q_PROPERTY(bool showsConnectionSection READ showsConnectionSection NOTIFY changed FINAL)
    // Session controls.
    Q_PROPERTY(bool showsSessionRow READ showsSessionRow NOTIFY changed FINAL)
    Q_PROPERTY(QString sessionRowTitle READ sessionRowTitle NOTIFY changed FINAL)
    Q_PROPERTY(SessionButton sessionButton READ sessionButton NOTIFY changed FINAL)
    Q_PROPERTY(QString sessionButtonTitle READ sessionButtonTitle NOTIFY changed FINAL)
    Q_PROPERTY(bool sessionButtonEnabled READ sessionButtonEnabled NOTIFY changed FINAL)
    Q_PROPERTY(bool showsStartButton READ showsStartButton NOTIFY changed FINAL)
    Q_PROPERTY(bool startEnabled READ startEnabled NOTIFY changed FINAL)
    // Now playing.
    Q_PROPERTY(bool hasPlayback READ hasPlayback NOTIFY changed FINAL)
    Q_PROPERTY(QString trackName READ trackName NOTIFY changed FINAL)
    Q_PROPERTY(QString artistName READ artistName NOTIFY changed FINAL)
    Q_PROPERTY(QUrl artworkURL READ artworkURL NOTIFY changed FINAL)
    Q_PROPERTY(QString playbackContext READ playbackContext NOTIFY changed FINAL)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY changed FINAL)
    Q_PROPERTY(QString emptyStateMessage READ emptyStateMessage NOTIFY changed FINAL)
    Q_PROPERTY(bool playbackControlsEnabled READ playbackControlsEnabled NOTIFY changed FINAL)
    Q_PROPERTY(QString playPauseLabel READ playPauseLabel NOTIFY changed FINAL)
    Q_PROPERTY(bool showsSeek READ showsSeek NOTIFY changed FINAL)
    Q_PROPERTY(double durationMS READ durationMS NOTIFY changed FINAL)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed FINAL)
    Q_PROPERTY(double position READ position NOTIFY positionChanged FINAL)
    Q_PROPERTY(QString positionText READ positionText NOTIFY positionChanged FINAL)
    Q_PROPERTY(bool showsVolume READ showsVolume NOTIFY changed FINAL)
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged FINAL)
    Q_PROPERTY(QString volumeCaption READ volumeCaption NOTIFY changed FINAL)
    Q_PROPERTY(bool showsOpenProvider READ showsOpenProvider NOTIFY changed FINAL)
    Q_PROPERTY(QString openProviderTitle READ openProviderTitle NOTIFY changed FINAL)
    Q_PROPERTY(bool showsDisconnect READ showsDisconnect NOTIFY changed FINAL)
    Q_PROPERTY(QString disconnectTitle READ disconnectTitle NOTIFY changed FINAL)
    Q_PROPERTY(bool disconnectEnabled READ disconnectEnabled NOTIFY changed FINAL)
    // Connection section.
    Q_PROPERTY(QString connectionHeading READ connectionHeading NOTIFY changed FINAL)
    Q_PROPERTY(QString connectionGuidance READ connectionGuidance NOTIFY changed FINAL)
    Q_PROPERTY(bool showsGuestNote READ showsGuestNote NOTIFY changed FINAL)
    Q_PROPERTY(bool showsConnectButton READ showsConnectButton NOTIFY changed FINAL)
    Q_PROPERTY(QString connectTitle READ connectTitle NOTIFY changed FINAL)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY changed FINAL)
    // Audio balance and errors.
    Q_PROPERTY(QString audioBalance READ audioBalanceRaw NOTIFY changed FINAL)
    Q_PROPERTY(QString audioBalanceTitle READ audioBalanceTitle NOTIFY changed FINAL)
    Q_PROPERTY(QString providerError READ providerError NOTIFY changed FINAL)
    Q_PROPERTY(QString roomError READ roomError NOTIFY changed FINAL)

public:
    enum class SessionButton { None, Stop, Leave, Join };
    Q_ENUM(SessionButton)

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

    static constexpr const char *kSpotifyWebAddress = "https://open.spotify.com";
    static constexpr const char *kAppleMusicWebAddress = "https://music.apple.com";

    explicit MusicSheetModel(Inputs inputs, QObject *parent = nullptr);
    ~MusicSheetModel() override;

    //! The party's session store; none while the screen has none.
    void setRoom(MusicActivityStore *room);
    MusicActivityStore *room() const { return m_room; }
    //! Whether the viewer is a member of the party (a guest may only look).
    void setCanManage(bool canManage);
    bool canManage() const { return m_canManage; }

    std::optional<DisplayedPlayback> displayedPlayback() const;
    bool canControlPlayback() const;

    bool showsGuestPreview() const { return m_s.showsGuestPreview; }
    QString guestPreviewHeading() const { return m_s.guestPreviewHeading; }
    int providerIndex() const { return m_s.providerIndex; }
    bool providerPickerEnabled() const { return m_s.providerPickerEnabled; }
    QString providerHint() const { return m_s.providerHint; }
    bool showsSessionSection() const { return m_s.showsSessionSection; }
    bool showsConnectionSection() const { return m_s.showsConnectionSection; }
    bool showsSessionRow() const { return m_s.showsSessionRow; }
    QString sessionRowTitle() const { return m_s.sessionRowTitle; }
    SessionButton sessionButton() const { return m_s.sessionButton; }
    QString sessionButtonTitle() const { return m_s.sessionButtonTitle; }
    bool sessionButtonEnabled() const { return m_s.sessionButtonEnabled; }
    bool showsStartButton() const { return m_s.showsStartButton; }
    bool startEnabled() const { return m_s.startEnabled; }
    bool hasPlayback() const { return m_s.playback.has_value(); }
    QString trackName() const { return m_s.playback ? m_s.playback->trackName : QString(); }
    QString artistName() const { return m_s.playback ? m_s.playback->artistName : QString(); }
    QUrl artworkURL() const { return m_s.playback ? m_s.playback->artworkURL.value_or(QUrl()) : QUrl(); }
    QString playbackContext() const { return m_s.playback ? m_s.playback->context : QString(); }
    bool isPlaying() const { return m_s.playback && m_s.playback->isPlaying; }
    QString emptyStateMessage() const { return m_s.emptyStateMessage; }
    bool playbackControlsEnabled() const { return m_s.playbackControlsEnabled; }
    QString playPauseLabel() const { return isPlaying() ? tr("Pause shared music") : tr("Play shared music"); }
    bool showsSeek() const { return m_s.showsSeek; }
    double durationMS() const;
    QString durationText() const;
    double position() const { return m_position; }
    QString positionText() const { return formatPlaybackTime(static_cast<qint64>(m_position)); }
    bool showsVolume() const { return m_s.showsVolume; }
    double volume() const { return m_volume; }
    QString volumeCaption() const { return m_s.volumeCaption; }
    bool showsOpenProvider() const { return m_s.showsOpenProvider; }
    QString openProviderTitle() const { return m_s.openProviderTitle; }
    bool showsDisconnect() const { return m_s.showsDisconnect; }
    QString disconnectTitle() const { return m_s.disconnectTitle; }
    bool disconnectEnabled() const { return m_s.disconnectEnabled; }
    QString connectionHeading() const { return m_s.connectionHeading; }
    QString connectionGuidance() const { return m_s.connectionGuidance; }
    bool showsGuestNote() const { return m_s.showsGuestNote; }
    bool showsConnectButton() const { return m_s.showsConnectButton; }
    QString connectTitle() const { return m_s.connectTitle; }
    bool isConnecting() const { return m_s.isConnecting; }
    QString audioBalanceRaw() const { return callAudioBalanceText(m_s.audioBalance); }
    QString audioBalanceTitle() const { return callAudioBalanceLabel(m_s.audioBalance); }
    QString providerError() const { return m_s.providerError; }
    QString roomError() const { return m_s.roomError; }

    // ---- lifecycle ----
    //! The sheet came on screen: seeds the sliders and holds one polling consumer until `disappeared`.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    // ---- controls ----
    Q_INVOKABLE void selectProvider(int index);
    Q_INVOKABLE void connectProvider();
    Q_INVOKABLE void startListening();
    //! Stop, Leave or Join, whichever the session row shows.
    Q_INVOKABLE void sessionAction();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void playPause();
    Q_INVOKABLE void next();
    Q_INVOKABLE void beginSeek();
    Q_INVOKABLE void dragSeek(double position);
    Q_INVOKABLE void endSeek(double position);
    Q_INVOKABLE void dragVolume(double volume);
    Q_INVOKABLE void endVolume(double volume);
    Q_INVOKABLE void openProvider();
    Q_INVOKABLE void disconnectProvider();
    Q_INVOKABLE void setAudioBalance(const QString &raw);

    //! Routes one playback control: to the room while a session runs, else to the selected provider.
    QCoro::Task<void> perform(MusicCommandAction action, std::optional<qint64> positionMS);
    QCoro::Task<void> runDisconnect();

Q_SIGNALS:
    void changed();
    void positionChanged();
    void volumeChanged();

private:
    struct State
    {
        bool showsGuestPreview = false;
        QString guestPreviewHeading;
        int providerIndex = 0;
        bool providerPickerEnabled = false;
        QString providerHint;
        bool showsSessionSection = false;
        bool showsConnectionSection = false;
        bool showsSessionRow = false;
        QString sessionRowTitle;
        SessionButton sessionButton = SessionButton::None;
        QString sessionButtonTitle;
        bool sessionButtonEnabled = false;
        bool showsStartButton = false;
        bool startEnabled = false;
        std::optional<DisplayedPlayback> playback;
        QString emptyStateMessage;
        bool playbackControlsEnabled = false;
        bool showsSeek = false;
        bool showsVolume = false;
        QString volumeCaption;
        bool showsOpenProvider = false;
        QString openProviderTitle;
        bool showsDisconnect = false;
        QString disconnectTitle;
        bool disconnectEnabled = false;
        QString connectionHeading;
        QString connectionGuidance;
        bool showsGuestNote = false;
        bool showsConnectButton = false;
        QString connectTitle;
        bool isConnecting = false;
        CallAudioBalance audioBalance = CallAudioBalance::Balanced;
        QString providerError;
        QString roomError;

        bool operator==(const State &) const = default;
    };

    State derive() const;
    void refresh();
    bool hasSession() const;
    std::optional<QUrl> roomArtworkURL(const MusicPlaybackDTO &playback) const;
    void setPosition(double position);
    void setVolume(double volume);
    void alignWithRoom();
    void onSelectedProviderChanged();

    Inputs m_in;
    MusicService &m_music;
    QPointer<MusicActivityStore> m_room;
    QList<QMetaObject::Connection> m_roomConnections;
    bool m_canManage = true;
    State m_s;
    double m_volume = 50;
    double m_position = 0;
    bool m_isSeeking = false;
    bool m_polling = false;
    // What the change handlers compare against.
    std::optional<int> m_lastDeviceVolume;
    std::optional<qint64> m_lastLocalProgress;
    std::optional<qint64> m_lastRoomProgress;
    bool m_lastConnected = false;
};

} // namespace music
} // namespace hv
