import QtQuick
import Hv.DesignSystem
import Hv.Settings

// The settings window: the sidebar of sections and the selected pane. It opens on General, and each showing
// lets the pane read the system's state again.
Window {
    id: root

    required property SettingsModel settings

    objectName: "app.settings"
    title: root.settings.pane ? root.settings.pane.title : qsTr("Settings")
    width: 760
    height: 560
    minimumWidth: 680
    minimumHeight: 560
    color: Theme.windowBackground
    visible: false

    onVisibleChanged: {
        if (root.visible) {
            root.settings.windowShown()
            view.focusSelectedSection()
        }
    }

    // Closes as the desktop's other windows do. Escape reaches the view only when no open list took it first.
    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: root.close()
    }

    SettingsView {
        id: view
        anchors.fill: parent
        model: root.settings
        Keys.onEscapePressed: root.close()
    }
}
