import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.AppViews

// The tray panel's hangs once signed in: the live ones to join, then the recent ones, or a line saying there are none.
ColumnLayout {
    id: section

    required property MenuBarPanel panel

    visible: section.panel.signedIn
    Layout.fillWidth: true
    spacing: 8

    Label {
        objectName: "menubar.empty"
        visible: section.panel.showsEmpty
        text: qsTr("No hangs yet.")
        font: Theme.calloutFont
        color: Theme.secondaryLabel
    }
    Repeater {
        model: section.panel.signedIn ? section.panel.liveRows : null

        delegate: RowLayout {
            id: liveRow

            required property int index
            required property string title
            required property string presence

            objectName: "menubar.live." + liveRow.index
            Layout.fillWidth: true
            spacing: 8
            Accessible.role: Accessible.Grouping
            Accessible.name: liveRow.title

            Rectangle {
                width: 7
                height: 7
                radius: 3.5
                color: Theme.systemGreen
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1

                Label {
                    Layout.fillWidth: true
                    text: liveRow.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: Theme.calloutFont.family
                    font.pixelSize: Theme.calloutFont.pixelSize
                    font.weight: Font.Medium
                    color: Theme.label
                }
                Label {
                    text: liveRow.presence
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.secondaryLabel
                }
            }
            PanelButton {
                objectName: "menubar.join." + liveRow.index
                text: qsTr("Join")
                prominent: true
                small: true
                enabled: section.panel.canJoin
                onClicked: section.panel.joinParty(liveRow.index)
            }
        }
    }
    Repeater {
        model: section.panel.signedIn ? section.panel.recentRows : null

        delegate: RowLayout {
            id: recentRow

            required property int index
            required property string title

            objectName: "menubar.recent." + recentRow.index
            Layout.fillWidth: true
            spacing: 8

            Rectangle {
                width: 7
                height: 7
                radius: 3.5
                color: Theme.secondaryLabel
                opacity: 0.4
            }
            Label {
                Layout.fillWidth: true
                text: recentRow.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.calloutFont
                color: Theme.secondaryLabel
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        height: 1
        color: Theme.separator
    }
}
