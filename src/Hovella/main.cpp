#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "CoreModels/AppConfig.h"
#include "CoreModels/AppInfo.h"
#include "Features/Shell/AppServices.h"
#include "Features/Shell/HomeStack.h"
#include "Features/Shell/RemotePushIntake.h"
#include "Features/Shell/WindowRouter.h"
#include "Hovella/AppCommands.h"
#include "Hovella/CallWindowClosing.h"
#include "Hovella/DesktopEntry.h"
#include "Hovella/LinuxRingReporter.h"
#include "Hovella/Logging.h"
#include "Hovella/QuitController.h"
#include "Hovella/ShutdownInhibitor.h"
#include "Hovella/SignalBridge.h"
#include "Hovella/SingleInstance.h"
#include "Hovella/WindowCloseGuard.h"
#include "Hovella/WindowHost.h"
#include "Networking/Rest/APIClient.h"
#include "Observability/TelemetryBootstrap.h"
#include "Performance/MetricsForwarder.h"
#include "Performance/Signposts.h"
#include "Platform/DesktopNotifications.h"
#include "Session/SystemCallReporting.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <memory>

Q_IMPORT_QML_PLUGIN(Hv_DesignSystemPlugin)

using namespace Qt::StringLiterals;

namespace {

//! The launch's own flags and the link it was opened with, if any.
struct LaunchArguments
{
    bool autostart = false;
    std::optional<QUrl> link;
};

LaunchArguments parseArguments(const QStringList &arguments)
{
    LaunchArguments launch;
    for (const auto &argument : arguments.mid(1)) {
        if (argument == u"--autostart"_s) {
            launch.autostart = true;
        } else if (argument.startsWith(u"hovella:"_s, Qt::CaseInsensitive)) {
            const QUrl url(argument, QUrl::StrictMode);
            if (url.isValid()) {
                launch.link = url;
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
QCoro::Task<void> openIncomingLink(QPointer<hv::WindowRouter> router, QUrl link)
{
    if (!router) {
        co_return;
    }
    const auto id = router->requestMain();
    auto routing = router->waitUntilRouted(id);
    co_await std::move(routing);
    // The invite token is a credential: only the kind of link is logged.
    qCInfo(lcApp) << "received a link:" << link.scheme() << link.host();
}

QCoro::Task<void> leaveCurrentParty(QPointer<hv::AppServices> services)
{
    auto *home = services ? services->home() : nullptr;
    if (!home || !home->store()) {
        co_return;
    }
    const auto party = home->store()->currentPartyID();
    const auto bearer = services->sessionBearerToken();
    if (!party || !bearer) {
        co_return;
    }
    auto leaving = services->api()->leaveParty(*party, *bearer);
    co_await std::move(leaving);
}

} // namespace

int main(int argc, char *argv[])
{
    // A cold launch is measured from the first line of the process to the main window's first frame.
    hv::Signposts::beginColdLaunch();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(u"Hovella"_s);
    QGuiApplication::setOrganizationDomain(u"hovella.dev"_s);
    QGuiApplication::setDesktopFileName(u"dev.hovella.app"_s);
    // Windows come and go (the call moves between them); only the quit path ends the process.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    const auto launch = parseArguments(QCoreApplication::arguments());

    // One instance per session: a later launch hands over its arguments and link and exits.
    hv::SingleInstance instance(hv::SingleInstance::defaultDirectory());
    switch (instance.acquire({QCoreApplication::arguments().mid(1), launchActivationToken()})) {
    case hv::SingleInstance::Role::Secondary:
        return 0;
    case hv::SingleInstance::Role::Failed:
        qCWarning(lcApp) << "running without the single-instance handover";
        break;
    case hv::SingleInstance::Role::Primary:
        break;
    }

    // Links from a browser reach the app through its desktop entry; refreshed when missing or stale.
    if (!qEnvironmentVariableIsSet("HOVELLA_NO_DESKTOP_ENTRY")) {
        const auto entryPath = hv::DesktopEntry::userPath();
        if (hv::DesktopEntry::ensure(entryPath, QCoreApplication::applicationFilePath())
            == hv::DesktopEntry::Outcome::Written) {
            const auto updater = QStandardPaths::findExecutable(u"update-desktop-database"_s);
            if (!updater.isEmpty()) {
                QProcess::startDetached(updater, {QFileInfo(entryPath).absolutePath()});
            }
        }
    }

    // First, so that every request and span carries the real version and build from the start.
    hv::Observability::bootstrap(hv::bundledAppInfo(), hv::AppConfig::processEnvironment());
    // A short deadline: quitting must not wait on an unreachable tracing service.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        hv::Observability::shutdownTelemetry(std::chrono::seconds(2));
    });

    hv::MetricsForwarder::shared(); // this run's process metrics, from launch on

    // The process-wide objects, in the order they are needed; destroyed before the application object.
    auto clock = std::make_shared<hv::SystemClock>();
    hv::WindowRouter windowRouter(clock);
    // The contacts gate is not read yet on this platform: until it is, nothing counts as ready.
    hv::PermissionReadinessCoordinator permissions([] {
        return false;
    });
    // Rings reach the desktop as notifications with Join and Decline; Join brings the main window forward.
    hv::DesktopNotifications ringNotifications;
    auto ringReporter = std::make_shared<hv::LinuxRingReporter>(hv::LinuxRingReporter::Dependencies{
        &ringNotifications, clock, [&windowRouter] { windowRouter.requestMain(); }});
    QObject::connect(ringReporter.get(), &hv::LinuxRingReporter::needsAttentionChanged, &app, [&ringReporter] {
        if (!ringReporter->needsAttention()) {
            return;
        }
        // Until the user turns to the app: the window manager clears the hint on activation.
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible()) {
                window->alert(0);
            }
        }
    });
    hv::AppServices services(hv::AppConfig::fromProcess(),
                             ringReporter,
                             &permissions,
                             &windowRouter,
                             hv::AppServices::Environment{});
    QObject::connect(&app,
                     &QGuiApplication::applicationStateChanged,
                     &services,
                     [&services](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) {
                             services.handleActivation();
                         }
                     });
    // No push service exists here for the back end; tests and development can feed the intake over D-Bus.
    hv::RemotePushIntake pushIntake(&services);
    hv::DebugPushInjector pushInjector(&pushIntake);
    if (hv::DebugPushInjector::isEnabled()) {
        pushInjector.registerOn(QDBusConnection::sessionBus());
    }
    hv::detach(services.start());

    const auto hasLiveHang = [&services] {
        auto *home = services.home();
        return home && home->store() && home->store()->currentPartyID().has_value();
    };
    hv::QuitController quit(clock,
                            {.hasLiveHang = hasLiveHang,
                             .leave =
                                 [&services] {
                                     return leaveCurrentParty(QPointer(&services));
                                 },
                             .exit = {}});
    hv::SignalBridge termination;
    QObject::connect(&termination, &hv::SignalBridge::terminationRequested, &quit, [&quit](int) {
        quit.requestQuitWithoutAsking();
    });
    // The desktop's logout asks the session's clients to save and go: the same path.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &quit, [&quit](QSessionManager &) {
        quit.requestQuitWithoutAsking();
    });
    // The confirmation shows in the main window, which may be closed while the call is in the mini window.
    QObject::connect(&quit, &hv::QuitController::confirmingChanged, &windowRouter, [&quit, &windowRouter] {
        if (quit.isConfirming()) {
            windowRouter.requestMain();
        }
    });

    hv::AppCommands commands(&services, {});

    // While a hang is live, a logout or shutdown waits for the app to leave it, and tells it to.
    hv::ShutdownInhibitor inhibitor(QDBusConnection::systemBus());
    QObject::connect(&inhibitor, &hv::ShutdownInhibitor::shutdownImminent, &quit, [&quit] {
        quit.requestQuitWithoutAsking();
    });
    // The parties store reports no change of its current party to the outside yet, so the live state is
    // sampled: once a second is soon enough for a lock on logout and for the menu's enabled states.
    QTimer liveHangSampler;
    liveHangSampler.setInterval(std::chrono::seconds(1));
    QObject::connect(&liveHangSampler, &QTimer::timeout, &inhibitor, [&] {
        inhibitor.setHangLive(hasLiveHang());
        commands.refresh();
    });
    liveHangSampler.start();

    QQmlApplicationEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    QQmlComponent mainComponent(&engine, QUrl(u"qrc:/Hv/App/Main.qml"_s));
    QQmlComponent miniComponent(&engine, QUrl(u"qrc:/Hv/App/MiniCallWindow.qml"_s));
    for (auto *component : {&mainComponent, &miniComponent}) {
        if (component->isError()) {
            qCCritical(lcApp).noquote() << component->errorString();
            return 1;
        }
    }
    std::vector<std::unique_ptr<QObject>> windows;
    const auto makeWindow = [&](hv::WindowDestination destination) -> QWindow * {
        auto &component = destination == hv::WindowDestination::Main ? mainComponent : miniComponent;
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{u"commands"_s, QVariant::fromValue(&commands)}, {u"quit"_s, QVariant::fromValue(&quit)}}));
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        if (!window) {
            qCCritical(lcApp).noquote() << component.errorString();
            return nullptr;
        }
        windows.push_back(std::move(object));
        return window;
    };
    hv::WindowHost host(&windowRouter, clock, makeWindow);
    std::vector<std::unique_ptr<hv::WindowCloseGuard>> guards;
    QObject::connect(&host, &hv::WindowHost::windowCreated, &app, [&](hv::WindowDestination destination, QWindow *window) {
        const auto style = destination == hv::WindowDestination::Main ? hv::WindowCloseGuard::Style::Main
                                                                       : hv::WindowCloseGuard::Style::FloatingCall;
        auto guard = std::make_unique<hv::WindowCloseGuard>(style, [&services, destination] {
            return hv::callWindowMayClose(QPointer(&services), destination);
        });
        guard->install(window);
        guards.push_back(std::move(guard));
        if (destination == hv::WindowDestination::Main) {
            QObject::connect(
                qobject_cast<QQuickWindow *>(window),
                &QQuickWindow::frameSwapped,
                &app,
                [] {
                    hv::Signposts::endColdLaunch();
                    // For launch timings and trace runs, which start the app and let it quit by itself. Not
                    // quit(): that asks every window to close first, and the call windows may refuse.
                    if (qEnvironmentVariableIsSet("HOVELLA_QUIT_AFTER_LAUNCH")) {
                        QCoreApplication::exit(0);
                    }
                },
                Qt::SingleShotConnection);
        }
    });
    host.setActivationToken(launchActivationToken());

    QObject::connect(&instance,
                     &hv::SingleInstance::messageReceived,
                     &host,
                     [&host, &windowRouter](const hv::InstanceMessage &message) {
                         host.setActivationToken(message.activationToken);
                         const auto later = parseArguments(QStringList{QString()} + message.arguments);
                         if (later.link) {
                             hv::detach(openIncomingLink(QPointer(&windowRouter), *later.link));
                         } else if (!later.autostart) {
                             // Launching the app again is how a user on Linux brings it back.
                             windowRouter.requestMain();
                         }
                     });

    // A login launch shows no window; any other launch shows the main window (a link opens it too).
    if (launch.link) {
        hv::detach(openIncomingLink(QPointer(&windowRouter), *launch.link));
    } else if (!launch.autostart) {
        windowRouter.requestMain();
    }

    const int code = QGuiApplication::exec();
    // Windows go before the objects their views point at.
    guards.clear();
    windows.clear();
    return code;
}
