/*
 * Feeds the tray panel one snapshot at a time and passes its buttons on to the given actions.
 * read() collects a snapshot from the services without touching a panel; apply() stores it and
 * hands its parts to the two row models, the ring and the current hang, which each compare for
 * themselves before they notify. Clicks go the other way, through the invokable methods to the
 * action functions, and dismissRequested asks for the window to close.
 */
#include "Hovella/Tray/MenuBarPanel.h"

#include "Features/Parties/IncomingRings.h"
#include "Features/Parties/PartiesStore.h"
#include "Features/Parties/PartyListing.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Session/SessionController.h"

#include <tuple>

using namespace Qt::StringLiterals;

namespace hv {

int MenuBarPanelRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant MenuBarPanelRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const MenuBarPanelRow &row = m_rows.at(index.row());
    switch (role) {
    case PartyIDRole:
        return row.partyID.description();
    case TitleRole:
        return row.title;
    case PresenceRole:
        return row.presence;
    default:
        return {};
    }
}

QHash<int, QByteArray> MenuBarPanelRows::roleNames() const
{
    // View delegates bind to these strings, so renaming one here breaks them without a compile
    // error.
    return {{PartyIDRole, "partyId"}, {TitleRole, "title"}, {PresenceRole, "presence"}};
}

void MenuBarPanelRows::apply(const QList<MenuBarPanelRow> &rows)
{
    // A reset makes views rebuild their delegates, so an equal list must not get that far.
    if (rows == m_rows)
        return;
    // A handful of rows that change together: one reset is cheaper to reason about than a diff.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

// The ring and current sections take their functions from m_actions, which works because m_actions
// is declared, and so initialised, before them.
MenuBarPanel::MenuBarPanel(Actions actions, QObject *parent)
    : QObject(parent)
    , m_actions(std::move(actions))
    , m_ring({m_actions.acceptRing, m_actions.declineRing})
    , m_current({m_actions.toggleMute, m_actions.leave})
{
    connect(&m_ring, &MenuBarPanelRing::dismissRequested, this, &MenuBarPanel::dismissRequested);
}

void MenuBarPanel::apply(const Snapshot &snapshot)
{
    if (snapshot == m_snapshot)
        return;
    // The values behind the panel's own properties; realtime also decides statusText. A new
    // property that notifies through changed must join this tuple, or views miss its updates.
    const auto own = [](const Snapshot &s) {
        return std::tuple(s.signedIn, s.realtime, s.content.showsEmpty, s.content.canJoin);
    };
    // Compared before m_snapshot is overwritten; afterwards both sides would be equal.
    const bool ownChanged = own(snapshot) != own(m_snapshot);
    m_snapshot = snapshot;
    m_liveRows.apply(snapshot.content.live);
    m_recentRows.apply(snapshot.content.recent);
    m_ring.apply(snapshot.ringCaller, snapshot.ringPartyName);
    m_current.apply(snapshot.content.current, snapshot.engineMuted);
    if (ownChanged)
        Q_EMIT changed();
}

MenuBarPanel::Snapshot MenuBarPanel::read(const AppServices *services,
                                          const std::function<std::optional<bool>()> &engineMuted)
{
    Snapshot snapshot;
    const SessionController *session = services ? services->session() : nullptr;
    const SignedInGraph *home = services ? services->home() : nullptr;
    if (!session || session->stateKind() != SessionController::StateKind::Ready || !home)
        return snapshot;
    snapshot.signedIn = true;
    // Signed in but without a parties store, the panel keeps empty lists and reads as
    // reconnecting.
    if (!home->partiesStore())
        return snapshot;
    const PartiesStore &store = *home->partiesStore();
    snapshot.realtime = store.socket().isRealtime();
    if (const auto &ring = home->incomingRings() ? home->incomingRings()->incomingRing() : std::nullopt) {
        snapshot.ringCaller = ring->callerDisplayName;
        snapshot.ringPartyName = ring->partyName;
    }
    const bool contactsFull = services->permissions() && services->permissions()->isReady();
    snapshot.content = MenuBarPanelContent::make(PartyListing::live(store.parties()),
                                                 PartyListing::idle(store.parties()),
                                                 store.current(),
                                                 home->viewerID(),
                                                 contactsFull);
    // Asked only while in a hang; otherwise engineMuted stays empty, which hides the mute button.
    if (store.current() && engineMuted)
        snapshot.engineMuted = engineMuted();
    return snapshot;
}

QString MenuBarPanel::statusText() const
{
    return m_snapshot.realtime ? tr("live") : tr("reconnecting");
}

void MenuBarPanel::openApp()
{
    if (m_actions.openMain)
        m_actions.openMain();
    Q_EMIT dismissRequested();
}

void MenuBarPanel::startNewHang()
{
    // Checked here as well because an invokable can be called whatever the button shows; without
    // access the panel also stays open.
    if (!canJoin())
        return;
    if (m_actions.newHang)
        m_actions.newHang();
    Q_EMIT dismissRequested();
}

void MenuBarPanel::joinParty(int liveRow)
{
    const auto &rows = m_liveRows.rows();
    if (liveRow < 0 || liveRow >= rows.size())
        return;
    // Copied out before the signal: a handler that runs at once and applies a new snapshot would
    // change the list behind `rows`.
    const PartyID party = rows.at(liveRow).partyID;
    Q_EMIT dismissRequested();
    if (m_actions.join)
        m_actions.join(party);
}

void MenuBarPanel::openSettings()
{
    if (m_actions.openSettings)
        m_actions.openSettings();
}

void MenuBarPanel::quit()
{
    Q_EMIT dismissRequested();
    if (m_actions.quit)
        m_actions.quit();
}

} // namespace hv

#include "moc_MenuBarPanel.cpp"
