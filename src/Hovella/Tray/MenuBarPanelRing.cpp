/*
 * Keeps the caller and the hang's name as one value, and passes an answer to the given actions
 * only while a caller is set.
 */
#include "Hovella/Tray/MenuBarPanelRing.h"

#include "CoreModels/Notifying.h"

namespace hv {

MenuBarPanelRing::MenuBarPanelRing(Actions actions, QObject *parent)
    : QObject(parent)
    , m_actions(std::move(actions))
{ }

void MenuBarPanelRing::apply(const std::optional<QString> &caller, const QString &partyName)
{
    hv::setNotifying(m_ring, Ring{caller, partyName}, this, &MenuBarPanelRing::changed);
}

QString MenuBarPanelRing::title() const
{
    return m_ring.caller ? *m_ring.caller + tr(" is calling") : QString();
}

void MenuBarPanelRing::accept()
{
    // Closed first: the answer happens in the main window, which comes forward.
    Q_EMIT dismissRequested();
    // Tested after the signal: a handler run by it may already have applied a state without a
    // ring, and then nothing is accepted.
    if (isWaiting() && m_actions.accept)
        m_actions.accept();
}

void MenuBarPanelRing::decline()
{
    if (isWaiting() && m_actions.decline)
        m_actions.decline();
}

} // namespace hv

#include "moc_MenuBarPanelRing.cpp"
