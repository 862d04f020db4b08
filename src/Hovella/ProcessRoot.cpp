#include "Hovella/ProcessRoot.h"

#include "Async/Detach.h"
#include "Async/OneShot.h"
#include "Async/StoppedWork.h"
#include "Async/SystemClock.h"
#include "Async/ThreadsAtExit.h"
#include "Async/WithTimeout.h"
#include "ContactsKit/ChosenAddressBook.h"
#include "ContactsKit/ContactsSourceAuthorizer.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "CoreModels/AppConfig.h"
#include "CoreModels/AppInfo.h"
#include "CoreModels/SettingsFormat.h"
#include "DesignSystem/DesktopLauncher.h"
#include "DesignSystem/PlatformActions.h"
#include "DesignSystem/Theme.h"
#include "Features/Call/CallTransportFactory.h"
#include "Features/Onboarding/AppVersionGateModel.h"
#include "Features/Onboarding/ContactsSourcePrompt.h"
#include "Features/Onboarding/FullAppInviteModel.h"
#include "Features/Onboarding/InviteLink.h"
#include "Features/Onboarding/PermissionGates.h"
#include "Features/Onboarding/RootRouter.h"
#include "Features/Onboarding/UserDefaultsAppVersionPolicyCache.h"
#include "Features/PartyList/Profile/ProfilePhotoStore.h"
#include "Features/Settings/LaunchAtLogin.h"
#include "Generated/AppVersionPolicy.h"
#include "Hovella/AppCommands.h"
#include "Hovella/CallSurfaces/ActiveCallEngine.h"
#include "Hovella/CallSurfaces/CallWindowClosing.h"
#include "Hovella/CallSurfaces/SessionSurface.h"
#include "Hovella/CallSurfaces/SessionSurfacePorts.h"
#include "Hovella/Common/Logging.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/GraphTelemetry.h"
#include "Hovella/Composition/MainWindowHome.h"
#include "Hovella/Composition/RootRouterPorts.h"
#include "Hovella/Composition/SettingsBinding.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Hovella/Desktop/AfterFirstFrame.h"
#include "Hovella/Desktop/DesktopEntry.h"
#include "Hovella/Desktop/LaunchHeap.h"
#include "Hovella/Desktop/QmlImportPreload.h"
#include "Hovella/Desktop/QuitController.h"
#include "Hovella/Desktop/SessionEndGuard.h"
#include "Hovella/Desktop/SignalBridge.h"
#include "Hovella/Desktop/SingleInstance.h"
#include "Hovella/Desktop/TextureAtlas.h"
#include "Hovella/Rings/LinuxRingReporter.h"
#include "Hovella/Rings/RemotePushIntake.h"
#include "Hovella/Tray/MenuBarHost.h"
#include "Hovella/Updater/Updater.h"
#include "Hovella/Windows/FramePacer.h"
#include "Hovella/Windows/OwnedWindow.h"
#include "Hovella/Windows/PresentedFrame.h"
#include "Hovella/Windows/WindowCloseGuard.h"
#include "Hovella/Windows/WindowHost.h"
#include "Hovella/Windows/WindowRouter.h"
#include "Media/BearerVideoPlayer.h"
#include "Media/CameraPreferences.h"
#include "Media/GstCameraBackend.h"
#include "Media/PortalScreenCaptureBackend.h"
#include "Media/ScreenCaptureSource.h"
#include "Media/SystemAudioRoutes.h"
#include "Media/X11ScreenCaptureBackend.h"
#include "Music/DesktopMusic.h"
#include "Networking/Rest/APIClient.h"
#include "Observability/InstallationID.h"
#include "Observability/TelemetryBootstrap.h"
#include "Performance/MainThreadStallWatch.h"
#include "Performance/MetricsForwarder.h"
#include "Performance/Signposts.h"
#include "Performance/ThermalGovernor.h"
#include "Performance/TraceRecorder.h"
#include "Photos/PhotosConsentAuthorizer.h"
#include "Platform/ApplicationSupport.h"
#include "Platform/DesktopIdleInhibitor.h"
#include "Platform/DesktopNotifications.h"
#include "Platform/DesktopSettingsPanes.h"
#include "Platform/LinuxAutostart.h"
#include "Platform/NotificationCenter.h"
#include "Platform/OwnerOnlyFile.h"
#include "Platform/SecretServiceCredentialStore.h"
#include "Platform/UserDefaults.h"
#include "Session/KeychainPendingFriendInviteVault.h"
#include "Session/SystemCallReporting.h"
#include "Transport/CallMediaWarmUp.h"
#include "Transport/HeapArenas.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

QByteArray launchActivationToken()
{
    auto token = qgetenv("XDG_ACTIVATION_TOKEN");
    return token.isEmpty() ? qgetenv("DESKTOP_STARTUP_ID") : token;
}

//! Brings the main window up for a link, then hands the link on once the window is up or given up.
QCoro::Task<void> openIncomingLink(QPointer<hv::WindowRouter> router,
                                   QPointer<hv::onboarding::FullAppInviteModel> invite,
                                   QUrl link,
                                   QString linkText)
{
    if (!router) {
        co_return;
    }
    const auto id = router->requestMain();
    auto routing = router->waitUntilRouted(id);
    co_await std::move(routing);
    // The invite token is a credential: only the kind of link is logged.
    qCInfo(lcApp) << "received a link:" << link.scheme() << link.host();
    if (invite) {
        // A link opened while signed out waits in the model; the root view shows it once the account is ready.
        auto opening = invite->openLink(linkText);
        co_await std::move(opening);
    }
}

//! A later launch that the running instance did not answer says so, in the terminal it may have been started
//! from and on the desktop, for a launch from a browser's link has no terminal.
void tellRunningInstanceIsBusy(bool hadLink)
{
    const QString summary = QCoreApplication::translate("main", "Hovella is not responding");
    const QString body =
        hadLink
            ? QCoreApplication::translate("main",
                                          "Hovella is already open but did not respond, so the link was not opened. "
                                          "Try the link again once Hovella responds.")
            : QCoreApplication::translate("main",
                                          "Hovella is already open but did not respond. "
                                          "Try again once it responds.");
    std::fprintf(stderr, "%s\n", qPrintable(body));
    hv::DesktopNotifications notifications(QDBusConnection::sessionBus(), std::chrono::seconds(2));
    hv::DesktopNotifications::Notification notification;
    notification.appName = u"Hovella"_s;
    notification.appIcon = u"dev.hovella.app"_s;
    notification.summary = summary;
    notification.body = body;
    QCoro::waitFor(notifications.notify(std::move(notification)));
}

