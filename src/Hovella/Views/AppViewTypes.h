#pragma once

#include "Hovella/CallSurfaces/SessionSurface.h"
#include "Hovella/CallSurfaces/WarmUpItems.h"
#include "Hovella/Composition/CallScreenWarmUp.h"
#include "Hovella/Composition/MainWindowHome.h"
#include "Hovella/Desktop/QuitController.h"
#include "Hovella/Tray/MenuBarPanel.h"
#include "Hovella/Updater/Updater.h"

#include <QQmlEngine>

// The shell's objects as the tray panel, the update window and the settings window see them: made by main(),
// handed to the windows as required properties.
struct MenuBarPanelForeign
{
    Q_GADGET
    QML_FOREIGN(hv::MenuBarPanel)
    QML_NAMED_ELEMENT(MenuBarPanel)
    QML_UNCREATABLE("Made by the application")
};

struct MenuBarPanelRingForeign
{
    Q_GADGET
    QML_FOREIGN(hv::MenuBarPanelRing)
    QML_NAMED_ELEMENT(MenuBarPanelRing)
    QML_UNCREATABLE("Made by the application")
};

struct MenuBarPanelCurrentForeign
{
    Q_GADGET
    QML_FOREIGN(hv::MenuBarPanelCurrent)
    QML_NAMED_ELEMENT(MenuBarPanelCurrent)
    QML_UNCREATABLE("Made by the application")
};

struct MenuBarPanelRowsForeign
{
    Q_GADGET
    QML_FOREIGN(hv::MenuBarPanelRows)
    QML_NAMED_ELEMENT(MenuBarPanelRows)
    QML_UNCREATABLE("Made by the application")
};

struct QuitControllerForeign
{
    Q_GADGET
    QML_FOREIGN(hv::QuitController)
    QML_NAMED_ELEMENT(QuitController)
    QML_UNCREATABLE("Made by the application")
};

struct UpdaterForeign
{
    Q_GADGET
    QML_FOREIGN(hv::Updater)
    QML_NAMED_ELEMENT(Updater)
    QML_UNCREATABLE("Made by the application")
};

struct MainWindowHomeForeign
{
    Q_GADGET
    QML_FOREIGN(hv::MainWindowHome)
    QML_NAMED_ELEMENT(MainWindowHome)
    QML_UNCREATABLE("Made by the application")
};

struct CallScreenWarmUpForeign
{
    Q_GADGET
    QML_FOREIGN(hv::CallScreenWarmUp)
    QML_NAMED_ELEMENT(CallScreenWarmUp)
    QML_UNCREATABLE("Made by the application")
};

struct CallSurfacesForeign
{
    Q_GADGET
    QML_FOREIGN(hv::CallSurfaces)
    QML_NAMED_ELEMENT(CallSurfaces)
    QML_UNCREATABLE("Made by the application")
};

// Made by each window's call view, so that the in-call screen lives as long as the view shows it.
struct SessionSurfaceForeign
{
    Q_GADGET
    QML_FOREIGN(hv::SessionSurface)
    QML_NAMED_ELEMENT(SessionSurface)
};

struct CallStreamSurfaceForeign
{
    Q_GADGET
    QML_FOREIGN(hv::CallStreamSurface)
    QML_NAMED_ELEMENT(CallStreamSurface)
};

// A call's video stream as the call views pass it on: a value, equal to another exactly when it carries the same
// track, so that a tile given the same stream again draws on undisturbed.
struct VideoStreamHandleForeign
{
    Q_GADGET
    QML_FOREIGN(hv::VideoStreamHandle)
    QML_VALUE_TYPE(videoStreamHandle)
};

struct CallVideoItemForeign
{
    Q_GADGET
    QML_FOREIGN(hv::CallVideoItem)
    QML_NAMED_ELEMENT(CallVideoItem)
};

struct WarmUpVideoFrameForeign
{
    Q_GADGET
    QML_FOREIGN(hv::WarmUpVideoFrame)
    QML_NAMED_ELEMENT(WarmUpVideoFrame)
};

struct WarmUpStepWatchForeign
{
    Q_GADGET
    QML_FOREIGN(hv::WarmUpStepWatch)
    QML_NAMED_ELEMENT(WarmUpStepWatch)
};

struct FrameSwapWatchForeign
{
    Q_GADGET
    QML_FOREIGN(hv::FrameSwapWatch)
    QML_NAMED_ELEMENT(FrameSwapWatch)
};
