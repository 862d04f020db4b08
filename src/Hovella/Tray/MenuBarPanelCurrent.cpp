/*
 * Holds the current hang's row and the engine's mute as one value, so that both are compared
 * together, and lets a button's action through only while the thing it acts on, the engine's mute
 * or the hang, is there.
 */
#include "Hovella/Tray/MenuBarPanelCurrent.h"

#include "CoreModels/Notifying.h"

namespace hv {

MenuBarPanelCurrent::MenuBarPanelCurrent(Actions actions, QObject *parent)
    : QObject(parent)
    , m_actions(std::move(actions))
{ }

void MenuBarPanelCurrent::apply(const std::optional<MenuBarPanelRow> &row, std::optional<bool> engineMuted)
{
    hv::setNotifying(m_current, Current{row, engineMuted}, this, &MenuBarPanelCurrent::changed);
}

QString MenuBarPanelCurrent::muteHelp() const
{
    return isMuted() ? tr("Unmute") : tr("Mute");
}

void MenuBarPanelCurrent::toggleMute()
{
    if (isMuteVisible() && m_actions.toggleMute)
        m_actions.toggleMute();
}

void MenuBarPanelCurrent::leave()
{
    if (isPresent() && m_actions.leave)
        m_actions.leave();
}

} // namespace hv

#include "moc_MenuBarPanelCurrent.cpp"