//! Says on the terminal, for whoever launched the app from one, what became of a launch the running instance took.
void tellHandedOver(const hv::LaunchArguments &launch)
{
    if (launch.autostart) {
        return; // a login launch has no one to tell
    }
    const QString said =
        launch.link ? QCoreApplication::translate("main", "Hovella is already open; the link was opened there.")
                    : QCoreApplication::translate("main", "Hovella is already open; its window was brought forward.");
    std::fprintf(stderr, "%s\n", qPrintable(said));
}

QCoro::Task<bool> needsAlertAuthorization(std::shared_ptr<hv::NotificationCenter> center)
{
    auto reading = center->authorizationStatus();
    const auto status = co_await std::move(reading);
    co_return status == hv::NotificationAuthorizationStatus::NotDetermined;
}

QCoro::Task<void> leaveCurrentParty(QPointer<hv::AppServices> services, std::stop_token token = {})
{
    auto *home = services ? services->home() : nullptr;
    if (!home || !home->store()) {
        co_return;
    }
    // Through the store, so that the hang ends in the app as it does on the server.
    auto leaving = home->store()->leaveCurrentParty(std::move(token));
    co_await std::move(leaving);
}

//! Completes once `call` runs no engine; a stop of `token` ends it with CancelledError.
QCoro::Task<void> callMediaEnded(QPointer<hv::ActiveCallEngine> call, std::stop_token token)
{
    const auto ended = std::make_shared<hv::OneShot<bool>>();
    const auto endedNow = [call, ended] {
        if (!call || !call->engine()) {
            ended->resolve(true);
        }
    };
    QObject watch;
    if (call) {
        QObject::connect(call.get(), &hv::ActiveCallEngine::changed, &watch, endedNow);
        QObject::connect(call.get(), &QObject::destroyed, &watch, endedNow);
    }
    endedNow();
    auto waiting = ended->wait(std::move(token));
    co_await waiting;
}

//! Leaves the hang as quitting does: the call's media must also have ended here before the app goes, or its
//! pipeline and camera would still be running while the process tears itself down. Every wait keeps to `token`,
//! which the quit stops at its deadline: the leave then ends before the event loop does, not suspended for good.
QCoro::Task<void> leaveBeforeQuitting(QPointer<hv::AppServices> services,
                                      QPointer<hv::ActiveCallEngine> call,
                                      std::shared_ptr<hv::Clock> clock,
                                      std::stop_token token)
{
    auto leaving = leaveCurrentParty(services, token);
    co_await std::move(leaving);
    constexpr auto kMediaEndWait = std::chrono::seconds(3);
    try {
        auto ending = hv::withTimeout(
            [call](std::stop_token child) {
                return callMediaEnded(call, std::move(child));
            },
            kMediaEndWait,
            *clock,
            std::move(token));
        co_await std::move(ending);
    } catch (const hv::TimeoutError &) {
        qCWarning(lcApp, "quitting while the call's media is still ending");
    }
}

//! Brings the main window forward; true once it is on screen within `timeout`.
QCoro::Task<bool> routeMainWindow(QPointer<hv::WindowRouter> router, std::chrono::milliseconds timeout)
{
    if (!router) {
        co_return false;
    }
    const QUuid id = router->requestMain();
    auto routing = router->waitUntilRouted(id, timeout);
    co_return co_await std::move(routing);
}

//! One of the app's own windows, compiled and made on first use: a launch compiles none of them. Null, with the
//! reason logged, when its QML does not load. Its graphics go each time it is hidden (releaseGraphicsWhileHidden).
hv::OwnedWindow makeAppWindow(QQmlEngine &engine, QLatin1StringView file, const QVariantMap &properties)
{
    QQmlComponent component(&engine, QUrl(u"qrc:/Hv/AppViews/"_s + file));
    hv::OwnedWindow window(component.isError() ? nullptr : component.createWithInitialProperties(properties));
    if (!window) {
        qCCritical(lcApp).noquote() << component.errorString();
    }
    hv::releaseGraphicsWhileHidden(window.get());
    return window;
}

//! Runs `react` each time the app comes to the front, for as long as `receiver` lives.
template <typename React> void onBecomingActive(QGuiApplication &app, QObject *receiver, React react)
{
    QObject::connect(&app,
                     &QGuiApplication::applicationStateChanged,
                     receiver,
                     [react = std::move(react)](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) {
                             react();
                         }
                     });
}

//! Links from a browser reach the app through its desktop entry (a package's, else the user's, refreshed when
//! missing or stale); the entry names the icon by its theme name, which the same folders carry. The entry is in
//! place before the window, so the desktop ties the window to it; the icon's pixel sizes and the desktop's cache
//! of entries follow after the first frame.
void keepDesktopEntryCurrent(hv::AfterFirstFrame &afterFirstFrame)
{
    if (qEnvironmentVariableIsSet("HOVELLA_NO_DESKTOP_ENTRY")) {
        return;
    }
    QFile icon(u":/Hv/App/icons/dev.hovella.app.svg"_s);
    QByteArray svgIcon = icon.open(QIODevice::ReadOnly) ? icon.readAll() : QByteArray();
    const auto dirs = hv::DesktopEntry::DataDirs::current();
    const bool changed = hv::DesktopEntry::refreshForLaunch(dirs, QCoreApplication::applicationFilePath(), svgIcon);
    afterFirstFrame.then([dirs, svgIcon = std::move(svgIcon), changed] {
        hv::DesktopEntry::refreshIconSizes(dirs, svgIcon);
        const auto updater = changed ? QStandardPaths::findExecutable(u"update-desktop-database"_s) : QString();
        if (!updater.isEmpty()) {
            QProcess::startDetached(updater, {QFileInfo(hv::DesktopEntry::userPath()).absolutePath()});
        }
    });
}

//! The one telemetry state of this run, with the installation id kept in the defaults; bootstrapped first, so that
//! every request and span carries the real version and build from the start. A first launch makes the id now and
//! writes it after the first frame: the window does not wait for the disk.
std::shared_ptr<hv::ObservabilityState> startObservability(QGuiApplication &app, hv::AfterFirstFrame &afterFirstFrame)
{
    const QString key = QString::fromLatin1(hv::kObservabilityInstallationIDKey);
    const std::optional<QUuid> stored =
        hv::readInstallationID(QSettings(hv::standardDefaultsPath(), hv::SettingsFormat::format()), key);
    const QUuid id = stored.value_or(QUuid::createUuid());
    if (!stored) {
        afterFirstFrame.then([key, id] {
            QSettings defaults(hv::standardDefaultsPath(), hv::SettingsFormat::format());
            hv::storeInstallationID(defaults, key, id, hv::UuidTextCase::Lower);
        });
    }
    auto observability = std::make_shared<hv::ObservabilityState>(id);
    hv::Observability::bootstrap(observability, hv::bundledAppInfo(), hv::AppConfig::processEnvironment());
    // A short deadline: quitting must not wait on an unreachable tracing service.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        hv::Observability::shutdownTelemetry(std::chrono::seconds(2));
    });
    return observability;
}

