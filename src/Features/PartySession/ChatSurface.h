#pragma once

#include "Features/Chat/ChatStore.h"
#include "Features/ChatUI/ChatPanelModel.h"

#include <QObject>
#include <QPointer>
#include <qqmlintegration.h>

#include <memory>

namespace hv::partysession {

//! The chat of the in-call screen: the party's chat store (run by the party's call state, which outlives the
//! screen), the chat panel while it is open, the toast of another member's message while it is closed, and the
//! unread count on the chat control. Opening and closing go through the store's `panelOpen`, which clears the
//! unread count and the toast.
class ChatSurface : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the in-call screen")
    Q_PROPERTY(hv::chatui::ChatPanelModel *panel READ panel NOTIFY panelChanged)
    Q_PROPERTY(bool hasToast READ hasToast NOTIFY toastChanged)
    Q_PROPERTY(QString toastSender READ toastSender NOTIFY toastChanged)
    Q_PROPERTY(QString toastPreview READ toastPreview NOTIFY toastChanged)
    Q_PROPERTY(QString toastSymbol READ toastSymbol NOTIFY toastChanged)
    Q_PROPERTY(QString toastLabel READ toastLabel NOTIFY toastChanged)

public:
    struct Dependencies
    {
        ChatStore *store = nullptr; // none: the screen has no chat; else outlives the screen
        Clock *clock = nullptr; // required with a store
        chatui::AttachmentViewerModel::PlayerFactory players;
        chatui::RecentsStripModel::Dependencies recents;
        chatui::ThumbnailCache *thumbnails = nullptr; // the app's; outlives the screen
    };

    ChatSurface(Dependencies dependencies, UserID viewer, QObject *parent = nullptr);
    ~ChatSurface() override;

    bool hasStore() const { return m_store != nullptr; }
    ChatStore *store() const { return m_store; }
    int unread() const { return m_store ? m_store->timeline().attention().unread() : 0; }
    chatui::ChatPanelModel *panel() const { return m_panel.get(); }
    bool hasToast() const;
    QString toastSender() const;
    QString toastPreview() const;
    QString toastSymbol() const;
    QString toastLabel() const;

    //! Opens or closes the panel. The store hears of it every time, also when nothing changes, so opening an open
    //! panel still clears the unread count. `allowAttach`: whether the viewer may attach photos (a member, not a
    //! guest).
    void setOpen(bool open, bool allowAttach);

    //! The open panel's width along the right edge of a call area `areaWidth` wide, and the room it takes from the
    //! trailing edge with its margin: the self preview tile keeps clear of it.
    Q_INVOKABLE static double panelWidth(double areaWidth);
    Q_INVOKABLE static double trailingRoom(bool open, double areaWidth);
    //! Whether the open panel leaves no room beside it for the self tile even at its smallest (a small window):
    //! the tile is then hidden rather than left peeking out from under the panel.
    Q_INVOKABLE static bool coversSelfTile(bool open, double areaWidth);
    //! Whether the open panel lies over the whole of the top chrome's trailing row when the row starts `rowLeft`
    //! from the call area's leading edge (its ring chips and add-people button, in the top 60 px, which the panel
    //! always reaches below): what moves there does not show.
    Q_INVOKABLE static bool coversTrailingChrome(bool open, double areaWidth, double rowLeft);
    //! The open panel's height in a call area `areaHeight` high: it ends above the bottom chrome (which the self
    //! tile's bottom avoidance measures), so the call's controls stay in reach in every window size.
    Q_INVOKABLE static double panelHeight(double areaHeight, double bottomAvoidance);

Q_SIGNALS:
    void panelChanged();
    void toastChanged();
    void unreadChanged();

private:
    Dependencies m_deps;
    UserID m_viewer;
    QPointer<ChatStore> m_store;
    std::unique_ptr<chatui::ChatPanelModel> m_panel;
};

} // namespace hv::partysession
