import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.AppViews

// The tray panel's ring: who rings into which hang, with Join and Decline, and the line under it.
ColumnLayout {
    id: section

    required property MenuBarPanel panel

    visible: section.panel.signedIn && section.panel.ring.waiting
    Layout.fillWidth: true
    spacing: 8

    ColumnLayout {
        spacing: 8

        RowLayout {
            spacing: 6

            Symbol {
                name: "bell.and.waves.left.and.right.fill"
                size: 14
                color: Theme.accent
            }
            Label {
                text: section.panel.ring.title
                textFormat: Text.PlainText
                font.family: Theme.calloutFont.family
                font.pixelSize: Theme.calloutFont.pixelSize
                font.weight: Font.DemiBold
                color: Theme.label
            }
        }
        Label {
            text: section.panel.ring.partyName
            textFormat: Text.PlainText
            font: Theme.captionFont
            color: Theme.secondaryLabel
        }
        RowLayout {
            spacing: 8

            PanelButton {
                objectName: "menubar.ring.accept"
                text: qsTr("Join")
                prominent: true
                enabled: section.panel.canJoin
                onClicked: section.panel.ring.accept()
            }
            PanelButton {
                objectName: "menubar.ring.decline"
                visible: section.panel.ring.canDecline
                text: qsTr("Decline")
                onClicked: section.panel.ring.decline()
            }
        }
    }
    Rectangle {
        Layout.fillWidth: true
        height: 1
        color: Theme.separator
    }
}
