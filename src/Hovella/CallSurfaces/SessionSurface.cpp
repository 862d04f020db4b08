/*
 * Keeps the call screens of the windows in step with the signed-in user's graph and its current
 * party. `CallSurfaces` holds what the windows share, such as the party's games and the chat
 * photos, moves the call between the main and mini windows, and emits `callChanged` when a screen
 * may have to change. On that signal `SessionSurface` compares the present state with what it was
 * built for, then keeps, drops or rebuilds its session model and ports. `CallStreamSurface`
 * watches one remote tile and reports its first picture through the session surface, which passes
 * the timing on under the current party.
 */
#include "Hovella/CallSurfaces/SessionSurface.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Features/Call/CallEngine.h"
#include "Features/Call/CallMediaCoordinator.h"
#include "Features/ChatUI/BearerChatVideo.h"
#include "Features/Parties/PartiesStore.h"
#include "Hovella/CallScenes/CallPresentationCoordinator.h"
#include "Hovella/CallScenes/CallSceneCoordinator.h"
#include "Hovella/CallSurfaces/SessionSurfacePorts.h"
#include "Hovella/Common/Logging.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/GraphCallSession.h"
#include "Hovella/Composition/SessionGames.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Hovella/Windows/PresentedFrame.h"
#include "Hovella/Windows/WindowRouter.h"
#include "Networking/Signaling/SignalingFeatures.h"
#include "Performance/CallQoSCenter.h"
#include "Photos/PhotosConsentAuthorizer.h"
#include "Session/SessionController.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

PartiesStore *partiesOf(SignedInGraph *stack)
{
    return stack ? stack->partiesStore() : nullptr;
}

CallPresentationCoordinator *presentationOf(SignedInGraph *stack)
{
    return stack && stack->callScenes() ? stack->callScenes()->presentation() : nullptr;
}

} // namespace

// ---- the windows' shared part ----

