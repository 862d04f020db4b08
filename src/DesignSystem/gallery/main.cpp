// Shows the design system's gallery; with --screenshot FILE it saves the rendered window and quits.

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include <cstdio>

// The plugin is linked in statically, so no library is loaded for it at run time; without this
// reference the engine would not find the module's types.
Q_IMPORT_QML_PLUGIN(Hv_DesignSystemPlugin)

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(u"Hovella Gallery"_s);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption screenshot(u"screenshot"_s, u"Save the rendered window to <file> and quit."_s, u"file"_s);
    parser.addOption(screenshot);
    parser.process(app);

    QQmlApplicationEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    engine.load(QUrl(u"qrc:/Hv/Gallery/Gallery.qml"_s));
    // load() returns nothing: after a QML error the list of roots is simply empty, and exec()
    // would then wait with no window to close.
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window) {
        return 1;
    }
    // The shot is armed before exec() but fires inside it, since the window needs a running event
    // loop to render. The window is the timer's context, so destroying it earlier cancels the
    // shot.
    if (parser.isSet(screenshot)) {
        const QString path = parser.value(screenshot);
        // A few frames in, so that fonts, layouts and the first animations have settled.
        QTimer::singleShot(1500, window, [window, path] {
            const QImage image = window->grabWindow();
            // A failed grab gives a null image and skips the save; either failure ends the program
            // with exit code 1.
            const bool saved = !image.isNull() && image.save(path);
            std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return QGuiApplication::exec();
}
