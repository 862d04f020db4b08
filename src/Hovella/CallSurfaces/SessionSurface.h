#pragma once

#include "Async/Clock.h"
#include "CoreModels/Identifier.h"
#include "Features/ChatUI/ChatThumbnails.h"
#include "Features/ChatUI/RecentsStripModel.h"
#include "Features/PartySession/PartySessionModel.h"
#include "Hovella/CallSurfaces/CallVideoItem.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QUrl>

#include <memory>
#include <vector>

namespace hv {

class AppServices;
class MusicService;
class CallMediaCoordinator;
class CoordinatorMediaLeaseHost;
class EngineCallPort;
class EngineSessionContactsPort;
class SignedInGraph;
class MediaLeaseHosts;
class PresentedFrame;
class StoreSessionPartiesPort;
class WindowRouter;

//! What the app's call surfaces share: the composition root, the window router and the moves of the call
//! between the main window and the mini call window. Made once by the application. Main thread only.
class CallSurfaces : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool miniCallActive READ isMiniCallActive NOTIFY miniCallActiveChanged)

public:
    static constexpr auto kMoveTimeout = std::chrono::seconds(3);

    //! `services` and `router` must outlive this object; `leaseHosts` must outlive every screen's lease, which
    //! may be released after this object is gone.
    CallSurfaces(AppServices *services,
                 WindowRouter *router,
                 MediaLeaseHosts *leaseHosts,
                 std::shared_ptr<Clock> clock,
                 QUrl inviteLinkBase,
                 QObject *parent = nullptr);
    ~CallSurfaces() override;

    AppServices *services() const;
    const std::shared_ptr<Clock> &clock() const { return m_clock; }
    const QUrl &inviteLinkBase() const { return m_inviteLinkBase; }
    //! The process's music facade, which the screens' shared music drives; none leaves them without it.
    void setMusic(MusicService *music) { m_music = music; }
    MusicService *music() const { return m_music; }
    bool isMiniCallActive() const;
    //! The lease host over `media`, from the application's lease hosts.
    partysession::MediaLeaseHost *leaseHost(CallMediaCoordinator *media);
    //! The photo library and its permission for the chat's recents strip, made on first use.
    chatui::RecentsStripModel::Dependencies chatPhotos();
    //! The decoded chat thumbnails every call screen's chat shares, within their budget.
    chatui::ThumbnailCache *chatThumbnails() const { return m_chatThumbnails.get(); }
    //! The game stores of `viewer`'s current `party`, which both windows' screens share, made on first use and kept
    //! while the party stays current.
    std::shared_ptr<partysession::PartyGames> partyGames(const UserID &viewer, const PartyID &party);

    //! Moves the call into the mini call window ("Open Mini Call").
    Q_INVOKABLE void popOut();
    //! Moves the call back to the main window; the mini call window closes once that is routed.
    Q_INVOKABLE void popBack();
    //! The mini call window went away some other way while it carried the call: the call goes back to main.
    Q_INVOKABLE void miniWindowGone();

Q_SIGNALS:
    void miniCallActiveChanged();
    //! The mini call window should close: the call went back to main, or the hang ended.
    void closeMiniWindow();
    //! The graph, the user or the current party changed.
    void callChanged();

private:
    void follow();
    static QCoro::Task<void> move(QPointer<CallSurfaces> self, bool toMini);

    QPointer<AppServices> m_services;
    QPointer<WindowRouter> m_router;
    MediaLeaseHosts *m_leaseHosts;
    std::shared_ptr<Clock> m_clock;
    QUrl m_inviteLinkBase;
    MusicService *m_music = nullptr;
    QPointer<SignedInGraph> m_stack;
    QList<QMetaObject::Connection> m_stackConnections;
    bool m_hadParty = false;
    bool m_miniActive = false;
    chatui::RecentsStripModel::Dependencies m_chatPhotos;
    // The pictures the process keeps for the chat and the photo library: made here once, handed to each screen.
    std::unique_ptr<chatui::ThumbnailCache> m_chatThumbnails = std::make_unique<chatui::ThumbnailCache>();
    std::shared_ptr<partysession::PartyGames> m_partyGames; // the current party's, once a screen asked
};

