// The floor under the app's own windows: a bare Qt Quick window (a coloured rectangle and a line of text, nothing
// else) started the way the app starts; with --controls, the floor of a window made of Qt Quick Controls in the
// desktop's default style, as the app's are: an application window with a menu bar of two menus, a line of text and
// a button. It prints, on its own line, how long its first frame took from the first
// line of main() and, on the next line, the monotonic clock's time of that frame in microseconds (so that the one
// who started it can count from the start of the process), then either quits at once or stays idle for the seconds
// asked and prints how many frames it drew:
//   hv_bare_quick_window                  first frame, then quit
//   hv_bare_quick_window --idle SECONDS   first frame, then idle for SECONDS and print the frames drawn meanwhile
//   hv_bare_quick_window --controls       the window of controls instead (with or without --idle)
//   hv_bare_quick_window --size 1180x760  either window at that size rather than 900×600 (a software rasteriser's
//                                         first frame costs by the pixel: compare with a window of the same size)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

const char kBareWindow[] = R"(
import QtQuick
Window {
    width: 900; height: 600; visible: true; color: "#f4f2ee"
    Text { anchors.centerIn: parent; text: "Bare window"; font.pixelSize: 24 }
}
)";

const char kControlsWindow[] = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    width: 900; height: 600; visible: true; color: "#f4f2ee"
    menuBar: MenuBar {
        Menu { title: "File"; Action { text: "Quit" } }
        Menu { title: "Call"; Action { text: "Leave" } }
    }
    ColumnLayout {
        anchors.centerIn: parent
        Label { text: "Bare window"; font.pixelSize: 24 }
        Button { text: "Continue"; Layout.alignment: Qt.AlignHCenter }
    }
}
)";

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype idleAt = arguments.indexOf(u"--idle"_s);
    const int idleSeconds = idleAt >= 0 && idleAt + 1 < arguments.size() ? arguments.at(idleAt + 1).toInt() : 0;

    QQmlApplicationEngine engine;
    if (const qsizetype sizeAt = arguments.indexOf(u"--size"_s); sizeAt >= 0 && sizeAt + 1 < arguments.size()) {
        const QStringList size = arguments.at(sizeAt + 1).split(u'x');
        const int width = size.value(0).toInt();
        const int height = size.value(1).toInt();
        if (size.size() != 2 || width <= 0 || height <= 0) {
            std::fprintf(stderr, "--size takes WIDTHxHEIGHT\n");
            return 2;
        }
        engine.setInitialProperties({{u"width"_s, width}, {u"height"_s, height}});
    }
    engine.loadData(arguments.contains(u"--controls"_s) ? kControlsWindow : kBareWindow);
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    int frames = 0;
    bool first = true;
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
        if (first) {
            first = false;
            std::printf("firstFrame %.3f\nfirstFrameAt %lld\n",
                        double(sinceStart.nsecsElapsed()) / 1e6,
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                   std::chrono::steady_clock::now().time_since_epoch())
                                                   .count()));
            std::fflush(stdout);
            if (idleSeconds <= 0) {
                QCoreApplication::exit(0);
                return;
            }
            QTimer::singleShot(idleSeconds * 1000, &app, [&frames] {
                std::printf("idleFrames %d\n", frames);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
            return;
        }
        ++frames;
    });
    return app.exec();
}
