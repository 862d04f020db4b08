#pragma once

#include "Hovella/AppCommands.h"
#include "Hovella/LaunchAtLogin.h"
#include "Hovella/MenuBarPanel.h"
#include "Hovella/QuitController.h"
#include "Hovella/Updater.h"

#include <QQmlEngine>

// The app's objects as QML sees them: made by main(), handed to the windows as required properties.
struct AppCommandsForeign
{
    Q_GADGET
    QML_FOREIGN(hv::AppCommands)
    QML_NAMED_ELEMENT(AppCommands)
    QML_UNCREATABLE("Made by the application")
};

struct QuitControllerForeign
{
    Q_GADGET
    QML_FOREIGN(hv::QuitController)
    QML_NAMED_ELEMENT(QuitController)
    QML_UNCREATABLE("Made by the application")
};

struct MenuBarPanelForeign
{
    Q_GADGET
    QML_FOREIGN(hv::MenuBarPanel)
    QML_NAMED_ELEMENT(MenuBarPanel)
    QML_UNCREATABLE("Made by the application")
};

struct MenuBarPanelRowsForeign
{
    Q_GADGET
    QML_FOREIGN(hv::MenuBarPanelRows)
    QML_NAMED_ELEMENT(MenuBarPanelRows)
    QML_UNCREATABLE("Made by the application")
};

struct UpdaterForeign
{
    Q_GADGET
    QML_FOREIGN(hv::Updater)
    QML_NAMED_ELEMENT(Updater)
    QML_UNCREATABLE("Made by the application")
};

struct LaunchAtLoginForeign
{
    Q_GADGET
    QML_FOREIGN(hv::LaunchAtLogin)
    QML_NAMED_ELEMENT(LaunchAtLogin)
    QML_UNCREATABLE("Made by the application")
};