//! Each signed-in graph reads the address book chosen at the contacts gate. The graph is built as soon as the
//! account is ready, often before the choice is made, so the one book follows the gate's later choices; its folder
//! is watched, and a change re-syncs the contacts of the graph that observes it.
void readChosenAddressBook(hv::AppServices::Environment &environment,
                           hv::ChosenAddressBook &addressBook,
                           hv::onboarding::ContactsGateModel &contactsGate,
                           const std::shared_ptr<hv::SystemClock> &clock)
{
    QObject::connect(&contactsGate, &hv::onboarding::ContactsGateModel::statusChanged, &addressBook, [&addressBook] {
        addressBook.setSource(hv::ContactsSource::load(hv::UserDefaults::standard()));
    });
    environment.home.contacts = [clock, &addressBook](std::shared_ptr<hv::APIClient> api, hv::BearerProvider bearer) {
        return std::make_shared<hv::ContactsSyncEngine>(std::move(api),
                                                        addressBook.book(),
                                                        std::move(bearer),
                                                        *clock,
                                                        &addressBook);
    };
}

//! Rings reach the desktop as notifications with Join and Decline; Join there goes through the main window and the
//! contacts gate, as the tray panel's Join does. While a ring waits, the app's windows ask for attention.
std::shared_ptr<hv::LinuxRingReporter> makeRingReporter(QGuiApplication &app,
                                                        hv::DesktopNotifications &ringNotifications,
                                                        hv::WindowRouter &windowRouter,
                                                        hv::onboarding::ContactsGateModel &contactsGate,
                                                        hv::PermissionReadinessCoordinator &permissions,
                                                        std::shared_ptr<hv::SystemClock> clock)
{
    hv::LinuxRingReporter::Dependencies ringDeps;
    ringDeps.notifications = &ringNotifications;
    ringDeps.clock = std::move(clock);
    ringDeps.showMainWindow = [&windowRouter] {
        windowRouter.requestMain();
    };
    ringDeps.routeMainWindow = [router = QPointer(&windowRouter)](std::chrono::milliseconds timeout) {
        return routeMainWindow(router, timeout);
    };
    ringDeps.permissionReady = [&contactsGate, &permissions] {
        contactsGate.refresh();
        permissions.refresh();
        return permissions.isReady();
    };
    auto ringReporter = std::make_shared<hv::LinuxRingReporter>(std::move(ringDeps));
    QObject::connect(ringReporter.get(),
                     &hv::LinuxRingReporter::needsAttentionChanged,
                     &app,
                     [reporter = ringReporter.get()] {
                         if (!reporter->needsAttention()) {
                             return;
                         }
                         // Until the user turns to the app: the window manager clears the hint on activation.
                         for (QWindow *window : QGuiApplication::topLevelWindows()) {
                             if (window->isVisible()) {
                                 window->alert(0);
                             }
                         }
                     });
    return ringReporter;
}

//! A notice of the app's own on the desktop: what went wrong beside the window, in a sentence.
void notifyDesktop(hv::DesktopNotifications &notifications, const QString &summary, const QString &body)
{
    hv::DesktopNotifications::Notification notice;
    notice.appName = QGuiApplication::applicationDisplayName();
    notice.appIcon = hv::DesktopNotifications::appIcon(QGuiApplication::desktopFileName());
    notice.summary = summary;
    notice.body = body;
    hv::detach(notifications.notify(std::move(notice)));
}

//! The one invite model of the process; a friend invite opened while signed out is kept in the keyring.
hv::onboarding::FullAppInviteModel makeInviteModel(hv::AppServices &services, hv::UserDefaults defaults)
{
    return hv::onboarding::FullAppInviteModel(services.api(),
                                              std::make_shared<hv::KeychainPendingFriendInviteVault>(
                                                  hv::AppServices::scopeKey(hv::AppConfig::fromProcess().apiBaseURL()),
                                                  std::nullopt,
                                                  std::make_shared<hv::SecretServiceCredentialStore>()),
                                              [] {
                                                  return hv::design::PlatformActions::pasteboardString();
                                              },
                                              {.isSet =
                                                   [defaults] {
                                                       return defaults.value(u"invite.clipboard.checked"_s).toBool();
                                                   },
                                               .set =
                                                   [defaults]() mutable {
                                                       defaults.setValue(u"invite.clipboard.checked"_s, true);
                                                       defaults.sync();
                                                   }});
}

//! SIGTERM and the desktop's logout take the quit path without asking; a confirmation shows in the main window,
//! which may be closed while the call is in the mini window.
void wireQuitPath(QGuiApplication &app,
                  hv::QuitController &quit,
                  hv::SignalBridge &termination,
                  hv::WindowRouter &windowRouter)
{
    QObject::connect(&termination, &hv::SignalBridge::terminationRequested, &quit, [&quit](int) {
        quit.requestQuitWithoutAsking();
    });
    // The desktop's logout asks the session's clients to save and go: the same path.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &quit, [&quit](QSessionManager &) {
        quit.requestQuitWithoutAsking();
    });
    QObject::connect(&quit, &hv::QuitController::confirmingChanged, &windowRouter, [&quit, &windowRouter] {
        if (quit.isConfirming()) {
            windowRouter.requestMain();
        }
    });
}

//! What the tray item and its panel do, over the app's objects; the panel's window is made on its first opening.
hv::MenuBarHost::Hooks makeTrayHooks(std::function<QWindow *(hv::MenuBarPanel *)> makePanelWindow,
                                     std::function<void()> openSettings,
                                     hv::AppCommands &commands,
                                     hv::QuitController &quit,
                                     hv::Updater &updater,
                                     hv::onboarding::ContactsGateModel &contactsGate,
                                     hv::ActiveCallEngine &callEngine)
{
    hv::MenuBarHost::Hooks trayHooks;
    trayHooks.makePanelWindow = std::move(makePanelWindow);
    trayHooks.newHang = [&commands] {
        commands.newHang();
    };
    trayHooks.openSettings = std::move(openSettings);
    trayHooks.quit = [&quit] {
        quit.requestQuit();
    };
    if (updater.canCheckForUpdates()) {
        trayHooks.checkForUpdates = [&updater] {
            updater.checkForUpdates();
        };
    }
    trayHooks.toggleMute = [&commands] {
        commands.toggleMute();
    };
    trayHooks.refreshContactsGate = [&contactsGate] {
        contactsGate.refresh();
    };
    trayHooks.engineMuted = [&callEngine] {
        return callEngine.muted();
    };
    return trayHooks;
}

