import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.App
import Hv.AppViews

Window {
    id: root

    required property AppCommands commands
    required property QuitController quit
    required property CallSurfaces calls

    objectName: "app.miniCallWindow"
    width: 360
    height: 300
    // At least 320 × 240 and no maximum: people size the call to fit beside their other work.
    minimumWidth: 320
    minimumHeight: 240
    visible: false
    title: qsTr("Hovella Call")
    color: Theme.callBackground
    // The call window is always dark, whatever the desktop's appearance.
    palette.window: Theme.callBackground
    palette.windowText: "white"
    palette.button: Qt.lighter(Theme.callBackground, 1.8)
    palette.buttonText: "white"
    palette.disabled.buttonText: "#77777d"
    palette.mid: Qt.lighter(Theme.callBackground, 2.4)
    palette.dark: Qt.lighter(Theme.callBackground, 2.4)
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.onAccent

    Shortcut {
        sequence: "Ctrl+Shift+P"
        enabled: root.commands.miniCallEnabled
        onActivated: root.commands.toggleMiniCall()
    }
    // The main window's Call menu is not here: its keys are.
    Shortcut {
        sequence: "Ctrl+Shift+M"
        enabled: root.commands.muteEnabled
        onActivated: root.commands.toggleMute()
    }
    Shortcut {
        sequence: "Ctrl+Shift+L"
        enabled: root.commands.leaveEnabled
        onActivated: root.commands.leaveCall()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: root.quit.requestQuit()
    }

    // The call when it has been moved here, else a placeholder.
    CallSurfaceView {
        anchors.fill: parent
        calls: root.calls
        surfaceID: "mac.mini"
    }

    Connections {
        target: root.calls
        function onCloseMiniWindow() { root.close() }
    }
    // Gone another way than its close button while it still carries the call: the call goes back to main.
    onVisibleChanged: {
        if (!root.visible)
            root.calls.miniWindowGone()
    }
}
