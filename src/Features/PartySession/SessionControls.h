#pragma once

#include "Features/PartySession/PartySessionPorts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qqmlintegration.h>

#include <optional>

namespace hv::partysession {

class MusicSurface;

//! What the call's own controls show: the one mute, the camera, the screen share and their errors.
struct SessionControlsState
{
    Q_GADGET
    QML_VALUE_TYPE(sessionControlsState)

    //! The call's one mute: the party's control intent, which a running engine applies.
    Q_PROPERTY(bool isMuted MEMBER isMuted)
    Q_PROPERTY(bool isCameraEnabled MEMBER isCameraEnabled)
    Q_PROPERTY(bool isScreenSharing MEMBER isScreenSharing)
    Q_PROPERTY(QString cameraError MEMBER cameraError)
    Q_PROPERTY(QString screenShareError MEMBER screenShareError)

public:
    bool isMuted = false;
    bool isCameraEnabled = true;
    bool isScreenSharing = false;
    QString cameraError;
    QString screenShareError;

    bool operator==(const SessionControlsState &) const = default;
};

//! The controls of the call itself on the in-call screen: mute, camera, screen share, the balance between voices
//! and shared music, and leaving; and the engine the self-camera gestures work on. The mute is reported to the
//! party so the others see the badge; media controls wait for connected media.
class SessionControls : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the in-call screen")
    Q_PROPERTY(hv::partysession::SessionControlsState state READ state NOTIFY stateChanged)

public:
    //! The settings key of the balance between call voices and shared music.
    static constexpr const char *kAudioBalanceKey = "call.audioBalance";

    //! Both ports are required and outlive the controls.
    SessionControls(SessionPartiesPort *parties, PartyCallPort *call, QObject *parent = nullptr);

    const SessionControlsState &state() const { return m_state; }
    PartyCallPort *call() const { return m_call; }
    //! Self-camera gestures of the viewer's tile: the engine's zoom and camera context, and its controls.
    std::optional<CallEngineSnapshot> engine() const { return m_call->engine(); }
    CallAudioBalance audioBalance() const;
    //! The screen's shared music, left before the hang when the viewer leaves; none without shared music.
    void setMusic(MusicSurface *music);

    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleCamera();
    Q_INVOKABLE void toggleScreenShare();
    Q_INVOKABLE void leaveParty();
    Q_INVOKABLE void setAudioBalance(const QString &raw);

Q_SIGNALS:
    void stateChanged();
    //! The viewer changed the mute intent: what shows the viewer's own badge follows it at once.
    void muteChanged();

private:
    void refresh();
    bool isMediaConnected() const;
    static QCoro::Task<void> leaveWithMusic(QPointer<MusicSurface> music, SessionPartiesPort *parties);

    SessionPartiesPort *m_parties;
    PartyCallPort *m_call;
    QPointer<MusicSurface> m_music;
    SessionControlsState m_state;
};

} // namespace hv::partysession