//! A later launch hands its arguments to this instance: a link is opened, any other launch but a login one brings
//! the main window back, which is how a user on Linux returns to the app.
void followLaterLaunches(hv::SingleInstance &instance,
                         hv::WindowHost &host,
                         hv::WindowRouter &windowRouter,
                         hv::onboarding::FullAppInviteModel &invite)
{
    QObject::connect(
        &instance,
        &hv::SingleInstance::messageReceived,
        &host,
        [&host, &windowRouter, &invite](const hv::InstanceMessage &message) {
            host.setActivationToken(message.activationToken);
            const auto later = hv::LaunchArguments::parse(QStringList{QString()} + message.arguments);
            if (later.link) {
                hv::detach(openIncomingLink(QPointer(&windowRouter), QPointer(&invite), *later.link, later.linkText));
            } else if (!later.autostart) {
                windowRouter.requestMain();
            }
        });
}

//! there); the main window's first frame of the screen the user came for (`firstScreenShown`) ends the cold launch
//! and starts what the launch put off.
void guardWindows(QGuiApplication &app,
                  hv::WindowHost &host,
                  hv::AppServices &services,
                  hv::AfterFirstFrame &afterFirstFrame,
                  std::function<bool()> firstScreenShown,
                  std::vector<std::unique_ptr<hv::WindowCloseGuard>> &guards)
{
    QObject::connect(
        &host,
        &hv::WindowHost::windowCreated,
        &app,
        [&services, &afterFirstFrame, firstScreenShown, &guards](hv::WindowDestination destination, QWindow *window) {
            const auto style = destination == hv::WindowDestination::Main ? hv::WindowCloseGuard::Style::Main
                                                                          : hv::WindowCloseGuard::Style::FloatingCall;
            auto guard = std::make_unique<hv::WindowCloseGuard>(style, [&services, destination] {
                return hv::callWindowMayClose(QPointer(&services), destination);
            });
            guard->install(window);
            guards.push_back(std::move(guard));
            auto *quick = qobject_cast<QQuickWindow *>(window);
            if (quick) {
                new hv::FramePacer(quick);
            }
            if (destination != hv::WindowDestination::Main || !quick) {
                return;
            }
            // The first frame, whatever it shows, marks the launch (safe from the render thread).
            QObject::connect(quick,
                             &QQuickWindow::frameSwapped,
                             quick,
                             &hv::Signposts::markColdLaunchFirstFrame,
                             static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
            // Ended as the frame goes out (the interval is safe from any thread); what the launch put
            // off comes up after it, so nothing competes with the screen the user waits for.
            new hv::PresentedFrame(
                quick,
                firstScreenShown,
                &hv::Signposts::endColdLaunch,
                [&afterFirstFrame] {
                    // For launch timings and trace runs, which start the app and let it quit by itself
                    // once the launch's deferred work has run. Not quit(): that asks every window to
                    // close first, and the call windows may refuse.
                    if (qEnvironmentVariableIsSet("HOVELLA_QUIT_AFTER_LAUNCH")) {
                        afterFirstFrame.then([] {
                            QCoreApplication::exit(0);
                        });
                    }
                    afterFirstFrame.firstFrameDrawn();
                },
                window);
        });
}

} // namespace

namespace hv {

LaunchArguments LaunchArguments::parse(const QStringList &arguments)
{
    LaunchArguments launch;
    for (const auto &argument : arguments.mid(1)) {
        if (argument == u"--autostart"_s) {
            launch.autostart = true;
        } else if (onboarding::InviteLink::isLaunchLink(argument)) {
            const QUrl url(argument, QUrl::StrictMode);
            if (url.isValid()) {
                launch.link = url;
                launch.linkText = argument;
            }
        }
    }
    return launch;
}

//! The settings window's model, over the session, the cameras and sound server, shared music, the notification
//! server and the desktop's own settings, with the ports it reads them through.
struct SettingsWindowModel
{
    SettingsWindowModel(hv::AppServices &services,
                        hv::MusicService *music,
                        std::shared_ptr<hv::CameraPreferences> cameraPreferences,
                        hv::LoginItemService *loginItem,
                        hv::WindowRouter &windowRouter,
                        std::shared_ptr<hv::FreedesktopNotificationCenter> notificationCenter)
        : account(services.session())
        , devices({.makeCameras =
                       [] {
                           return std::make_shared<hv::GstCameraBackend>();
                       },
                   .preferences = std::move(cameraPreferences),
                   .audioRoutes = std::make_shared<hv::SystemAudioRoutes>(),
                   .resetCallCameras = hv::resetSignedInCallCameras(&services)})
        , listening(music)
        , model({.account = &account,
                 .devices = &devices,
                 .listening = &listening,
                 .defaults = hv::UserDefaults::standard(),
                 .loginItem = loginItem,
                 .openMainWindow =
                     [&windowRouter] {
                         windowRouter.requestMain();
                     },
                 .notifications = {.status =
                                       [notificationCenter] {
                                           return notificationCenter->authorizationStatus();
                                       },
                                   .request =
                                       [&services] {
                                           return services.requestAlertAuthorization();
                                       }},
                 .desktop = desktopSettings(),
                 .info = hv::bundledAppInfo(),
                 .photos = {.allowed =
                                [] {
                                    return hv::PhotosConsentAuthorizer::storedConsent(hv::UserDefaults::standard())
                                        .value_or(false);
                                },
                            .setAllowed =
                                [](bool allowed) {
                                    hv::PhotosConsentAuthorizer::storeConsent(hv::UserDefaults::standard(), allowed);
                                }}})
    { }

    //! The desktop's own sound, camera and microphone settings, where this session's desktop has them.
    static hv::settings::SettingsDesktop desktopSettings()
    {
        const auto panes = std::make_shared<hv::DesktopSettingsPanes>(hv::DesktopSettingsPanes::forThisSession());
        return {.has =
                    [panes](hv::DesktopSettingsPane pane) {
                        return panes->has(pane);
                    },
                .open =
                    [panes](hv::DesktopSettingsPane pane) {
                        panes->open(pane);
                    }};
    }

    hv::SessionSettingsAccount account;
    hv::SystemSettingsDevices devices;
    hv::MusicSettingsListening listening;
    hv::settings::SettingsModel model;
};

//! The main window and the mini call window, made for the window host from their components. The mini window is
//! compiled when a call first needs it, not before the main window's first frame.
class CallWindowFactory
{
public:
    CallWindowFactory(QQmlEngine &engine, QQmlComponent &mainComponent, QVariantMap everyWindow, QVariantMap mainOnly)
        : m_engine(engine)
        , m_main(mainComponent)
        , m_everyWindow(std::move(everyWindow))
        , m_mainOnly(std::move(mainOnly))
    { }

