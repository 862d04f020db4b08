import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.AppViews

// The tray panel's row of the hang the user is in: its name and who is there, Mute and Leave, and the line under it.
ColumnLayout {
    id: section

    required property MenuBarPanel panel

    visible: section.panel.signedIn && section.panel.current.present
    Layout.fillWidth: true
    spacing: 8

    RowLayout {
        spacing: 8

        Symbol {
            name: "video.fill"
            size: 16
            color: Theme.accent
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1

            Label {
                Layout.fillWidth: true
                text: section.panel.current.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.calloutFont.family
                font.pixelSize: Theme.calloutFont.pixelSize
                font.weight: Font.DemiBold
                color: Theme.label
            }
            Label {
                text: section.panel.current.presence
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.secondaryLabel
            }
        }
        PanelButton {
            objectName: "menubar.mute"
            visible: section.panel.current.muteVisible
            symbol: section.panel.current.muted ? "mic.slash.fill" : "mic.fill"
            Accessible.name: section.panel.current.muteHelp
            ToolTip.text: section.panel.current.muteHelp
            onClicked: section.panel.current.toggleMute()
        }
        PanelButton {
            objectName: "menubar.leave"
            symbol: "phone.down.fill"
            tint: Theme.systemRed
            Accessible.name: qsTr("Leave")
            ToolTip.text: qsTr("Leave")
            onClicked: section.panel.current.leave()
        }
    }
    Rectangle {
        Layout.fillWidth: true
        height: 1
        color: Theme.separator
    }
}
