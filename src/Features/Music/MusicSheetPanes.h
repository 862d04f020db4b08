#pragma once

#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// What each part of the "Listen together" sheet shows, worked out by MusicSheetModel: display-ready texts and flags,
// one value per part, so that each part notifies once per real change of its own.

namespace hv::music {

namespace SheetKinds {
Q_NAMESPACE
QML_NAMED_ELEMENT(MusicSheetKinds)

//! The session row's one button: Stop for the leader, Leave for a follower, Join for a member who only watches.
enum class SessionButton { None, Stop, Leave, Join };
Q_ENUM_NS(SessionButton)

} // namespace SheetKinds

//! The card a guest sees while the party listens together.
struct MusicGuestPreview
{
    Q_GADGET
    QML_VALUE_TYPE(musicGuestPreview)

    Q_PROPERTY(bool shows MEMBER shows)
    Q_PROPERTY(QString heading MEMBER heading)

public:
    bool shows = false;
    QString heading;

    bool operator==(const MusicGuestPreview &) const = default;
};

//! The provider picker: 0 is Spotify, 1 Apple Music.
struct MusicProviderPicker
{
    Q_GADGET
    QML_VALUE_TYPE(musicProviderPicker)

    Q_PROPERTY(int index MEMBER index)
    Q_PROPERTY(bool enabled MEMBER enabled)
    Q_PROPERTY(QString hint MEMBER hint)

public:
    int index = 0;
    bool enabled = false;
    QString hint;

    bool operator==(const MusicProviderPicker &) const = default;
};

//! The session section's heading row and its start control.
struct MusicSessionPane
{
    Q_GADGET
    QML_VALUE_TYPE(musicSessionPane)

    Q_PROPERTY(bool shows MEMBER shows)
    Q_PROPERTY(bool showsRow MEMBER showsRow)
    Q_PROPERTY(QString rowTitle MEMBER rowTitle)
    Q_PROPERTY(hv::music::SheetKinds::SessionButton button MEMBER button)
    Q_PROPERTY(QString buttonTitle MEMBER buttonTitle)
    Q_PROPERTY(bool buttonEnabled MEMBER buttonEnabled)
    Q_PROPERTY(bool showsStart MEMBER showsStart)
    Q_PROPERTY(bool startEnabled MEMBER startEnabled)

public:
    bool shows = false;
    bool showsRow = false;
    QString rowTitle;
    SheetKinds::SessionButton button = SheetKinds::SessionButton::None;
    QString buttonTitle;
    bool buttonEnabled = false;
    bool showsStart = false;
    bool startEnabled = false;

    bool operator==(const MusicSessionPane &) const = default;
};

//! The playback the sheet shows and its transport.
struct MusicNowPlaying
{
    Q_GADGET
    QML_VALUE_TYPE(musicNowPlaying)

    Q_PROPERTY(bool hasPlayback MEMBER hasPlayback)
    Q_PROPERTY(QString trackName MEMBER trackName)
    Q_PROPERTY(QString artistName MEMBER artistName)
    Q_PROPERTY(QUrl artworkURL MEMBER artworkURL)
    Q_PROPERTY(QString context MEMBER context)
    Q_PROPERTY(bool isPlaying MEMBER isPlaying)
    Q_PROPERTY(QString emptyStateMessage MEMBER emptyStateMessage)
    Q_PROPERTY(bool controlsEnabled MEMBER controlsEnabled)
    Q_PROPERTY(QString playPauseLabel MEMBER playPauseLabel)
    Q_PROPERTY(bool showsSeek MEMBER showsSeek)
    Q_PROPERTY(double durationMS MEMBER durationMS)
    Q_PROPERTY(QString durationText MEMBER durationText)

public:
    bool hasPlayback = false;
    QString trackName;
    QString artistName;
    QUrl artworkURL;
    QString context;
    bool isPlaying = false;
    QString emptyStateMessage;
    bool controlsEnabled = false;
    QString playPauseLabel;
    bool showsSeek = false;
    double durationMS = 0;
    QString durationText;

    bool operator==(const MusicNowPlaying &) const = default;
};

//! Under the transport: the music volume, the provider's application and disconnecting it.
struct MusicPlaybackActions
{
    Q_GADGET
    QML_VALUE_TYPE(musicPlaybackActions)

    Q_PROPERTY(bool showsVolume MEMBER showsVolume)
    Q_PROPERTY(QString volumeCaption MEMBER volumeCaption)
    Q_PROPERTY(bool showsOpenProvider MEMBER showsOpenProvider)
    Q_PROPERTY(QString openProviderTitle MEMBER openProviderTitle)
    Q_PROPERTY(bool showsDisconnect MEMBER showsDisconnect)
    Q_PROPERTY(QString disconnectTitle MEMBER disconnectTitle)
    Q_PROPERTY(bool disconnectEnabled MEMBER disconnectEnabled)

public:
    bool showsVolume = false;
    QString volumeCaption;
    bool showsOpenProvider = false;
    QString openProviderTitle;
    bool showsDisconnect = false;
    QString disconnectTitle;
    bool disconnectEnabled = false;

    bool operator==(const MusicPlaybackActions &) const = default;
};

//! The connection section, while the provider is not connected.
struct MusicConnectionPane
{
    Q_GADGET
    QML_VALUE_TYPE(musicConnectionPane)

    Q_PROPERTY(bool shows MEMBER shows)
    Q_PROPERTY(QString heading MEMBER heading)
    Q_PROPERTY(QString guidance MEMBER guidance)
    Q_PROPERTY(bool showsGuestNote MEMBER showsGuestNote)
    Q_PROPERTY(bool showsConnectButton MEMBER showsConnectButton)
    Q_PROPERTY(QString connectTitle MEMBER connectTitle)
    Q_PROPERTY(bool isConnecting MEMBER isConnecting)

public:
    bool shows = false;
    QString heading;
    QString guidance;
    bool showsGuestNote = false;
    bool showsConnectButton = false;
    QString connectTitle;
    bool isConnecting = false;

    bool operator==(const MusicConnectionPane &) const = default;
};

//! The call's audio balance as the sheet names it, and the sentences of what failed.
struct MusicBalanceAndErrors
{
    Q_GADGET
    QML_VALUE_TYPE(musicBalanceAndErrors)

    Q_PROPERTY(QString balanceTitle MEMBER balanceTitle)
    Q_PROPERTY(QString providerError MEMBER providerError)
    Q_PROPERTY(QString roomError MEMBER roomError)

public:
    QString balanceTitle;
    QString providerError;
    QString roomError;

    bool operator==(const MusicBalanceAndErrors &) const = default;
};

} // namespace hv::music