    //! The new window, owned here; null (with the reason logged) when its QML does not make one.
    QWindow *make(hv::WindowDestination destination)
    {
        if (destination != hv::WindowDestination::Main && !m_mini) {
            m_mini.emplace(&m_engine, QUrl(u"qrc:/Hv/App/MiniCallWindow.qml"_s));
        }
        auto &component = destination == hv::WindowDestination::Main ? m_main : *m_mini;
        QVariantMap properties = m_everyWindow;
        if (destination == hv::WindowDestination::Main) {
            properties.insert(m_mainOnly);
        }
        hv::OwnedWindow object(component.createWithInitialProperties(properties));
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        if (!window) {
            qCCritical(lcApp).noquote() << component.errorString();
            return nullptr;
        }
        m_windows.push_back(std::move(object));
        return window;
    }
    //! Windows go before the objects their views point at.
    void clear() { m_windows.clear(); }

private:
    QQmlEngine &m_engine;
    QQmlComponent &m_main;
    QVariantMap m_everyWindow;
    QVariantMap m_mainOnly;
    std::optional<QQmlComponent> m_mini;
    std::vector<hv::OwnedWindow> m_windows;
};

struct ProcessRoot::Qml
{
    Qml()
    {
        engine.addImportPath(u"qrc:/"_s);
        loading = std::make_unique<QQmlComponent>(&engine, mainWindowUrl, QQmlComponent::Asynchronous);
    }

    //! Takes in the answers to the launch's first requests while the loader's thread finishes the main window's
    //! QML: the window is then made on the screen they decide, and its first frame is that screen rather than the
    //! version check's spinner with the screen a frame later. False, with the reason logged, when it does not load.
    bool finishLoading()
    {
        takeInEventsUntilLoaded(*loading);
        // Finishes the load begun with the launch, if it is still under way.
        mainComponent.emplace(&engine, mainWindowUrl);
        loading.reset();
        if (mainComponent->isError()) {
            qCCritical(lcApp).noquote() << mainComponent->errorString();
            return false;
        }
        return true;
    }

    QQmlApplicationEngine engine;
    const QUrl mainWindowUrl{u"qrc:/Hv/App/Main.qml"_s};
    std::unique_ptr<QQmlComponent> loading;
    std::optional<QQmlComponent> mainComponent;
};

struct ProcessRoot::Launch
{
    Launch(QGuiApplication &app, const std::shared_ptr<SystemClock> &clock)
        : afterFirstFrame(clock, std::chrono::seconds(2))
    {
        afterFirstFrame.then(&LaunchHeap::endLaunch);
        // The Qt Quick plugins the main window imports load on a thread of their own, while the loader's thread
        // registers the core modules' types: it finds them loaded when it comes to those imports.
        importPreload.emplace(QLibraryInfo::path(QLibraryInfo::QmlImportsPath), QmlImportPreload::mainWindowModules());
        // Trace runs also record the main thread's stalls (bench/ counts them per call); without a trace nothing
        // watches. Its thread starts after the loader's: with two heaps for the process, the first thread to allocate
        // gets the second one, and the loader's thread sharing the main thread's heap lock would slow the very launch
        // measured.
        if (TraceRecorder::process().isEnabled()) {
            stallWatch.emplace(&app);
        }
        keepDesktopEntryCurrent(afterFirstFrame);
        // Before anything reads the settings: a damaged file would otherwise be taken as empty and written over.
        damagedSettings = UserDefaults::setAsideIfDamaged(UserDefaults::standard().fileName());
        observability = startObservability(app, afterFirstFrame);
        // This run's process metrics, from launch on.
        metrics = MetricsForwarder::forThisProcess(*clock, UserDefaults::standard(), [this](auto work) {
            afterFirstFrame.then(std::move(work));
        });
        thermal = ThermalGovernor::forThisMachine(*clock);
    }

    //! Started after the first frame; it ends as the event loop does, before anything else goes.
    CallMediaWarmUp callMediaWarmUp;
    //! The first frame waits for the first screen only: what the user does not see at once comes up right after it.
    AfterFirstFrame afterFirstFrame;
    std::optional<const QmlImportPreload> importPreload;
    std::optional<MainThreadStallWatch> stallWatch;
    std::optional<QString> damagedSettings;
    std::shared_ptr<ObservabilityState> observability;
    std::unique_ptr<MetricsForwarder> metrics;
    std::shared_ptr<ThermalGovernor> thermal;
};

struct ProcessRoot::Environment
{
    Environment(const std::shared_ptr<SystemClock> &clock, const Launch &launch)
        : windowRouter(clock)
        , contactsGate(std::make_shared<ContactsSourceAuthorizer>(UserDefaults::standard(), contactsPrompt.callback()))
        , permissions([this] {
            return contactsGate.isFull();
        })
        , addressBook(ContactsSource::load(UserDefaults::standard()))
        , screenCapture(makeScreenCaptureBackend())
        , cameraPreferences(std::make_shared<CameraPreferences>(UserDefaults::standard()))
    {
        QObject::connect(&contactsGate,
                         &onboarding::ContactsGateModel::statusChanged,
                         &permissions,
                         &PermissionReadinessCoordinator::refresh);
        graph.observability = launch.observability;
        readChosenAddressBook(graph, addressBook, contactsGate, clock);
        // Each signed-in graph posts its calls' setup times and the day's process metrics, and its calls' capture
        // follows the machine's heat.
        useTelemetry(graph.home, launch.metrics.get(), launch.thermal, clock);
        // Each call engine gets a camera and makes a new transport per attempt.
        CallTransportSettings transportSettings =
            CallTransportSettings::system(AppConfig::processEnvironment(), cameraPreferences);
        transportSettings.makeScreenCapture = [capture = screenCapture] {
            return ScreenCaptureSource::create(capture);
        };
        graph.callTransports = makeCallTransportFactory(std::move(transportSettings));
    }

