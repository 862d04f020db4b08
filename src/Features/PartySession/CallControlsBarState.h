#pragma once

#include <QObject>
#include <QPointF>
#include <QTimer>
#include <qqmlintegration.h>

#include <limits>

namespace hv::partysession {

//! The controls bar's own view state: its measured width (one row from 380 points), the drawer of extra
//! controls, and the ring-light control's long press. The toolkit's press-and-hold (800 ms, and no click
//! after it) does not fit: here a press held 0.4 s without moving 10 points asks for the options, and the
//! release that ends it, which arrives as an ordinary tap, is swallowed once.
class CallControlsBarState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged)
    Q_PROPERTY(double stageHeight READ stageHeight WRITE setStageHeight NOTIFY layoutChanged)
    Q_PROPERTY(bool isDense READ isDense NOTIFY layoutChanged)
    Q_PROPERTY(bool isCompactLayout READ isCompactLayout NOTIFY layoutChanged)
    Q_PROPERTY(bool showDrawer READ showDrawer NOTIFY showDrawerChanged)

public:
    explicit CallControlsBarState(QObject *parent = nullptr);

    double availableWidth() const { return m_availableWidth; }
    void setAvailableWidth(double width);
    //! The height of the screen the bar sits in; below 400 points the controls are small.
    double stageHeight() const { return m_stageHeight; }
    void setStageHeight(double height);
    bool isDense() const;
    bool isCompactLayout() const;
    bool showDrawer() const { return m_showDrawer; }
    bool suppressesNextRingLightTap() const { return m_suppressRingLightTap; }

    Q_INVOKABLE void toggleDrawer();

    //! The pointer went down on the ring-light control, at `position` in the control's coordinates.
    Q_INVOKABLE void ringLightPressed(QPointF position);
    Q_INVOKABLE void ringLightMoved(QPointF position);
    //! The press ended without a tap (the pointer left, or the press was cancelled).
    Q_INVOKABLE void ringLightCancelled();
    //! The control was tapped (clicked, or activated from the keyboard or assistive technology).
    Q_INVOKABLE void ringLightTapped();
    //! The named accessibility action: options, without touching the swallowed tap.
    Q_INVOKABLE void ringLightOptionsAction();

    //! Display rules the bar and the compact row share.
    Q_INVOKABLE static QString unreadBadge(qint64 unread);

Q_SIGNALS:
    void layoutChanged();
    void showDrawerChanged();
    //! Switch the light (`onRingLight`).
    void ringLightToggleRequested();
    //! Open or close the light's options (`onRingLightOptions`).
    void ringLightOptionsRequested();

private:
    void longPressRecognised();

    double m_availableWidth = 0;
    double m_stageHeight = std::numeric_limits<double>::quiet_NaN();
    bool m_showDrawer = false;
    bool m_suppressRingLightTap = false;
    QPointF m_pressOrigin;
    QTimer m_longPress;
};

} // namespace hv::partysession
