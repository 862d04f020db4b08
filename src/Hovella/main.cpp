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
#include "Features/PartyList/ProfilePhotoStore.h"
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
#include "Hovella/TestAutomation.h"
#include "Hovella/Tray/MenuBarHost.h"
#include "Hovella/Updater/Updater.h"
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
#include <optional>

Q_IMPORT_QML_PLUGIN(Hv_DesignSystemPlugin)
Q_IMPORT_QML_PLUGIN(Hv_AppViewsPlugin)
Q_IMPORT_QML_PLUGIN(Hv_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Hv_HomePlugin)
Q_IMPORT_QML_PLUGIN(Hv_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Hv_CreateHangPlugin)
Q_IMPORT_QML_PLUGIN(Hv_PartyListPlugin)
Q_IMPORT_QML_PLUGIN(Hv_PartiesPlugin)

using namespace Qt::StringLiterals;

namespace {

//! The launch's own flags and the link it was opened with, if any.
struct LaunchArguments
{
    bool autostart = false;
    std::optional<QUrl> link;
    //! The link as it was given: the invite parser judges the text itself, not a normalised URL.
    QString linkText;
};

LaunchArguments parseArguments(const QStringList &arguments)
{
    LaunchArguments launch;
    for (const auto &argument : arguments.mid(1)) {
        if (argument == u"--autostart"_s) {
            launch.autostart = true;
        } else if (hv::onboarding::InviteLink::isLaunchLink(argument)) {
            const QUrl url(argument, QUrl::StrictMode);
            if (url.isValid()) {
                launch.link = url;
                launch.linkText = argument;
            }
        }
    }
    return launch;
}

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
void tellHandedOver(const LaunchArguments &launch)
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
//! reason logged, when its QML does not load.
std::unique_ptr<QObject> makeAppWindow(QQmlEngine &engine, QLatin1StringView file, const QVariantMap &properties)
{
    QQmlComponent component(&engine, QUrl(u"qrc:/Hv/AppViews/"_s + file));
    std::unique_ptr<QObject> window(component.isError() ? nullptr : component.createWithInitialProperties(properties));
    if (!window) {
        qCCritical(lcApp).noquote() << component.errorString();
    }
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
        hv::readInstallationID(QSettings(hv::standardDefaultsPath(), QSettings::IniFormat), key);
    const QUuid id = stored.value_or(QUuid::createUuid());
    if (!stored) {
        afterFirstFrame.then([key, id] {
            QSettings defaults(hv::standardDefaultsPath(), QSettings::IniFormat);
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
    return hv::onboarding::FullAppInviteModel(
        services.api(),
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
void wireQuitPath(QGuiApplication &app, hv::QuitController &quit, hv::SignalBridge &termination, hv::WindowRouter &windowRouter)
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
            const auto later = parseArguments(QStringList{QString()} + message.arguments);
            if (later.link) {
                hv::detach(openIncomingLink(QPointer(&windowRouter), QPointer(&invite), *later.link, later.linkText));
            } else if (!later.autostart) {
                windowRouter.requestMain();
            }
        });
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
        std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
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
    std::vector<std::unique_ptr<QObject>> m_windows;
};

//! Each window the host makes gets its close guard (a call window refuses to close while its call may not end
//! there); the main window's first frame of the screen the user came for (`firstScreenShown`) ends the cold launch
//! and starts what the launch put off.
void guardWindows(QGuiApplication &app,
                  hv::WindowHost &host,
                  hv::AppServices &services,
                  hv::AfterFirstFrame &afterFirstFrame,
                  std::function<bool()> firstScreenShown,
                  std::vector<std::unique_ptr<hv::WindowCloseGuard>> &guards)
{
    QObject::connect(&host,
                     &hv::WindowHost::windowCreated,
                     &app,
                     [&services, &afterFirstFrame, firstScreenShown, &guards](hv::WindowDestination destination,
                                                                              QWindow *window) {
                         const auto style = destination == hv::WindowDestination::Main
                                                ? hv::WindowCloseGuard::Style::Main
                                                : hv::WindowCloseGuard::Style::FloatingCall;
                         auto guard = std::make_unique<hv::WindowCloseGuard>(style, [&services, destination] {
                             return hv::callWindowMayClose(QPointer(&services), destination);
                         });
                         guard->install(window);
                         guards.push_back(std::move(guard));
                         if (destination != hv::WindowDestination::Main) {
                             return;
                         }
                         auto *quick = qobject_cast<QQuickWindow *>(window);
                         if (!quick) {
                             return;
                         }
                         // The first frame, whatever it shows, marks the launch (safe from the render thread).
                         QObject::connect(
                             quick,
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

int main(int argc, char *argv[])
{
    hv::keepCryptoThroughExit();
    hv::limitHeapArenas();
    // Before any thread reads the environment: the backend of a chat video's sink.
    hv::chooseVideoSinkBackend();
    hv::LaunchHeap::padForLaunch();
    hv::boundTextureAtlas();
    // A cold launch is measured from the first line of the process to the main window's first frame of the screen
    // the user came for.
    hv::Signposts::beginColdLaunch();
    QGuiApplication app(argc, argv);
    // Runs last of all: work the objects below stopped as they went ends before the process does.
    const hv::StoppedWorkFinisher stoppedWork;
    QGuiApplication::setApplicationName(u"Hovella"_s);
    QGuiApplication::setOrganizationDomain(u"hovella.dev"_s);
    QGuiApplication::setDesktopFileName(u"dev.hovella.app"_s);
    // Windows come and go (the call moves between them); only the quit path ends the process.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const auto launch = parseArguments(QCoreApplication::arguments());

    auto clock = std::make_shared<hv::SystemClock>();

    // One instance per session: a later launch hands over its arguments and link and exits. It never runs beside
    // a running instance, even one that does not answer.
    hv::SingleInstance instance(hv::SingleInstance::defaultDirectory(), clock);
    switch (instance.acquire({QCoreApplication::arguments().mid(1), launchActivationToken()})) {
    case hv::SingleInstance::Role::Secondary:
        tellHandedOver(launch);
        return 0;
    case hv::SingleInstance::Role::Busy:
        tellRunningInstanceIsBusy(launch.link.has_value());
        return 1;
    case hv::SingleInstance::Role::Failed:
        qCWarning(lcApp) << "running without the single-instance handover";
        break;
    case hv::SingleInstance::Role::Primary:
        break;
    }

    // Started after the first frame; it ends as the event loop does, before anything else goes.
    hv::CallMediaWarmUp callMediaWarmUp;
    // The first frame waits for the first screen only: what the user does not see at once comes up right after it.
    hv::AfterFirstFrame afterFirstFrame(clock, std::chrono::seconds(2));
    afterFirstFrame.then(&hv::LaunchHeap::endLaunch);

    // The main window's QML starts loading now, on the engine's loader thread (its imports' plugins loaded, their
    // types registered), while the objects below are built here: the window waits for it only once they are. The
    // engine still goes before them at the end.
    auto qmlEngine = std::make_unique<QQmlApplicationEngine>();
    qmlEngine->addImportPath(u"qrc:/"_s);
    const QUrl mainWindowUrl(u"qrc:/Hv/App/Main.qml"_s);
    auto mainWindowLoading =
        std::make_unique<QQmlComponent>(qmlEngine.get(), mainWindowUrl, QQmlComponent::Asynchronous);
    // Meanwhile the Qt Quick plugins the window imports load on a thread of their own, while the loader's thread
    // registers the core modules' types: it finds them loaded when it comes to those imports.
    const hv::QmlImportPreload importPreload(QLibraryInfo::path(QLibraryInfo::QmlImportsPath),
                                             hv::QmlImportPreload::mainWindowModules());
    // Trace runs also record the main thread's stalls (bench/ counts them per call); without a trace nothing watches.
    // Its thread starts after the loader's: with two heaps for the process, the first thread to allocate gets the
    // second one, and the loader's thread sharing the main thread's heap lock would slow the very launch measured.
    std::optional<hv::MainThreadStallWatch> stallWatch;
    if (hv::TraceRecorder::process().isEnabled()) {
        stallWatch.emplace(&app);
    }

    keepDesktopEntryCurrent(afterFirstFrame);

    // Before anything reads the settings: a damaged file would otherwise be taken as empty and written over.
    const std::optional<QString> damagedSettings =
        hv::UserDefaults::setAsideIfDamaged(hv::UserDefaults::standard().fileName());

    const std::shared_ptr<hv::ObservabilityState> observability = startObservability(app, afterFirstFrame);

    // This run's process metrics, from launch on.
    const std::unique_ptr<hv::MetricsForwarder> metrics =
        hv::MetricsForwarder::forThisProcess(*clock, hv::UserDefaults::standard(), [&afterFirstFrame](auto work) {
            afterFirstFrame.then(std::move(work));
        });
    const std::shared_ptr<hv::ThermalGovernor> thermal = hv::ThermalGovernor::forThisMachine(*clock);

    // The process-wide objects, in the order they are needed; destroyed before the application object.
    // The call screens' lease hosts first: a screen's lease is released a turn after the screen is gone.
    hv::MediaLeaseHosts leaseHosts;
    hv::WindowRouter windowRouter(clock);
    // The contacts permission is the user's choice of address book, made at the contacts gate.
    hv::onboarding::ContactsSourcePrompt contactsPrompt;
    hv::onboarding::ContactsGateModel contactsGate(
        std::make_shared<hv::ContactsSourceAuthorizer>(hv::UserDefaults::standard(), contactsPrompt.callback()));
    hv::PermissionReadinessCoordinator permissions([&contactsGate] {
        return contactsGate.isFull();
    });
    QObject::connect(&contactsGate,
                     &hv::onboarding::ContactsGateModel::statusChanged,
                     &permissions,
                     &hv::PermissionReadinessCoordinator::refresh);
    hv::AppServices::Environment environment;
    environment.observability = observability;
    hv::ChosenAddressBook addressBook(hv::ContactsSource::load(hv::UserDefaults::standard()));
    readChosenAddressBook(environment, addressBook, contactsGate, clock);
    // Each signed-in graph posts its calls' setup times and the day's process metrics, and its calls' capture
    // follows the machine's heat.
    hv::useTelemetry(environment.home, metrics.get(), thermal, clock);
    // Each call engine gets a camera and makes a new transport per attempt. A screen share asks the desktop
    // portal's picker, or on X11, which has none, the app's own picker window below.
    const std::shared_ptr<hv::ScreenCaptureBackend> screenCapture = hv::makeScreenCaptureBackend();
    // One camera preference for the process: the settings' choice reaches a running call's capture at once.
    const auto cameraPreferences = std::make_shared<hv::CameraPreferences>(hv::UserDefaults::standard());
    hv::CallTransportSettings transportSettings =
        hv::CallTransportSettings::system(hv::AppConfig::processEnvironment(), cameraPreferences);
    transportSettings.makeScreenCapture = [screenCapture] {
        return hv::ScreenCaptureSource::create(screenCapture);
    };
    environment.callTransports = hv::makeCallTransportFactory(std::move(transportSettings));
    // Rings reach the desktop as notifications with Join and Decline; Join brings the main window forward.
    hv::DesktopNotifications ringNotifications;
    auto ringReporter = makeRingReporter(app, ringNotifications, windowRouter, contactsGate, permissions, clock);
    hv::AppServices services(hv::AppConfig::fromProcess(),
                             ringReporter,
                             &permissions,
                             &windowRouter,
                             std::move(environment));
    onBecomingActive(app, &services, [&services] {
        services.handleActivation();
    });
    // Shared music: the one facade of the process. Building it gives back a Spotify volume that a run ending in
    // the middle of a call left lowered; coming to the front refreshes Apple Music unless the user disconnected it.
    const std::unique_ptr<hv::MusicService> music = hv::makeDesktopMusicService(hv::AppConfig::fromProcess(), clock);
    onBecomingActive(app, music.get(), [&music] {
        music->applicationDidBecomeActive();
    });
    // No push service exists here for the back end; tests and development can feed the intake over D-Bus.
    hv::RemotePushIntake pushIntake(&services);
    hv::DebugPushInjector pushInjector(&pushIntake);
    if (hv::DebugPushInjector::isEnabled()) {
        pushInjector.registerOn(QDBusConnection::sessionBus());
    }
    // A sign-in the keyring could not keep or delete is told as a notice: the app itself goes on.
    QObject::connect(services.session(),
                     &hv::SessionController::vaultFailed,
                     &app,
                     [&ringNotifications](const QString &sentence) {
                         notifyDesktop(ringNotifications, QCoreApplication::translate("main", "Keyring problem"), sentence);
                     });
    hv::detach(services.start());
    if (damagedSettings) {
        notifyDesktop(ringNotifications,
                      QCoreApplication::translate("main", "Settings were reset"),
                      hv::UserDefaults::damagedFileNotice(*damagedSettings));
    }

    auto defaults = hv::UserDefaults::standard();
    hv::onboarding::FullAppInviteModel invite = makeInviteModel(services, defaults);
    const auto notificationCenter = std::make_shared<hv::FreedesktopNotificationCenter>();
    hv::onboarding::NotificationsGateModel notificationsGate(
        defaults,
        [notificationCenter] {
            return needsAlertAuthorization(notificationCenter);
        },
        [&services] {
            return services.requestAlertAuthorization();
        });
    hv::onboarding::RootRouter rootRouter(services.session(),
                                          &contactsGate,
                                          &notificationsGate,
                                          &invite,
                                          defaults,
                                          clock,
                                          hv::rootRouterPorts(&services));
    // The window waits until this build is known not to be below the back end's minimum for its channel. A back
    // end that cannot be reached does not lock the user out: the last policy learned still holds them back.
    hv::onboarding::AppVersionGateModel versionGate(
        services.api(),
        std::make_shared<hv::onboarding::UserDefaultsAppVersionPolicyCache>(),
        hv::api::currentChannel(hv::bundledAppInfo()),
        hv::NumericAppVersion::installed(hv::bundledAppInfo()),
        true,
        [launcher = std::make_shared<hv::design::SystemDesktopLauncher>()](const QUrl &url) {
            launcher->openUrl(url);
        });
    rootRouter.setVersionGate(&versionGate);
    // The check starts while the window that holds the gate is being made, not once its QML is up. One turn of the
    // event loop sends what the launch has asked for so far (this request, the session's keyring read), so that both
    // are answered while the objects are built and taken in before the window is made (below): the window is then
    // made on the screen the user came for, not two round trips before it.
    versionGate.appear();
    QCoreApplication::processEvents();
    onBecomingActive(app, &rootRouter, [&rootRouter] {
        rootRouter.activate();
    });

    // The signed-in home of the main window and its sheets, while the root view routes to it.
    // The profile photos kept on this machine, shown by every avatar of the signed-in user.
    hv::partylist::ProfilePhotoStore profilePhotos(hv::applicationSupportDirectory() + u'/'
                                                   + QString::fromLatin1(hv::kApplicationDataFolder));
    hv::MainWindowHome mainHome(&rootRouter, &services, &invite, &profilePhotos, clock);
    // The in-call screen of the main window and of the mini call window, and the moves between them.
    hv::CallSurfaces callSurfaces(&services,
                                  &windowRouter,
                                  &leaseHosts,
                                  clock,
                                  hv::AppConfig::fromProcess().inviteLinkBase());
    callSurfaces.setMusic(music.get());

    const auto hasLiveHang = [&services] {
        auto *home = services.home();
        return home && home->store() && home->store()->currentPartyID().has_value();
    };
    hv::ActiveCallEngine callEngine(&services);
    hv::QuitController quit(
        clock,
        {.hasLiveHang = hasLiveHang,
         .leave =
             [&services, &callEngine, clock](std::stop_token token) {
                 return leaveBeforeQuitting(QPointer(&services), QPointer(&callEngine), clock, std::move(token));
             },
         .exit = {}});
    hv::SignalBridge termination;
    wireQuitPath(app, quit, termination, windowRouter);

    // Mute reaches the running call engine; Leave Call goes through the parties store, as the quit path does.
    hv::AppCommands commands(&services,
                             {.engineMuted =
                                  [&callEngine] {
                                      return callEngine.muted();
                                  },
                              .toggleMute =
                                  [&callEngine] {
                                      callEngine.toggleMute();
                                  },
                              .leave =
                                  [&services] {
                                      return leaveCurrentParty(QPointer(&services));
                                  }});

    // While a hang is live the screen stays awake, and a logout or shutdown waits for the app to leave it, and tells
    // it to. The inhibit is let go as the quit leaves the hang, and at the latest as the process ends.
    hv::DesktopIdleInhibitor idleInhibitor(QDBusConnection::sessionBus(),
                                           QCoreApplication::translate("main", "A call is in progress"));
    hv::SessionEndGuard sessionEnd(&services,
                                   &quit,
                                   QDBusConnection::systemBus(),
                                   QDBusConnection::sessionBus(),
                                   &idleInhibitor);
    // The menu's enabled states follow the store's current party as it changes.
    QObject::connect(&sessionEnd, &hv::SessionEndGuard::currentPartyChanged, &commands, [&commands] {
        commands.refresh();
    });
    commands.refresh();

    // The one updater of the process; checks once a day when the build carries an update signing key.
    QNetworkAccessManager updateNetwork;
    hv::Updater updater(hv::UpdaterSettings::fromBuild(), updateNetwork, *clock);
    commands.setUpdater(&updater);
    afterFirstFrame.then([&updater] {
        updater.startScheduledChecks();
    });

    // Open at login: a first launch turns it on (the preference's default); an enabled one is kept registered.
    auto autostart = hv::LinuxAutostart::forCurrentProcess();
    afterFirstFrame.then([&autostart] {
        hv::LaunchAtLogin::applyStoredPreference(hv::UserDefaults::standard(), autostart);
    });

    // The settings window's model; its pane reads the system again on activation.
    SettingsWindowModel settings(services, music.get(), cameraPreferences, &autostart, windowRouter, notificationCenter);
    hv::settings::SettingsModel &settingsModel = settings.model;
    onBecomingActive(app, &settingsModel, [&settingsModel] {
        settingsModel.activated();
    });

    // The window's icon loads the SVG icon engine, which nothing on the first screen needs; the desktop ties the
    // window to the app's entry until then.
    afterFirstFrame.then([] {
        QGuiApplication::setWindowIcon(QIcon(u":/Hv/App/icons/dev.hovella.app.svg"_s));
    });
    // While the engine's loader thread still reads the main window's QML, this thread has nothing else to do: the
    // faces the first screen draws with are registered now rather than while the window is built.
    hv::design::Theme::registerFonts();
    QQmlApplicationEngine &engine = *qmlEngine;
    // The answers to the launch's first requests are taken in while the loader's thread finishes the main window's
    // QML: the window is then made on the screen they decide, and its first frame is that screen rather than the
    // version check's spinner with the screen a frame later.
    hv::takeInEventsUntilLoaded(*mainWindowLoading);
    // Finishes the load begun at the top, if it is still under way.
    std::optional<QQmlComponent> mainComponent(std::in_place, &engine, mainWindowUrl);
    mainWindowLoading.reset();
    // The engine and the main window's component go here, after every object made below.
    const auto engineGoes = qScopeGuard([&mainComponent, &qmlEngine] {
        mainComponent.reset();
        qmlEngine.reset();
    });
    if (mainComponent->isError()) {
        qCCritical(lcApp).noquote() << mainComponent->errorString();
        return 1;
    }
    CallWindowFactory windows(engine,
                              *mainComponent,
                              {{u"commands"_s, QVariant::fromValue(&commands)},
                               {u"quit"_s, QVariant::fromValue(&quit)},
                               {u"calls"_s, QVariant::fromValue(&callSurfaces)}},
                              {{u"router"_s, QVariant::fromValue(&rootRouter)},
                               {u"contactsPrompt"_s, QVariant::fromValue(&contactsPrompt)},
                               {u"mainHome"_s, QVariant::fromValue(&mainHome)}});
    const auto makeWindow = [&windows](hv::WindowDestination destination) {
        return windows.make(destination);
    };
    hv::WindowHost host(&windowRouter, clock, makeWindow);
    // End-to-end tests read the windows through a local socket; off unless the environment names one.
    hv::TestAutomation automation;
    automation.listenFromEnvironment();
    std::vector<std::unique_ptr<hv::WindowCloseGuard>> guards;
    // The screen a launch is for: the home of a signed-in user (once it is made), the welcome or the step the
    // account stands at otherwise, or the version gate's answer; not the loading screen or the check before them.
    const auto firstScreenShown = [&rootRouter, &mainHome, &versionGate] {
        using Gate = hv::onboarding::AppVersionGateModel::StateKind;
        using Screen = hv::onboarding::RootRouter::Screen;
        switch (versionGate.stateKind()) {
        case Gate::Checking:
            return false;
        case Gate::UpdateRequired:
        case Gate::Unavailable:
            return true;
        case Gate::Ready:
            break;
        }
        const Screen screen = rootRouter.screen();
        return screen != Screen::Loading && (screen != Screen::Home || mainHome.home() != nullptr);
    };
    guardWindows(app, host, services, afterFirstFrame, firstScreenShown, guards);
    host.setActivationToken(launchActivationToken());

    // The settings window, the update window and the tray panel: made on first use, kept for the process.
    std::unique_ptr<QObject> settingsWindow;
    const auto openSettings = [&] {
        if (!settingsWindow) {
            settingsWindow =
                makeAppWindow(engine, "SettingsWindow.qml"_L1, {{u"settings"_s, QVariant::fromValue(&settingsModel)}});
        }
        if (auto *window = qobject_cast<QWindow *>(settingsWindow.get())) {
            window->show();
            window->raise();
            window->requestActivate();
        }
    };
    commands.setSettingsOpener(openSettings);
    // The update window shows itself while there is a result to show, from the first one on.
    std::unique_ptr<QObject> updateWindow;
    QObject::connect(&updater, &hv::Updater::resultChanged, &app, [&] {
        if (!updateWindow && updater.isShowingResult()) {
            updateWindow =
                makeAppWindow(engine, "UpdateWindow.qml"_L1, {{u"updater"_s, QVariant::fromValue(&updater)}});
        }
    });
    // The X11 picker shows itself while a share waits for the user's choice.
    std::unique_ptr<QObject> screenPickerWindow;
    if (auto *picker = dynamic_cast<hv::X11ScreenCaptureBackend *>(screenCapture.get())) {
        afterFirstFrame.then([&, picker] {
            screenPickerWindow = makeAppWindow(engine,
                                               "ScreenPickerWindow.qml"_L1,
                                               {{u"picker"_s, QVariant::fromValue(static_cast<QObject *>(picker))}});
        });
    }
    std::unique_ptr<QObject> panelWindow;
    hv::MenuBarHost::Hooks trayHooks = makeTrayHooks(
        [&](hv::MenuBarPanel *panel) -> QWindow * {
            panelWindow =
                makeAppWindow(engine, "MenuBarPanelWindow.qml"_L1, {{u"panel"_s, QVariant::fromValue(panel)}});
            return qobject_cast<QWindow *>(panelWindow.get());
        },
        openSettings, commands, quit, updater, contactsGate, callEngine);
    // The menus' Mute and the tray's glyph follow the engine as it starts, ends and mutes.
    QObject::connect(&callEngine, &hv::ActiveCallEngine::changed, &commands, &hv::AppCommands::refresh);
    // A fresh profile's GStreamer builds its plugin registry at its first start, seconds that the first ring's tone
    // or the first call would spend on the main thread; it starts on a thread of its own once the window is up.
    afterFirstFrame.then([&callMediaWarmUp] {
        callMediaWarmUp.start();
    });
    std::optional<hv::MenuBarHost> tray;
    afterFirstFrame.then([&] {
        tray.emplace(&services, std::move(trayHooks));
        QObject::connect(&callEngine, &hv::ActiveCallEngine::changed, &*tray, &hv::MenuBarHost::refresh);
        tray->publish(QDBusConnection::sessionBus());
        // Without a tray the last window closing quits, outside a hang (in a hang the call moves to the other
        // window, so one stays).
        tray->quitOnLastWindowClosedWithoutTray([&quit] {
            quit.requestQuit();
        });
    });

    followLaterLaunches(instance, host, windowRouter, invite);

    // A login launch shows no window; any other launch shows the main window (a link opens it too).
    if (launch.link) {
        hv::detach(openIncomingLink(QPointer(&windowRouter), QPointer(&invite), *launch.link, launch.linkText));
    } else if (!launch.autostart) {
        windowRouter.requestMain();
    } else {
        afterFirstFrame.noWindowShown();
    }

    // Launch tests and scripts wait for this line: from here on signals and later launches are answered.
    qCInfo(lcApp) << "running";
    const int code = QGuiApplication::exec();
    callMediaWarmUp.finish();
    // Windows go before the objects their views point at.
    panelWindow.reset();
    updateWindow.reset();
    screenPickerWindow.reset();
    settingsWindow.reset();
    guards.clear();
    windows.clear();
    return code;
}

#include "moc_AppTypes.cpp"