    //! The call screens' lease hosts first: a screen's lease is released a turn after the screen is gone.
    MediaLeaseHosts leaseHosts;
    WindowRouter windowRouter;
    //! The contacts permission is the user's choice of address book, made at the contacts gate.
    onboarding::ContactsSourcePrompt contactsPrompt;
    onboarding::ContactsGateModel contactsGate;
    PermissionReadinessCoordinator permissions;
    //! What each signed-in graph is given; handed to the services as they are built.
    AppServices::Environment graph;
    ChosenAddressBook addressBook;
    //! A screen share asks the desktop portal's picker, or on X11, which has none, the app's own picker window.
    std::shared_ptr<ScreenCaptureBackend> screenCapture;
    //! One camera preference for the process: the settings' choice reaches a running call's capture at once.
    std::shared_ptr<CameraPreferences> cameraPreferences;
};

struct ProcessRoot::Services
{
    Services(QGuiApplication &app,
             const std::shared_ptr<SystemClock> &clock,
             const Launch &launch,
             Environment &environment)
        : ringReporter(makeRingReporter(app,
                                        ringNotifications,
                                        environment.windowRouter,
                                        environment.contactsGate,
                                        environment.permissions,
                                        clock))
        , services(AppConfig::fromProcess(),
                   ringReporter,
                   &environment.permissions,
                   &environment.windowRouter,
                   std::move(environment.graph))
        , music(makeDesktopMusicService(AppConfig::fromProcess(), clock))
        , pushIntake(&services)
        , pushInjector(&pushIntake)
    {
        onBecomingActive(app, &services, [this] {
            services.handleActivation();
        });
        onBecomingActive(app, music.get(), [this] {
            music->applicationDidBecomeActive();
        });
        if (DebugPushInjector::isEnabled()) {
            pushInjector.registerOn(QDBusConnection::sessionBus());
        }
        // A sign-in the keyring could not keep or delete is told as a notice: the app itself goes on.
        QObject::connect(services.session(), &SessionController::vaultFailed, &app, [this](const QString &sentence) {
            notifyDesktop(ringNotifications, QCoreApplication::translate("main", "Keyring problem"), sentence);
        });
        detach(services.start());
        if (launch.damagedSettings) {
            notifyDesktop(ringNotifications,
                          QCoreApplication::translate("main", "Settings were reset"),
                          UserDefaults::damagedFileNotice(*launch.damagedSettings));
        }
    }

    //! Rings reach the desktop as notifications with Join and Decline; Join brings the main window forward.
    DesktopNotifications ringNotifications;
    std::shared_ptr<LinuxRingReporter> ringReporter;
    AppServices services;
    //! Shared music: the one facade of the process. Building it gives back a Spotify volume that a run ending in the
    //! middle of a call left lowered; coming to the front refreshes Apple Music unless the user disconnected it.
    std::unique_ptr<MusicService> music;
    //! No push service exists here for the back end; tests and development can feed the intake over D-Bus.
    RemotePushIntake pushIntake;
    DebugPushInjector pushInjector;
};

struct ProcessRoot::RootScreens
{
    RootScreens(QGuiApplication &app,
                const std::shared_ptr<SystemClock> &clock,
                Environment &environment,
                Services &services)
        : invite(makeInviteModel(services.services, defaults))
        , notificationsGate(
              defaults,
              [center = notificationCenter] {
                  return needsAlertAuthorization(center);
              },
              [&services] {
                  return services.services.requestAlertAuthorization();
              })
        , rootRouter(services.services.session(),
                     &environment.contactsGate,
                     &notificationsGate,
                     &invite,
                     defaults,
                     clock,
                     rootRouterPorts(&services.services))
        , versionGate(services.services.api(),
                      std::make_shared<onboarding::UserDefaultsAppVersionPolicyCache>(),
                      api::currentChannel(bundledAppInfo()),
                      NumericAppVersion::installed(bundledAppInfo()),
                      true,
                      [launcher = std::make_shared<design::SystemDesktopLauncher>()](const QUrl &url) {
                          launcher->openUrl(url);
                      })
    {
        rootRouter.setVersionGate(&versionGate);
        // The check starts while the window that holds the gate is being made, not once its QML is up. One turn of
        // the event loop sends what the launch has asked for so far (this request, the session's keyring read), so
        // that both are answered while the objects are built and taken in before the window is made: the window is
        // then made on the screen the user came for, not two round trips before it.
        versionGate.appear();
        QCoreApplication::processEvents();
        onBecomingActive(app, &rootRouter, [this] {
            rootRouter.activate();
        });
    }

    UserDefaults defaults = UserDefaults::standard();
    onboarding::FullAppInviteModel invite;
    std::shared_ptr<FreedesktopNotificationCenter> notificationCenter =
        std::make_shared<FreedesktopNotificationCenter>();
    onboarding::NotificationsGateModel notificationsGate;
    onboarding::RootRouter rootRouter;
    //! The window waits until this build is known not to be below the back end's minimum for its channel. A back
    //! end that cannot be reached does not lock the user out: the last policy learned still holds them back.
    onboarding::AppVersionGateModel versionGate;
};

struct ProcessRoot::HomeAndCalls
{
    HomeAndCalls(QGuiApplication &app,
                 const std::shared_ptr<SystemClock> &clock,
                 Launch &launch,
                 Environment &environment,
                 Services &services,
                 RootScreens &root)
        : profilePhotos(applicationSupportDirectory() + u'/' + QString::fromLatin1(kApplicationDataFolder))
        , mainHome(&root.rootRouter, &services.services, &root.invite, &profilePhotos, clock)
        , callSurfaces(&services.services,
                       &environment.windowRouter,
                       &environment.leaseHosts,
                       clock,
                       AppConfig::fromProcess().inviteLinkBase())
        , callEngine(&services.services)
        , quit(clock,
               {.hasLiveHang =
                    [&services] {
                        auto *home = services.services.home();
                        return home && home->store() && home->store()->currentPartyID().has_value();
                    },
                .leave =
                    [this, &services, clock](std::stop_token token) {
                        return leaveBeforeQuitting(QPointer(&services.services),
                                                   QPointer(&callEngine),
                                                   clock,
                                                   std::move(token));
                    },
                .exit = {}})
        // Mute reaches the running call engine; Leave Call goes through the parties store, as the quit path does.
        , commands(&services.services,
                   {.engineMuted =
                        [this] {
                            return callEngine.muted();
                        },
                    .toggleMute =
                        [this] {
                            callEngine.toggleMute();
                        },
                    .leave =
                        [&services] {
                            return leaveCurrentParty(QPointer(&services.services));
                        }})
        , idleInhibitor(QDBusConnection::sessionBus(), QCoreApplication::translate("main", "A call is in progress"))
        , sessionEnd(&services.services,
                     &quit,
                     QDBusConnection::systemBus(),
                     QDBusConnection::sessionBus(),
                     &idleInhibitor)
        , updater(UpdaterSettings::fromBuild(), updateNetwork, *clock)
        , autostart(LinuxAutostart::forCurrentProcess())
        , settings(services.services,
                   services.music.get(),
                   environment.cameraPreferences,
                   &autostart,
                   environment.windowRouter,
                   root.notificationCenter)
    {
        callSurfaces.setMusic(services.music.get());
        wireQuitPath(app, quit, termination, environment.windowRouter);
        // The menu's enabled states follow the store's current party as it changes.
        QObject::connect(&sessionEnd, &SessionEndGuard::currentPartyChanged, &commands, [this] {
            commands.refresh();
        });
        commands.refresh();
        commands.setUpdater(&updater);
        launch.afterFirstFrame.then([this] {
            updater.startScheduledChecks();
        });
        // Open at login: a first launch turns it on (the preference's default); an enabled one is kept registered.
        launch.afterFirstFrame.then([this] {
            LaunchAtLogin::applyStoredPreference(UserDefaults::standard(), autostart);
        });
        onBecomingActive(app, &settings.model, [this] {
            settings.model.activated();
        });
    }

