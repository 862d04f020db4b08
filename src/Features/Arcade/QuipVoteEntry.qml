import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// An answer to vote on: its text, "Yours" on the viewer's own (which takes no vote) and on the others a radio mark,
// filled for the answer the server holds as the viewer's vote.
SquishyButton {
    id: entry

    required property string identifier
    required property var entryId
    required property bool mine
    required property bool selected
    required property string accessibleName
    required text
    required enabled
    required property color secondary

    objectName: entry.identifier
    Layout.fillWidth: true
    opacity: entry.mine ? 0.55 : 1
    Accessible.name: entry.accessibleName
    Accessible.checkable: !entry.mine
    Accessible.checked: entry.selected
    padding: 12

    background: Rectangle {
        radius: 18
        color: Qt.rgba(1, 1, 1, entry.selected ? 0.12 : 0.05)
        border.width: entry.selected ? 2 : 1
        border.color: entry.selected ? Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.8)
                                     : Qt.rgba(1, 1, 1, 0.08)

        FocusRing {
            cornerRadius: 18
            visible: entry.visualFocus
        }
    }
    contentItem: RowLayout {
        spacing: 8

        Label {
            Layout.fillWidth: true
            text: entry.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodySemiboldFont
            color: "white"
        }
        Label {
            objectName: entry.identifier + ".yours"
            visible: entry.mine
            text: qsTr("Yours")
            font.family: Theme.captionFont.family
            font.pixelSize: Theme.captionFont.pixelSize
            font.weight: Font.DemiBold
            color: entry.secondary
            leftPadding: 8
            rightPadding: 8
            topPadding: 3
            bottomPadding: 3
            background: Rectangle { radius: height / 2; color: Qt.rgba(1, 1, 1, 0.08) }
        }
        // The radio mark, filled for the entry the server holds as the viewer's vote.
        Rectangle {
            objectName: entry.identifier + ".radio"
            visible: !entry.mine
            implicitWidth: 24
            implicitHeight: 24
            radius: 12
            color: "transparent"
            border.width: 2.5
            border.color: entry.selected ? Theme.pink : Qt.rgba(1, 1, 1, 0.3)

            Rectangle {
                anchors.fill: parent
                anchors.margins: 5
                radius: width / 2
                color: Theme.pink
                scale: entry.selected ? 1 : 0.00001
                opacity: entry.selected ? 1 : 0
                Behavior on scale { enabled: Theme.animationsEnabled && !Theme.reduceMotion; NumberAnimation { duration: 180 } }
                Behavior on opacity { enabled: Theme.animationsEnabled && !Theme.reduceMotion; NumberAnimation { duration: 180 } }
            }
        }
    }
}
