/*
 * Joins the in-call screen to the party's chat: it turns the attention state of the chat store's
 * timeline into toast and unread values for QML, and makes and drops the panel's model as the chat
 * opens and closes. The toast getters read the store at each call and keep no copy, so the signals
 * forwarded in the constructor are what tells QML to read again. The static functions at the end
 * are plain arithmetic on the call area's size: they settle how the open panel shares the space
 * with the self tile, the top row and the bottom controls.
 */
#include "Features/PartySession/ChatSurface.h"

#include "Features/ChatUI/ChatUiText.h"
#include "Features/PartySession/SelfPiPGeometry.h"

namespace hv::partysession {

using namespace Qt::StringLiterals;

ChatSurface::ChatSurface(Dependencies dependencies, UserID viewer, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_viewer(std::move(viewer))
    , m_store(m_deps.store)
{
    if (m_store) {
        Q_ASSERT(m_deps.clock);
        const ChatAttention *attention = &m_store->timeline().attention();
        connect(attention, &ChatAttention::toastChanged, this, &ChatSurface::toastChanged);
        // hasToast() depends on the panel being closed as well as on the toast, so a change of
        // either is announced as a toast change.
        connect(attention, &ChatAttention::panelOpenChanged, this, &ChatSurface::toastChanged);
        connect(attention, &ChatAttention::unreadChanged, this, &ChatSurface::unreadChanged);
    }
}

ChatSurface::~ChatSurface()
{
    // The store outlives the screen: a chat left open with the screen would stop counting unread messages.
    if (m_store && m_panel) {
        m_store->timeline().attention().setPanelOpen(false);
    }
}

bool ChatSurface::hasToast() const
{
    return m_store && m_store->timeline().attention().toast() && !m_store->timeline().attention().panelOpen();
}

QString ChatSurface::toastSender() const
{
    return hasToast() ? m_store->timeline().attention().toast()->senderDisplayName : QString();
}

QString ChatSurface::toastPreview() const
{
    return hasToast() ? chatui::toastPreview(*m_store->timeline().attention().toast()) : QString();
}

QString ChatSurface::toastSymbol() const
{
    // A toast for a message without an attachment has no symbol.
    if (!hasToast() || !m_store->timeline().attention().toast()->attachment) {
        return {};
    }
    return chatui::isVideoKind(m_store->timeline().attention().toast()->attachment->kind) ? u"film"_s : u"photo"_s;
}

QString ChatSurface::toastLabel() const
{
    return hasToast() ? chatui::toastAccessibilityLabel(*m_store->timeline().attention().toast()) : QString();
}

void ChatSurface::setOpen(bool open, bool allowAttach)
{
    if (!m_store) {
        return;
    }
    m_store->timeline().attention().setPanelOpen(open);
    // `allowAttach` is read only when a panel is made: another call while the panel is open leaves
    // the existing model as it was.
    if (open && !m_panel) {
        chatui::ChatPanelModel::Dependencies panel;
        panel.store = m_store;
        panel.viewer = m_viewer;
        panel.allowAttach = allowAttach;
        panel.clock = m_deps.clock;
        panel.players = m_deps.players;
        panel.recents = m_deps.recents;
        panel.thumbnails = m_deps.thumbnails;
        m_panel = std::make_unique<chatui::ChatPanelModel>(std::move(panel));
        Q_EMIT panelChanged();
    } else if (!open && m_panel) {
        // The sheet lets go of the panel on this turn; it is deleted on a later one.
        chatui::ChatPanelModel *panel = m_panel.release();
        // m_panel is already empty here, so a listener that reads panel() gets null while the old
        // model is still alive.
        Q_EMIT panelChanged();
        panel->deleteLater();
    }
}

double ChatSurface::panelWidth(double areaWidth)
{
    // 42 % of the area, held between 300 and 400: an area 800 wide gives 336, one of 600 gives 300
    // and one of 1000 gives 400.
    return std::min(400.0, std::max(300.0, areaWidth * 0.42));
}

bool ChatSurface::coversSelfTile(bool open, double areaWidth)
{
    using Geometry = SelfPiPGeometry;
    // The tile at its smallest scale, with a margin on both sides.
    const double smallestTile = Geometry::kTileWidth * Geometry::kMinimumTileScale + 2 * Geometry::kMargin;
    return open && areaWidth - trailingRoom(open, areaWidth) < smallestTile;
}

bool ChatSurface::coversTrailingChrome(bool open, double areaWidth, double rowLeft)
{
    // The panel's top-leading corner is rounded (ChatSheet's radius): a row reaching into that corner's width may
    // show at its edge.
    constexpr double kCornerRadius = 16;
    // In an area 800 wide the panel takes 336 + 12, so its left edge is at 452, and a row counts
    // as covered from 468 on.
    return open && rowLeft >= areaWidth - trailingRoom(open, areaWidth) + kCornerRadius;
}

double ChatSurface::panelHeight(double areaHeight, double bottomAvoidance)
{
    constexpr double kTopMargin = 12;
    constexpr double kMinimumHeight = 160;
    // At least 104 is kept free at the bottom, so an avoidance below 96 makes no difference. A
    // height of 700 with an avoidance of 120 gives 700 - 12 - 128 = 560; a height of 250 with none
    // would give 134 and is raised to 160.
    return std::max(kMinimumHeight, areaHeight - kTopMargin - std::max(104.0, bottomAvoidance + 8));
}

double ChatSurface::trailingRoom(bool open, double areaWidth)
{
    constexpr double kEdgeMargin = 12;
    return open ? panelWidth(areaWidth) + kEdgeMargin : 0;
}

} // namespace hv::partysession

#include "moc_ChatSurface.cpp"
