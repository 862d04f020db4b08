/*
 * Holds the ring light's settings and whether its panel is open, and gates both on the call's
 * availability. Callers report media and camera through setAvailability, and the toggles act on
 * the last values reported.
 */
#include "Features/PartySession/RingLightModel.h"

#include "CoreModels/Notifying.h"

#include <algorithm>

namespace hv::partysession {

RingLightModel::RingLightModel(QObject *parent)
    : QObject(parent)
{ }

void RingLightModel::setAvailability(bool mediaConnected, bool cameraEnabled)
{
    m_mediaConnected = mediaConnected;
    m_cameraEnabled = cameraEnabled;
    // Only the loss of media resets the light and the panel; a camera turned off leaves both as
    // they are.
    if (!mediaConnected) {
        setOn(false);
        closePanel();
    }
}

void RingLightModel::closePanel()
{
    hv::setNotifying(m_showsPanel, false, this, &RingLightModel::showsPanelChanged);
}

void RingLightModel::setOn(bool on)
{
    hv::setNotifying(m_state.isOn, on, this, &RingLightModel::isOnChanged);
}

void RingLightModel::toggle()
{
    // Switching the light needs media and camera, while the panel below needs media alone.
    if (!m_mediaConnected || !m_cameraEnabled) {
        return;
    }
    setOn(!m_state.isOn);
    closePanel();
}

void RingLightModel::togglePanel()
{
    if (m_mediaConnected) {
        hv::setNotifying(m_showsPanel, !m_showsPanel, this, &RingLightModel::showsPanelChanged);
    }
}

void RingLightModel::setIntensity(double intensity)
{
    // Out-of-range input is pulled to the nearest limit rather than rejected.
    hv::setNotifying(m_state.intensity,
                     std::clamp(intensity, RingLightState::kMinimumIntensity, RingLightState::kMaximumIntensity),
                     this,
                     &RingLightModel::intensityChanged);
}

void RingLightModel::setTemperature(const QString &raw)
{
    // An unrecognised value leaves the current temperature in place.
    if (const auto temperature = RingLightState::temperatureFromRaw(raw)) {
        hv::setNotifying(m_state.temperature, *temperature, this, &RingLightModel::temperatureChanged);
    }
}

} // namespace hv::partysession

#include "moc_RingLightModel.cpp"