CallSurfaces::CallSurfaces(AppServices *services,
                           WindowRouter *router,
                           MediaLeaseHosts *leaseHosts,
                           std::shared_ptr<Clock> clock,
                           QUrl inviteLinkBase,
                           QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_router(router)
    , m_leaseHosts(leaseHosts)
    , m_clock(std::move(clock))
    , m_inviteLinkBase(std::move(inviteLinkBase))
{
    connect(services, &AppServices::homeChanged, this, &CallSurfaces::follow);
    // A change of user alone does not go through `follow`, but the screens compare the user with
    // the graph's viewer and so must look again.
    connect(services->session(), &SessionController::stateChanged, this, &CallSurfaces::callChanged);
    // A graph that is already there sends no `homeChanged`, so it is taken up here.
    follow();
}

CallSurfaces::~CallSurfaces() = default;

// Built at the first request and then shared, so the windows' chats use one thumbnail cache and
// one consent question.
chatui::RecentsStripModel::Dependencies CallSurfaces::chatPhotos()
{
    if (!m_chatPhotos.library) {
        auto library = std::make_shared<const FolderPhotoLibrary>(FolderPhotoLibrary::defaultRoots());
        m_chatPhotos.library = std::make_shared<const LibraryPhotos>(library, std::make_shared<PhotoThumbnailCache>());
        // "Recents" asks in the chat itself, Allow or Don't Allow; the General settings change the answer later.
        m_chatPhotos.consent = std::make_shared<chatui::PhotosConsentQuestion>();
        m_chatPhotos.access =
            std::make_shared<PhotosConsentAuthorizer>(UserDefaults::standard(),
                                                      library,
                                                      [question = std::weak_ptr(m_chatPhotos.consent)] {
                                                          // The authorizer holds the question weakly, so its
                                                          // callback does not prolong the question's life.
                                                          return chatui::askPhotosConsent(question);
                                                      });
    }
    return m_chatPhotos;
}

AppServices *CallSurfaces::services() const
{
    return m_services;
}

bool CallSurfaces::isMiniCallActive() const
{
    auto *presentation = presentationOf(m_stack);
    return presentation && presentation->isMiniCallActive();
}

partysession::MediaLeaseHost *CallSurfaces::leaseHost(CallMediaCoordinator *media)
{
    return m_leaseHosts->hostFor(media);
}

// Keeps one set of games, for one viewer and party. Asking with another pair replaces it, while
// screens that still hold the old set keep it alive until they let go.
std::shared_ptr<partysession::PartyGames> CallSurfaces::partyGames(const UserID &viewer, const PartyID &party)
{
    if (!m_partyGames || m_partyGames->party() != party || m_partyGames->viewer() != viewer) {
        m_partyGames = std::make_shared<partysession::PartyGames>(
            party,
            viewer,
            m_services ? sessionGameMakers(*m_services, viewer, m_clock) : std::vector<GameStoreMaker>());
    }
    return m_partyGames;
}

// Moves the subscriptions to the present graph when it has changed, then brings the mini call
// state up to date. `callChanged` goes out even for the same graph; a screen that already fits
// ignores it.
void CallSurfaces::follow()
{
    SignedInGraph *stack = m_services ? m_services->home() : nullptr;
    if (stack != m_stack) {
        // Another user's graph, or none: the games of the last one's party go with it.
        m_partyGames.reset();
        // Without this the last graph's store and coordinator, if still alive, would go on driving
        // the windows.
        for (const auto &connection : std::as_const(m_stackConnections)) {
            disconnect(connection);
        }
        m_stackConnections.clear();
        // Set before connecting, because the handlers below read `m_stack` when they run instead
        // of capturing the graph.
        m_stack = stack;
        if (auto *store = partiesOf(stack)) {
            m_stackConnections.append(connect(store, &PartiesStore::currentChanged, this, [this] {
                // The hang is gone: the call returns to the main window and the mini call window closes.
                auto *parties = partiesOf(m_stack);
                const bool hasParty = parties && parties->hasCurrentParty();
                // The games belong to the party they were made for; a screen of the next party makes its own.
                if (m_partyGames && (!hasParty || parties->current()->id != m_partyGames->party())) {
                    m_partyGames.reset();
                }
                // Only the step from a party to none resets the presentation; moving straight from
                // one party to another leaves the call on the window it is on.
                if (m_hadParty && !hasParty) {
                    if (auto *presentation = presentationOf(m_stack); presentation && m_router) {
                        // Read before the reset, after which the answer may differ.
                        const bool wasMini = presentation->isMiniCallActive();
                        presentation->reset(m_router);
                        if (wasMini) {
                            Q_EMIT closeMiniWindow();
                        }
                    }
                }
                m_hadParty = hasParty;
                Q_EMIT callChanged();
            }));
        }
        if (auto *presentation = presentationOf(stack)) {
            m_stackConnections.append(
                connect(presentation, &CallPresentationCoordinator::activeSurfaceChanged, this, [this] {
                    const bool mini = isMiniCallActive();
                    if (mini != m_miniActive) {
                        m_miniActive = mini;
                        // The mini window is told to close whenever the call leaves it, whichever
                        // path moved the call.
                        if (!mini) {
                            Q_EMIT closeMiniWindow();
                        }
                        Q_EMIT miniCallActiveChanged();
                    }
                    // Sent even when the mini state is the same, so the screens check again at
                    // each change of the active surface.
                    Q_EMIT callChanged();
                }));
        }
    }
    auto *parties = partiesOf(m_stack);
    // Starts the new graph from its own state, so a party held by the last graph is not taken for
    // one that just ended here.
    m_hadParty = parties && parties->hasCurrentParty();
    const bool mini = isMiniCallActive();
    hv::setNotifying(m_miniActive, mini, this, &CallSurfaces::miniCallActiveChanged);
    Q_EMIT callChanged();
}

void CallSurfaces::popOut()
{
    // `move` is this class's own coroutine, not `std::move`. It is started and left to run;
    // nothing waits for the result.
    detach(move(QPointer(this), true));
}

void CallSurfaces::popBack()
{
    detach(move(QPointer(this), false));
}

void CallSurfaces::miniWindowGone()
{
    auto *parties = partiesOf(m_stack);
    // If the call has already left the mini window, or the hang is over, the window's closing
    // needs no move. Otherwise the call would be left on a window that is gone.
    if (parties && parties->hasCurrentParty() && isMiniCallActive()) {
        detach(move(QPointer(this), false));
    }
}

// Works through `self` because the object may be destroyed while the move is awaited. The
// presentation and router are fetched before the wait, and `self` is tested again after it.
QCoro::Task<void> CallSurfaces::move(QPointer<CallSurfaces> self, bool toMini)
{
    QPointer<CallPresentationCoordinator> presentation = self ? presentationOf(self->m_stack) : nullptr;
    QPointer<WindowRouter> router = self ? self->m_router : nullptr;
    if (!presentation || !router) {
        co_return;
    }
    auto moving = presentation->move(toMini ? WindowDestination::MiniCall : WindowDestination::Main,
                                     router,
                                     std::chrono::duration_cast<Clock::Duration>(kMoveTimeout));
    const bool moved = co_await moving;
    qCInfo(lcApp, "call moved to=%s routed=%s", toMini ? "miniCall" : "main", moved ? "true" : "false");
    // Only a successful return closes the mini window; after a failed one the call may still be
    // there.
    if (self && moved && !toMini) {
        Q_EMIT self->closeMiniWindow();
    }
}

// ---- one window's screen ----

SessionSurface::SessionSurface(QObject *parent)
    : QObject(parent)
{ }

SessionSurface::~SessionSurface()
{
    drop();
}

EngineCallPort *SessionSurface::callPort() const
{
    return m_callPort;
}

void SessionSurface::setCalls(CallSurfaces *calls)
{
    if (m_calls == calls) {
        return;
    }
    if (m_calls) {
        // Otherwise the former `CallSurfaces` would still trigger `follow` here.
        disconnect(m_calls, nullptr, this, nullptr);
    }
    m_calls = calls;
    if (m_calls) {
        connect(m_calls, &CallSurfaces::callChanged, this, &SessionSurface::follow);
    }
    Q_EMIT callsChanged();
    // With no `CallSurfaces` there are no services either, so this drops the screen.
    follow();
}

void SessionSurface::setSurfaceID(const QString &surfaceID)
{
    if (!hv::setNotifying(m_surfaceID, surfaceID, this, &SessionSurface::surfaceIDChanged)) {
        return;
    }
    // `follow` keeps a screen whose graph and party are unchanged, but the surface ID was handed
    // to the model when it was built. Dropping first forces a model with the new ID.
    drop();
    follow();
}

// QML sets the properties one at a time before this call. `follow` does nothing until then, so no
// screen is built from a half-set surface.
void SessionSurface::componentComplete()
{
    m_complete = true;
    follow();
}

// The one place that decides between keeping, dropping and building. It can be called at any time
// and as often as wanted, since an unchanged state returns early.
void SessionSurface::follow()
{
    if (!m_complete) {
        return;
    }
    AppServices *services = m_calls ? m_calls->services() : nullptr;
    SignedInGraph *stack = services ? services->home() : nullptr;
    const auto *user = services && services->session() && services->session()->currentUser()
                           ? &*services->session()->currentUser()
                           : nullptr;
    PartiesStore *parties = partiesOf(stack);
    std::optional<PartyDTO> party = parties ? parties->current() : std::nullopt;
    // Only the mini surface depends on where the call is: with the call on the main window the
    // mini surface drops its screen, while any other surface keeps one for as long as there is a
    // party.
    const bool onThisWindow =
        m_surfaceID != CallSurfaceID::macMini().rawValue || (m_calls && m_calls->isMiniCallActive());
    // While users change, the graph may still belong to another viewer than the session's user; no
    // screen is built from such a mix.
    if (!stack || !user || !party || !onThisWindow || stack->viewerID() != user->id) {
        drop();
        return;
    }
    if (m_session && m_stack == stack && m_party == party->id) {
        return;
    }
    drop();
    build(stack, user->id, party->id);
}

void SessionSurface::build(SignedInGraph *stack, const UserID &viewer, const PartyID &party)
{
    auto *scenes = stack->callScenes();
    CallSessionController *callSession = stack->callSessionController();
    // The graph and party are stored before the first `markCallStep`, which does nothing without
    // them.
    m_stack = stack;
    m_party = party;
    markCallStep("callScreenStarted");
    m_callPort = new EngineCallPort(party, scenes, callSession, this);
    m_partiesPort = new StoreSessionPartiesPort(partiesOf(stack), this);
    m_contactsPort = new EngineSessionContactsPort(stack->contacts(), this);

    partysession::PartySessionModel::Dependencies deps;
    deps.parties = m_partiesPort;
    deps.call = m_callPort;
    deps.contacts = m_contactsPort;
    deps.mediaHost = m_calls->leaseHost(scenes->media());
    deps.hostSurface = m_surfaceID;
    deps.viewer = viewer;
    deps.clock = m_calls->clock();
    deps.inviteLinkBase = m_calls->inviteLinkBase();
    // The party's games are the windows' shared ones: a game running when this screen is built shows at once.
    deps.games = [calls = QPointer<CallSurfaces>(m_calls), viewer](const PartyID &gameParty) {
        // The model may ask for games later, when the shared part is already gone; it then gets
        // null.
        return calls ? calls->partyGames(viewer, gameParty) : nullptr;
    };
    deps.music = m_calls->music();
    deps.musicSignaling = m_calls->services() ? m_calls->services()->signalingFeatures() : nullptr;
    deps.joinedListening = m_calls->services() ? m_calls->services()->joinedListening() : nullptr;
    // The process's one governor: on a hot machine the call's controls drop their glass.
    deps.thermal = stack->thermal().get();
    // The party's chat runs in its call state, which outlives this screen and keeps counting unread messages.
    const std::optional<PartyDTO> current = partiesOf(stack) ? partiesOf(stack)->current() : std::nullopt;
    // The viewer is a guest when the current party's member list lacks them; without a current
    // party the answer is false.
    const bool guest = current && std::ranges::none_of(current->members, [&viewer](const auto &member) {
                           return member.userID == viewer;
                       });
    if (PartyCallState *state = stack->callState(party, guest)) {
        // Started before its chat is asked for. If there is no chat, the store in the dependencies
        // stays unset.
        state->start();
        if (ChatRunning *chat = state->chat()) {
            deps.chat.store = chat->store();
        }
    }
    deps.chat.clock = m_calls->clock().get();
    deps.chat.recents = m_calls->chatPhotos();
    deps.chat.thumbnails = m_calls->chatThumbnails();
    deps.chat.players = [] {
        return std::make_unique<chatui::BearerChatVideo>();
    };
    m_session = new partysession::PartySessionModel(std::move(deps), this);
    // Belongs to one model, so a rebuilt screen logs its connection again.
    m_loggedConnected = false;
    // One line when this window's screen first shows the call connected, for whoever watches the log.
    connect(m_session, &partysession::PartySessionModel::statusChanged, this, [this] {
        if (m_session && m_session->status().isMediaConnected && !m_loggedConnected) {
            m_loggedConnected = true;
            qCInfo(lcApp,
                   "call surface %s media connected party=%s",
                   qPrintable(m_surfaceID),
                   qPrintable(m_party ? m_party->description() : QString()));
        }
    });
    qCInfo(lcApp, "call surface %s shows party=%s", qPrintable(m_surfaceID), qPrintable(party.description()));
    // Sent once the model and its ports are all in place, because the handlers read them straight
    // away.
    Q_EMIT sessionChanged();
    // The views made their screen as they heard of it.
    markCallStep("callScreenBuilt");
}

// Filed under the party of the present screen; a picture shown after `drop` is not recorded.
void SessionSurface::firstRemoteVideoShown()
{
    if (m_stack && m_party && m_stack->qos()) {
        m_stack->qos()->markFirstVideoShown(*m_party);
    }
}

void SessionSurface::markCallStep(const char *name)
{
    if (m_stack && m_party && m_stack->qos()) {
        m_stack->qos()->markStep(*m_party, name);
    }
}

// Safe to repeat: with nothing built it returns without a signal. Otherwise the members are
// cleared before `sessionChanged`, so handlers already see no session.
void SessionSurface::drop()
{
    if (!m_session && !m_callPort) {
        return;
    }
    // The views let go of the screen on this turn; its objects go on a later one, model first.
    auto *session = m_session.data();
    m_session.clear();
    m_party.reset();
    m_stack.clear();
    if (session) {
        session->deleteLater();
    }
    // Deferred deletions run in the order they were posted, so the ports outlive the model that
    // uses them.
    for (QObject *port : std::initializer_list<QObject *>{m_callPort, m_partiesPort, m_contactsPort}) {
        if (port) {
            port->deleteLater();
        }
    }
    m_callPort.clear();
    m_partiesPort.clear();
    m_contactsPort.clear();
    Q_EMIT sessionChanged();
}

// ---- streams ----

namespace {

//! Whether the window draws the item where it can be seen: a tile still hidden or transparent shows nothing.
bool drawnOnScreen(const QPointer<CallVideoItem> &video)
{
    // `opacity` is each item's own value, so a transparent ancestor is found only by walking up to
    // the root. A null item skips the loop and fails the test after it.
    for (const QQuickItem *item = video; item; item = item->parentItem()) {
        if (!item->isVisible() || item->opacity() <= 0) {
            return false;
        }
    }
    return video && video->width() > 0 && video->height() > 0;
}

} // namespace

CallStreamSurface::CallStreamSurface(QObject *parent)
    : QObject(parent)
{ }

void CallStreamSurface::setHandle(const VideoStreamHandle &handle)
{
    hv::setNotifying(m_handle, handle, this, &CallStreamSurface::handleChanged);
    watchFirstPicture();
}

void CallStreamSurface::setVideo(CallVideoItem *video)
{
    if (m_video == video) {
        return;
    }
    m_video = video;
    Q_EMIT videoChanged();
    watchFirstPicture();
}

void CallStreamSurface::setSession(SessionSurface *session)
{
    if (m_session == session) {
        return;
    }
    m_session = session;
    Q_EMIT sessionChanged();
    watchFirstPicture();
}

// Each setter calls this, so handle, video and session may arrive in any order; the watch starts
// once all three are there. Local streams are left out, and once `m_pictureTimed` is set this
// surface times no further picture.
void CallStreamSurface::watchFirstPicture()
{
    // Drops the watch of an earlier call, which may be on another item, so that one picture is not
    // handled twice.
    disconnect(m_firstPicture);
    if (m_pictureTimed || !m_video || !m_session || m_handle.isNull() || m_handle.isLocal()) {
        return;
    }
    m_session->markCallStep("remoteTileBound");
    // An item not yet in a window gets no watcher on this pass; `m_tileDrawn` keeps later passes
    // from adding a second one.
    if (!m_tileDrawn && m_video->window()) {
        // The first frame that lays the tile, with or without its picture.
        m_tileDrawn = new PresentedFrame(
            m_video->window(),
            [video = m_video] {
                return drawnOnScreen(video);
            },
            {},
            [session = m_session] {
                if (session) {
                    session->markCallStep("remoteTileDrawn");
                }
            },
            this);
    }
    // Runs from the signal or from the direct call below. With no picture or no window it leaves
    // without setting the flag, so a later signal or setter can try again.
    const auto timeFirstPicture = [this, video = m_video.data()] {
        if (m_pictureTimed || !video->hasPicture() || !video->window()) {
            return;
        }
        disconnect(m_firstPicture);
        // Set before the frame is presented, so the surface waits for one frame only. The
        // picture's arrival is marked now, its showing when the watcher below reports.
        m_pictureTimed = true;
        if (m_session) {
            m_session->markCallStep("remotePictureReady");
        }
        new PresentedFrame(
            video->window(),
            [video = QPointer(video)] {
                return drawnOnScreen(video);
            },
            {},
            [session = m_session] {
                if (session) {
                    session->firstRemoteVideoShown();
                }
            },
            this);
    };
    // The item asks for the redraw that takes its first frame as it says it has a picture.
    m_firstPicture = connect(m_video, &CallVideoItem::hasPictureChanged, this, timeFirstPicture);
    // An item that already has its picture may not signal again, so the present state is checked
    // once after connecting.
    timeFirstPicture();
}

} // namespace hv

#include "moc_SessionSurface.cpp"
