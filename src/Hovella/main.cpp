#include "CoreModels/AppConfig.h"
#include "CoreModels/AppInfo.h"
#include "Observability/TelemetryBootstrap.h"
#include "Performance/MetricsForwarder.h"
#include "Performance/Signposts.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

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
