#pragma once

#include "Async/SystemClock.h"

#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace hv {

class SingleInstance;

//! The launch's own flags and the link it was opened with, if any.
struct LaunchArguments
{
    bool autostart = false;
    std::optional<QUrl> link;
    //! The link as it was given: the invite parser judges the text itself, not a normalised URL.
    QString linkText;

    static LaunchArguments parse(const QStringList &arguments);
};

//! The running app: every object the process holds from launch to quit, built in named phases, each on what the
//! phases before it made. The phases are declared in the order they are built, and so destroyed the other way
//! round: the windows go before the objects their views show, the home and the calls before the services they
//! drive. The QML engine is made at the start of the launch, so that the main window's QML loads while the rest is
//! built, but it is declared, and so goes, between the windows and the objects they show.
class ProcessRoot
{
public:
    //! What the process sets up before the application object exists: the heaps, the video sink's backend, the
    //! start of the cold launch's measurement.
    static void prepare();

    explicit ProcessRoot(QGuiApplication &app);
    ~ProcessRoot();
    ProcessRoot(const ProcessRoot &) = delete;
    ProcessRoot &operator=(const ProcessRoot &) = delete;

    //! Builds every phase; a launch that ends here (handed to the running instance, a main window whose QML does not
    //! load) gives the exit code it ends with.
    std::optional<int> build();
    //! Runs the event loop until the quit path ends it; the windows go then, before the objects they show.
    int exec();

private:
    //! The main window's QML, loading on the engine's loader thread from the first phase on.
    struct Qml;
    //! What the launch itself needs: the work put off until the first frame, telemetry and the process's metrics.
    struct Launch;
    //! The window router, the contacts and permission gates and what each signed-in graph is given.
    struct Environment;
    //! The process's services (session, rings, music, pushes), started.
    struct Services;
    //! The root view's gates: invites, notifications, the version check, the router over them.
    struct RootScreens;
    //! The home, the call screens, the quit path, the menus' commands, the updater and the settings.
    struct HomeAndCalls;
    //! The windows: the main and mini call windows, the app's own windows, the tray.
    struct Windows;

    //! One instance per session: a later launch hands its arguments to the running one and ends with its code.
    std::optional<int> claimInstance();

    QGuiApplication &m_app;
    LaunchArguments m_arguments;
    std::shared_ptr<SystemClock> m_clock = std::make_shared<SystemClock>();
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<Launch> m_launch;
    std::unique_ptr<Environment> m_environment;
    std::unique_ptr<Services> m_services;
    std::unique_ptr<RootScreens> m_rootScreens;
    std::unique_ptr<HomeAndCalls> m_homeAndCalls;
    std::unique_ptr<Qml> m_qml;
    std::unique_ptr<Windows> m_windows;
};

} // namespace hv
