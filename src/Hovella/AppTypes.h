#pragma once

#include "Hovella/AppCommands.h"

#include <QQmlEngine>

// The app's objects as QML sees them: made by main(), handed to the windows as required properties.
struct AppCommandsForeign
{
    Q_GADGET
    QML_FOREIGN(hv::AppCommands)
    QML_NAMED_ELEMENT(AppCommands)
    QML_UNCREATABLE("Made by the application")
};
