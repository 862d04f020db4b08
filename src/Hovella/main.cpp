#include "CoreModels/AppConfig.h"
#include "CoreModels/AppInfo.h"
#include "Observability/TelemetryBootstrap.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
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
    return QGuiApplication::exec();
}
