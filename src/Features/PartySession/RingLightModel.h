#pragma once

#include "Features/PartySession/RingLightState.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <qqmlintegration.h>

namespace hv::partysession {

//! The in-call screen's ring light: whether it lights the viewer's face, how bright and how warm, and whether its
//! options panel is open. It lights only while media is connected and the camera is on; when media drops it goes
//! off and its panel closes (the intensity and temperature stay), and it stays off when media comes back. Local
//! to one screen, never sent or stored. Each property notifies its own change. Main thread only.
class RingLightModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the in-call screen")

    Q_PROPERTY(bool isOn READ isOn NOTIFY isOnChanged)
    Q_PROPERTY(double intensity READ intensity NOTIFY intensityChanged)
    Q_PROPERTY(QString intensityText READ intensityText NOTIFY intensityChanged)
    Q_PROPERTY(QString temperature READ temperature NOTIFY temperatureChanged)
    Q_PROPERTY(QColor color READ color NOTIFY temperatureChanged)
    Q_PROPERTY(bool showsPanel READ showsPanel NOTIFY showsPanelChanged)

public:
    explicit RingLightModel(QObject *parent = nullptr);

    const RingLightState &state() const { return m_state; }
    bool isOn() const { return m_state.isOn; }
    double intensity() const { return m_state.intensity; }
    QString intensityText() const { return RingLightState::intensityAccessibilityValue(m_state.intensity); }
    QString temperature() const { return RingLightState::rawValue(m_state.temperature); }
    QColor color() const { return RingLightState::color(m_state.temperature); }
    bool showsPanel() const { return m_showsPanel; }

    //! What the light may do now: open its panel with media connected, and light with the camera on too.
    void setAvailability(bool mediaConnected, bool cameraEnabled);
    //! Another panel of the screen opened.
    void closePanel();

    //! Lights or darkens; closes the panel. Nothing without connected media and a camera.
    Q_INVOKABLE void toggle();
    //! Opens or closes the options; nothing without connected media.
    Q_INVOKABLE void togglePanel();
    //! Clamped to the light's range.
    Q_INVOKABLE void setIntensity(double intensity);
    //! "warm", "neutral" or "cool"; any other text changes nothing.
    Q_INVOKABLE void setTemperature(const QString &raw);

Q_SIGNALS:
    void isOnChanged();
    void intensityChanged();
    void temperatureChanged();
    void showsPanelChanged();

private:
    void setOn(bool on);

    RingLightState m_state;
    bool m_showsPanel = false;
    bool m_mediaConnected = false;
    bool m_cameraEnabled = false;
};

} // namespace hv::partysession
