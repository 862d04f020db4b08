#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "CoreModels/AppConfig.h"
#include "CoreModels/AppInfo.h"
#include "Features/Shell/AppServices.h"
#include "Features/Shell/RemotePushIntake.h"
#include "Features/Shell/WindowRouter.h"
#include "Observability/TelemetryBootstrap.h"
#include "Performance/MetricsForwarder.h"
#include "Performance/Signposts.h"
#include "Session/SystemCallReporting.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    // A cold launch is measured from the first line of the process to the main window's first frame.
    hv::Signposts::beginColdLaunch();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(u"Hovella"_s);
    QGuiApplication::setOrganizationDomain(u"hovella.dev"_s);
    QGuiApplication::setDesktopFileName(u"dev.hovella.app"_s);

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
    hv::AppServices services(hv::AppConfig::fromProcess(),
                             hv::CallReporters::platformDefault(),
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

    QQmlApplicationEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    QObject::connect(
        &engine,
        &QQmlApplicationEngine::objectCreationFailed,
        &app,
        [] {
            QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
    engine.load(QUrl(u"qrc:/Hv/App/Main.qml"_s));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    if (auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst())) {
        QObject::connect(
            window,
            &QQuickWindow::frameSwapped,
            &app,
            [] {
                hv::Signposts::endColdLaunch();
                // For launch timings and trace runs, which start the app and let it quit by itself.
                if (qEnvironmentVariableIsSet("HOVELLA_QUIT_AFTER_LAUNCH")) {
                    QCoreApplication::quit();
                }
            },
            Qt::SingleShotConnection);
    }
    return QGuiApplication::exec();
}