//! One window's in-call screen: while the window shows the call it holds the screen's model over the live
//! engine, the parties store and the contacts (and so the window's media lease); without a current party it
//! holds none. Made by the window's QML, so that the screen lives exactly as long as the window shows it.
class SessionSurface : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(hv::CallSurfaces *calls READ calls WRITE setCalls NOTIFY callsChanged)
    //! "mac.main" or "mac.mini"; the mini call window's screen also waits for the call to be moved there.
    Q_PROPERTY(QString surfaceID READ surfaceID WRITE setSurfaceID NOTIFY surfaceIDChanged)
    Q_PROPERTY(hv::partysession::PartySessionModel *session READ session NOTIFY sessionChanged)
    Q_PROPERTY(bool showsCall READ showsCall NOTIFY sessionChanged)

public:
    explicit SessionSurface(QObject *parent = nullptr);
    ~SessionSurface() override;

    CallSurfaces *calls() const { return m_calls; }
    void setCalls(CallSurfaces *calls);
    QString surfaceID() const { return m_surfaceID; }
    void setSurfaceID(const QString &surfaceID);
    partysession::PartySessionModel *session() const { return m_session; }
    bool showsCall() const { return m_session != nullptr; }
    //! The call port of the screen while there is one.
    EngineCallPort *callPort() const;
    //! A tile of this screen presented its first frame with the other's picture: the call's wait ends there.
    void firstRemoteVideoShown();
    //! A step on the way to that first frame (`name` a string literal), for the call's trace.
    void markCallStep(const char *name);

    void classBegin() override { }
    void componentComplete() override;

Q_SIGNALS:
    void callsChanged();
    void surfaceIDChanged();
    void sessionChanged();

private:
    void follow();
    void build(SignedInGraph *stack, const UserID &viewer, const PartyID &party);
    void drop();

    QPointer<CallSurfaces> m_calls;
    QString m_surfaceID = QStringLiteral("mac.main");
    bool m_complete = false;
    std::optional<PartyID> m_party;
    QPointer<SignedInGraph> m_stack;
    // The model uses the ports and the lease host until it is gone, so it is deleted first.
    QPointer<partysession::PartySessionModel> m_session;
    QPointer<EngineCallPort> m_callPort;
    QPointer<StoreSessionPartiesPort> m_partiesPort;
    QPointer<EngineSessionContactsPort> m_contactsPort;
    bool m_loggedConnected = false;
};

//! Times one call stream's first picture for its screen: `handle` is a stream from the in-call screen (none: null,
//! or undefined from QML), `video` the item drawing it, `session` the screen it belongs to.
class CallStreamSurface : public QObject
{
    Q_OBJECT
    Q_PROPERTY(hv::VideoStreamHandle handle READ handle WRITE setHandle RESET resetHandle NOTIFY handleChanged)
    Q_PROPERTY(hv::CallVideoItem *video READ video WRITE setVideo NOTIFY videoChanged)
    //! The screen whose call the stream belongs to: told when the other's first picture is on screen.
    Q_PROPERTY(hv::SessionSurface *session READ session WRITE setSession NOTIFY sessionChanged)

public:
    explicit CallStreamSurface(QObject *parent = nullptr);

    VideoStreamHandle handle() const { return m_handle; }
    void setHandle(const VideoStreamHandle &handle);
    void resetHandle() { setHandle({}); }
    CallVideoItem *video() const { return m_video; }
    void setVideo(CallVideoItem *video);
    SessionSurface *session() const { return m_session; }
    void setSession(SessionSurface *session);

Q_SIGNALS:
    void handleChanged();
    void videoChanged();
    void sessionChanged();

private:
    //! Once another member's stream reaches the item, tells the screen when its first picture is on screen.
    void watchFirstPicture();

    VideoStreamHandle m_handle;
    QPointer<CallVideoItem> m_video;
    QPointer<SessionSurface> m_session;
    QMetaObject::Connection m_firstPicture;
    bool m_pictureTimed = false;
    QPointer<PresentedFrame> m_tileDrawn;
};

} // namespace hv