    //! The profile photos kept on this machine, shown by every avatar of the signed-in user.
    partylist::ProfilePhotoStore profilePhotos;
    //! The signed-in home of the main window and its sheets, while the root view routes to it.
    MainWindowHome mainHome;
    //! The in-call screen of the main window and of the mini call window, and the moves between them.
    CallSurfaces callSurfaces;
    ActiveCallEngine callEngine;
    QuitController quit;
    SignalBridge termination;
    AppCommands commands;
    //! While a hang is live the screen stays awake, and a logout or shutdown waits for the app to leave it, and tells
    //! it to. The inhibit is let go as the quit leaves the hang, and at the latest as the process ends.
    DesktopIdleInhibitor idleInhibitor;
    SessionEndGuard sessionEnd;
    //! The one updater of the process; checks once a day when the build carries an update signing key.
    QNetworkAccessManager updateNetwork;
    Updater updater;
    LinuxAutostart autostart;
    //! The settings window's model; its pane reads the system again on activation.
    SettingsWindowModel settings;
};

struct ProcessRoot::Windows
{
    Windows(QGuiApplication &app,
            const std::shared_ptr<SystemClock> &clock,
            Launch &launch,
            Environment &environment,
            Services &services,
            RootScreens &root,
            HomeAndCalls &calls,
            Qml &qml)
        : factory(qml.engine,
                  *qml.mainComponent,
                  {{u"commands"_s, QVariant::fromValue(&calls.commands)},
                   {u"quit"_s, QVariant::fromValue(&calls.quit)},
                   {u"calls"_s, QVariant::fromValue(&calls.callSurfaces)}},
                  {{u"router"_s, QVariant::fromValue(&root.rootRouter)},
                   {u"contactsPrompt"_s, QVariant::fromValue(&environment.contactsPrompt)},
                   {u"mainHome"_s, QVariant::fromValue(&calls.mainHome)}})
        , host(&environment.windowRouter, clock, [this](WindowDestination destination) {
            return factory.make(destination);
        })
    {
        // The screen a launch is for: the home of a signed-in user (once it is made), the welcome or the step the
        // account stands at otherwise, or the version gate's answer; not the loading screen or the check before them.
        const auto firstScreenShown = [&root, &calls] {
            using Gate = onboarding::AppVersionGateModel::StateKind;
            using Screen = onboarding::RootRouter::Screen;
            switch (root.versionGate.stateKind()) {
            case Gate::Checking:
                return false;
            case Gate::UpdateRequired:
            case Gate::Unavailable:
                return true;
            case Gate::Ready:
                break;
            }
            const Screen screen = root.rootRouter.screen();
            return screen != Screen::Loading && (screen != Screen::Home || calls.mainHome.home() != nullptr);
        };
        guardWindows(app, host, services.services, launch.afterFirstFrame, firstScreenShown, guards);
        host.setActivationToken(launchActivationToken());
        openAppWindows(app, launch, environment, services, calls, qml.engine);
    }

    //! The settings window, the update window, the X11 screen picker and the tray panel: made on first use, kept
    //! for the process; and the tray item.
    void openAppWindows(QGuiApplication &app,
                        Launch &launch,
                        Environment &environment,
                        Services &services,
                        HomeAndCalls &calls,
                        QQmlEngine &engine)
    {
        const auto openSettings = [this, &engine, &calls] {
            if (!settingsWindow) {
                settingsWindow = makeAppWindow(engine,
                                               "SettingsWindow.qml"_L1,
                                               {{u"settings"_s, QVariant::fromValue(&calls.settings.model)}});
            }
            if (auto *window = qobject_cast<QWindow *>(settingsWindow.get())) {
                window->show();
                window->raise();
                window->requestActivate();
            }
        };
        calls.commands.setSettingsOpener(openSettings);
        // The update window shows itself while there is a result to show, from the first one on.
        QObject::connect(&calls.updater, &Updater::resultChanged, &app, [this, &engine, &calls] {
            if (!updateWindow && calls.updater.isShowingResult()) {
                updateWindow =
                    makeAppWindow(engine, "UpdateWindow.qml"_L1, {{u"updater"_s, QVariant::fromValue(&calls.updater)}});
            }
        });
        // The X11 picker shows itself while a share waits for the user's choice. It is made when a share first asks
        // (most processes never share) and kept from then on; made, it shows the open picker at once.
        if (auto *picker = dynamic_cast<X11ScreenCaptureBackend *>(environment.screenCapture.get())) {
            QObject::connect(picker, &X11ScreenCaptureBackend::pickerActiveChanged, &host, [this, &engine, picker] {
                if (!screenPickerWindow && picker->isPickerActive()) {
                    screenPickerWindow =
                        makeAppWindow(engine,
                                      "ScreenPickerWindow.qml"_L1,
                                      {{u"picker"_s, QVariant::fromValue(static_cast<QObject *>(picker))}});
                }
            });
        }
        trayHooks = makeTrayHooks(
            [this, &engine](MenuBarPanel *panel) -> QWindow * {
                panelWindow =
                    makeAppWindow(engine, "MenuBarPanelWindow.qml"_L1, {{u"panel"_s, QVariant::fromValue(panel)}});
                return qobject_cast<QWindow *>(panelWindow.get());
            },
            openSettings,
            calls.commands,
            calls.quit,
            calls.updater,
            environment.contactsGate,
            calls.callEngine);
        // The menus' Mute and the tray's glyph follow the engine as it starts, ends and mutes.
        QObject::connect(&calls.callEngine, &ActiveCallEngine::changed, &calls.commands, &AppCommands::refresh);
        // A fresh profile's GStreamer builds its plugin registry at its first start, seconds that the first ring's
        // tone or the first call would spend on the main thread; it starts on a thread of its own once the window
        // is up.
        launch.afterFirstFrame.then([&launch] {
            launch.callMediaWarmUp.start();
        });
        launch.afterFirstFrame.then([this, &services, &calls] {
            tray.emplace(&services.services, std::move(trayHooks));
            QObject::connect(&calls.callEngine, &ActiveCallEngine::changed, &*tray, &MenuBarHost::refresh);
            tray->publish(QDBusConnection::sessionBus());
            // Without a tray the last window closing quits, outside a hang (in a hang the call moves to the other
            // window, so one stays).
            tray->quitOnLastWindowClosedWithoutTray([&calls] {
                calls.quit.requestQuit();
            });
        });
    }

