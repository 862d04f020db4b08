import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Hv.DesignSystem
import Hv.AppViews

// The tray panel's footer: its buttons, then Quit.
ColumnLayout {
    id: section

    required property MenuBarPanel panel

    Layout.fillWidth: true
    spacing: 8

    // Signed in: New Hang, space, Settings, Open; signed out: Open, space, Settings.
    GridLayout {
        Layout.fillWidth: true
        rows: 1
        columnSpacing: 8

        PanelButton {
            objectName: "menubar.new"
            Layout.row: 0
            Layout.column: 0
            visible: section.panel.signedIn
            text: qsTr("New Hang")
            symbol: "plus"
            prominent: true
            enabled: section.panel.canJoin
            onClicked: section.panel.startNewHang()
        }
        Item {
            Layout.row: 0
            Layout.column: 1
            Layout.fillWidth: true
        }
        PanelButton {
            objectName: "menubar.settings"
            Layout.row: 0
            Layout.column: 2
            symbol: "gearshape"
            Accessible.name: qsTr("Settings")
            ToolTip.text: qsTr("Settings")
            onClicked: section.panel.openSettings()
        }
        PanelButton {
            objectName: "menubar.open"
            Layout.row: 0
            Layout.column: section.panel.signedIn ? 3 : 0
            text: qsTr("Open Hovella")
            symbol: "arrow.up.forward.app"
            onClicked: section.panel.openApp()
        }
    }

    // A tray item has no application menu around it: quitting lives here and in the item's menu.
    Rectangle {
        Layout.fillWidth: true
        height: 1
        color: Theme.separator
    }
    T.Button {
        id: quitButton

        objectName: "menubar.quit"
        Layout.fillWidth: true
        implicitHeight: 24
        hoverEnabled: true
        text: qsTr("Quit Hovella")
        Accessible.role: Accessible.Button
        Accessible.name: quitButton.text
        Accessible.onPressAction: section.panel.quit()
        onClicked: section.panel.quit()

        contentItem: RowLayout {
            Label {
                Layout.fillWidth: true
                text: quitButton.text
                textFormat: Text.PlainText
                font: Theme.calloutFont
                color: Theme.label
            }
            Label {
                text: qsTr("Ctrl+Q")
                font: Theme.captionFont
                color: Theme.secondaryLabel
            }
        }
        background: Rectangle {
            radius: 5
            color: Theme.separator
            opacity: quitButton.down ? 0.9 : quitButton.hovered ? 0.5 : 0
        }
    }
}
