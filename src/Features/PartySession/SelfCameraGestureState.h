#pragma once

#include "Features/PartySession/SelfCameraPinchReducer.h"

#include <QObject>
#include <QPointer>
#include <qqmlintegration.h>

#include <optional>

namespace hv::partysession {

class PartySessionModel;

//! The viewer's own video's gestures: pinch to zoom through the reducer, and a tap that shows the camera
//! flip button. Carried by the self preview tile and by the viewer's tile in the grid.
class SelfCameraGestureState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(hv::partysession::PartySessionModel *session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(bool showFlipControl READ showFlipControl NOTIFY showFlipControlChanged)
    Q_PROPERTY(bool isPinching READ isPinching NOTIFY pinchingChanged)

public:
    explicit SelfCameraGestureState(QObject *parent = nullptr);

    PartySessionModel *session() const { return m_session; }
    void setSession(PartySessionModel *session);
    bool showFlipControl() const { return m_showFlipControl; }
    bool isPinching() const { return m_reducer.isGestureActive; }
    const SelfCameraPinchReducer &reducer() const { return m_reducer; }

    //! A tap on the video shows or hides the flip button.
    Q_INVOKABLE void tapped();
    //! The flip button: switches the camera (the engine acts only while the camera is on) and hides itself.
    Q_INVOKABLE void flip();
    //! The pinch began or ended.
    Q_INVOKABLE void setPinchActive(bool active);
    //! The pinch's scale since it began (1.0 = unchanged).
    Q_INVOKABLE void pinchScaleChanged(double scale);

Q_SIGNALS:
    void sessionChanged();
    void showFlipControlChanged();
    void pinchingChanged();

private:
    void engineChanged();
    std::optional<SelfCameraPinchContext> currentContext() const;

    QPointer<PartySessionModel> m_session;
    QMetaObject::Connection m_callConnection;
    SelfCameraPinchReducer m_reducer;
    std::optional<SelfCameraPinchContext> m_lastContext;
    bool m_showFlipControl = false;
};

} // namespace hv::partysession