    //! Windows go before the objects their views point at, each with its scene hidden before it is destroyed
    //! (OwnedWindow: with a screen reader listening, a scene that changes visibility while it is destroyed crashes).
    void close()
    {
        panelWindow.reset();
        updateWindow.reset();
        screenPickerWindow.reset();
        settingsWindow.reset();
        guards.clear();
        factory.clear();
    }

    CallWindowFactory factory;
    WindowHost host;
    std::vector<std::unique_ptr<WindowCloseGuard>> guards;
    hv::OwnedWindow settingsWindow;
    hv::OwnedWindow updateWindow;
    hv::OwnedWindow screenPickerWindow;
    hv::OwnedWindow panelWindow;
    MenuBarHost::Hooks trayHooks;
    std::optional<MenuBarHost> tray;
};

void ProcessRoot::prepare()
{
    keepCryptoThroughExit();
    limitHeapArenas();
    // Before any thread reads the environment: the backend of a chat video's sink.
    chooseVideoSinkBackend();
    LaunchHeap::padForLaunch();
    boundTextureAtlas();
    // A cold launch is measured from the first line of the process to the main window's first frame of the screen
    // the user came for.
    Signposts::beginColdLaunch();
}

ProcessRoot::ProcessRoot(QGuiApplication &app)
    : m_app(app)
{
    QGuiApplication::setApplicationName(u"Hovella"_s);
    QGuiApplication::setOrganizationDomain(u"hovella.dev"_s);
    QGuiApplication::setDesktopFileName(u"dev.hovella.app"_s);
    // Settings made without naming a format (the call's audio balance among them) are saved as safely as the rest.
    QSettings::setDefaultFormat(SettingsFormat::format());
    // Windows come and go (the call moves between them); only the quit path ends the process.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    m_arguments = LaunchArguments::parse(QCoreApplication::arguments());
}

ProcessRoot::~ProcessRoot()
{
    // In the reverse of the order they were built, as the members would go; but the work each phase stopped as it
    // went (a screen's lease waiting out its sleep, a cancelled wait) ends before the phases under it go, so that
    // nothing it touches on its way out is already gone.
    m_windows.reset();
    finishStoppedWork();
    m_qml.reset();
    finishStoppedWork();
    m_homeAndCalls.reset();
    finishStoppedWork();
    m_rootScreens.reset();
    finishStoppedWork();
    m_services.reset();
    finishStoppedWork();
    m_environment.reset();
    finishStoppedWork();
    m_launch.reset();
}

std::optional<int> ProcessRoot::claimInstance()
{
    // It never runs beside a running instance, even one that does not answer.
    m_instance = std::make_unique<SingleInstance>(SingleInstance::defaultDirectory(), m_clock);
    switch (m_instance->acquire({QCoreApplication::arguments().mid(1), launchActivationToken()})) {
    case SingleInstance::Role::Secondary:
        tellHandedOver(m_arguments);
        return 0;
    case SingleInstance::Role::Busy:
        tellRunningInstanceIsBusy(m_arguments.link.has_value());
        return 1;
    case SingleInstance::Role::Failed:
        qCWarning(lcApp) << "running without the single-instance handover";
        break;
    case SingleInstance::Role::Primary:
        break;
    }
    // The app's files are its user's alone, what earlier versions left readable to others included.
    for (const QString &folder : applicationFolders()) {
        OwnerOnlyFile::restrictTreeToOwner(folder);
    }
    return std::nullopt;
}

std::optional<int> ProcessRoot::build()
{
    // Each step below is marked in the launch's trace, so that a trace shows where the time to the first screen
    // goes.
    Signposts::markColdLaunchStep("application");
    if (const auto handedOver = claimInstance()) {
        return handedOver;
    }
    Signposts::markColdLaunchStep("instanceClaimed");
    // The main window's QML starts loading now, on the engine's loader thread (its imports' plugins loaded, their
    // types registered), while the phases below are built here: the window waits for it only once they are.
    m_qml = std::make_unique<Qml>();
    Signposts::markColdLaunchStep("qmlLoadStarted");
    m_launch = std::make_unique<Launch>(m_app, m_clock);
    Signposts::markColdLaunchStep("launchBuilt");
    m_environment = std::make_unique<Environment>(m_clock, *m_launch);
    Signposts::markColdLaunchStep("environmentBuilt");
    m_services = std::make_unique<Services>(m_app, m_clock, *m_launch, *m_environment);
    Signposts::markColdLaunchStep("servicesBuilt");
    m_rootScreens = std::make_unique<RootScreens>(m_app, m_clock, *m_environment, *m_services);
    Signposts::markColdLaunchStep("rootScreensBuilt");
    m_homeAndCalls =
        std::make_unique<HomeAndCalls>(m_app, m_clock, *m_launch, *m_environment, *m_services, *m_rootScreens);
    Signposts::markColdLaunchStep("homeAndCallsBuilt");

    // The window's icon loads the SVG icon engine, which nothing on the first screen needs; the desktop ties the
    // window to the app's entry until then.
    m_launch->afterFirstFrame.then([] {
        QGuiApplication::setWindowIcon(QIcon(u":/Hv/App/icons/dev.hovella.app.svg"_s));
    });
    // While the engine's loader thread still reads the main window's QML, this thread has nothing else to do: the
    // faces the first screen draws with are registered now rather than while the window is built.
    design::Theme::registerFonts();
    Signposts::markColdLaunchStep("fontsRegistered");
    if (!m_qml->finishLoading()) {
        return 1;
    }
    Signposts::markColdLaunchStep("mainWindowQmlLoaded");
    m_windows = std::make_unique<Windows>(m_app,
                                          m_clock,
                                          *m_launch,
                                          *m_environment,
                                          *m_services,
                                          *m_rootScreens,
                                          *m_homeAndCalls,
                                          *m_qml);
    Signposts::markColdLaunchStep("windowsBuilt");

    followLaterLaunches(*m_instance, m_windows->host, m_environment->windowRouter, m_rootScreens->invite);
    // A login launch shows no window; any other launch shows the main window (a link opens it too).
    if (m_arguments.link) {
        detach(openIncomingLink(QPointer(&m_environment->windowRouter),
                                QPointer(&m_rootScreens->invite),
                                *m_arguments.link,
                                m_arguments.linkText));
    } else if (!m_arguments.autostart) {
        m_environment->windowRouter.requestMain();
        Signposts::markColdLaunchStep("mainWindowMade");
    } else {
        m_launch->afterFirstFrame.noWindowShown();
    }
    return std::nullopt;
}

int ProcessRoot::exec()
{
    // Launch tests and scripts wait for this line: from here on signals and later launches are answered.
    qCInfo(lcApp) << "running";
    const int code = QGuiApplication::exec();
    m_launch->callMediaWarmUp.finish();
    m_windows->close();
    return code;
}

} // namespace hv
