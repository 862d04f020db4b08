#pragma once

#include "Features/PartySession/SessionKinds.h"

#include <QString>
#include <QVariant>
#include <qqmlintegration.h>

// What each part of the in-call screen shows, worked out in one refresh from the parties, the call and the
// screen's own view state: one value per part, so that each part notifies once per real change of its own.

namespace hv::partysession {

//! Where the tiles sit: the layout, the one tile of solo and full bleed, the self preview and the grid's cells.
struct SessionGrid
{
    Q_GADGET
    QML_VALUE_TYPE(sessionGrid)

    Q_PROPERTY(hv::partysession::SessionKinds::LayoutKind layoutKind MEMBER layoutKind)
    Q_PROPERTY(int columns MEMBER columns)
    Q_PROPERTY(int singleTileRow MEMBER singleTileRow)
    Q_PROPERTY(bool showsSelfPiP MEMBER showsSelfPiP)
    Q_PROPERTY(int selfTileRow MEMBER selfTileRow)
    Q_PROPERTY(double tileWidth MEMBER tileWidth)
    Q_PROPERTY(double tileHeight MEMBER tileHeight)
    //! How far the self preview keeps above the bottom edge: clear of the bottom chrome.
    Q_PROPERTY(double selfPiPBottomAvoidance MEMBER selfPiPBottomAvoidance)

public:
    static constexpr double kDefaultBottomChromeHeight = 88;

    SessionKinds::LayoutKind layoutKind = SessionKinds::LayoutKind::Solo;
    int columns = 0;
    int singleTileRow = -1;
    bool showsSelfPiP = false;
    int selfTileRow = -1;
    double tileWidth = 0;
    double tileHeight = 0;
    double selfPiPBottomAvoidance = kDefaultBottomChromeHeight;

    bool operator==(const SessionGrid &) const = default;
};

//! The viewer's own tile as the self preview over a one-to-one call draws it: the picture, the badge, the ring and
//! the mirroring, worked out from the engine and the intent at each of their changes, so that the preview follows
//! the call live. Empty (`shows` false) while the viewer has no entry in the live session.
struct SessionSelfTile
{
    Q_GADGET
    QML_VALUE_TYPE(sessionSelfTile)

    Q_PROPERTY(bool shows MEMBER shows)
    Q_PROPERTY(int index MEMBER index)
    Q_PROPERTY(QString displayName MEMBER displayName)
    //! The stream the tile draws (the screen being shared, else the camera); invalid for none.
    Q_PROPERTY(QVariant video MEMBER video)
    Q_PROPERTY(bool hasVideo MEMBER hasVideo)
    Q_PROPERTY(bool showsMuted MEMBER showsMuted)
    Q_PROPERTY(bool isSpeaking MEMBER isSpeaking)
    //! The front camera is seen as in a mirror; a shared screen and the back camera are not.
    Q_PROPERTY(bool mirrored MEMBER mirrored)
    Q_PROPERTY(QString initials MEMBER initials)
    Q_PROPERTY(QString botFaceSource MEMBER botFaceSource)
    Q_PROPERTY(QString accessibilityText MEMBER accessibilityText)
    Q_PROPERTY(QString muteBadgeId MEMBER muteBadgeId)

public:
    bool shows = false;
    int index = 0;
    QString displayName;
    QVariant video;
    bool hasVideo = false;
    bool showsMuted = false;
    bool isSpeaking = false;
    bool mirrored = false;
    QString initials;
    QString botFaceSource;
    QString accessibilityText;
    QString muteBadgeId;

    bool operator==(const SessionSelfTile &) const = default;
};

//! The status capsule, and the sentence of a connected call without sound.
struct SessionStatus
{
    Q_GADGET
    QML_VALUE_TYPE(sessionStatus)

    Q_PROPERTY(bool visible MEMBER visible)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString detail MEMBER detail)
    Q_PROPERTY(hv::partysession::SessionKinds::StatusTone tone MEMBER tone)
    Q_PROPERTY(bool isMediaConnected MEMBER isMediaConnected)
    //! Why a connected call has no sound, as a sentence; empty while it has.
    Q_PROPERTY(QString audioNotice MEMBER audioNotice)

public:
    bool visible = true;
    QString title;
    QString detail;
    SessionKinds::StatusTone tone = SessionKinds::StatusTone::Waiting;
    bool isMediaConnected = false;
    QString audioNotice;

    bool operator==(const SessionStatus &) const = default;
};

//! What is open over the call and the controls that open it: the chat with its unread count, the game stage, the
//! shared music (its control, sheet and strip) and the invite sheet.
struct SessionPanels
{
    Q_GADGET
    QML_VALUE_TYPE(sessionPanels)

    Q_PROPERTY(bool hasChat MEMBER hasChat)
    Q_PROPERTY(bool isChatOpen MEMBER isChatOpen)
    Q_PROPERTY(qint64 unreadChat MEMBER unreadChat)
    //! The chat control's accessible name in either row of controls: with the unread count while there is one.
    Q_PROPERTY(QString chatLabel MEMBER chatLabel)
    Q_PROPERTY(bool isGameOn MEMBER isGameOn)
    //! The listening-together control shows as active while the party listens together, else while the music
    //! provider is connected.
    Q_PROPERTY(bool isMusicOn MEMBER isMusicOn)
    Q_PROPERTY(bool showMusic MEMBER showMusic)
    //! The now-playing strip shows while neither the chat nor a game covers it and there is music to show.
    Q_PROPERTY(bool showsMusicStrip MEMBER showsMusicStrip)
    Q_PROPERTY(bool showInvite MEMBER showInvite)

public:
    bool hasChat = false;
    bool isChatOpen = false;
    qint64 unreadChat = 0;
    QString chatLabel;
    bool isGameOn = false;
    bool isMusicOn = false;
    bool showMusic = false;
    bool showsMusicStrip = false;
    bool showInvite = false;

    bool operator==(const SessionPanels &) const = default;
};

//! The chrome around the stage: whether it shows, the top row's buttons, the action error and the notice of a
//! viewer alone.
struct SessionChrome
{
    Q_GADGET
    QML_VALUE_TYPE(sessionChrome)

    Q_PROPERTY(bool isChromeShown MEMBER isChromeShown)
    Q_PROPERTY(bool isGameStageShown MEMBER isGameStageShown)
    Q_PROPERTY(QString actionError MEMBER actionError)
    Q_PROPERTY(bool showsActionErrorBanner MEMBER showsActionErrorBanner)
    Q_PROPERTY(hv::partysession::SessionKinds::AloneNotice aloneNotice MEMBER aloneNotice)
    Q_PROPERTY(bool showsAddPeopleButton MEMBER showsAddPeopleButton)
    Q_PROPERTY(bool showsCompactControls MEMBER showsCompactControls)
    Q_PROPERTY(bool isViewerGuest MEMBER isViewerGuest)

public:
    bool isChromeShown = true;
    bool isGameStageShown = false;
    QString actionError;
    bool showsActionErrorBanner = false;
    SessionKinds::AloneNotice aloneNotice = SessionKinds::AloneNotice::None;
    bool showsAddPeopleButton = true;
    bool showsCompactControls = false;
    bool isViewerGuest = false;

    bool operator==(const SessionChrome &) const = default;
};

} // namespace hv::partysession
