import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// The players' scores, highest first, on one line that scrolls sideways when it does not fit: each chip the
// player's avatar and score, the viewer's own chip brighter, the highlighted player's score in the accent colour.
Flickable {
    id: root

    // A keyed list of the players: name, score, own, highlighted.
    property KeyedListModel chips: null
    // Whether a strip narrower than the view sits in its middle rather than at its leading edge.
    property bool centred: false

    implicitHeight: row.implicitHeight
    contentWidth: row.implicitWidth
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Scores")

    Row {
        id: row

        x: root.centred ? Math.max(0, (root.width - row.width) / 2) : 0
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Repeater {
            model: root.chips

            delegate: Rectangle {
                id: chip

                required property int index
                required property string name
                required property int score
                required property bool own
                required property bool highlighted

                objectName: "party.arcade.score." + chip.index
                implicitWidth: chipRow.implicitWidth + 16
                implicitHeight: chipRow.implicitHeight + 8
                width: implicitWidth
                height: implicitHeight
                radius: height / 2
                color: Qt.rgba(1, 1, 1, chip.own ? 0.1 : 0.04)
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("%1, %2 points").arg(chip.name).arg(chip.score)

                Row {
                    id: chipRow

                    anchors.centerIn: parent
                    spacing: 6

                    PlayfulAvatar {
                        anchors.verticalCenter: parent.verticalCenter
                        name: chip.name
                        size: 22
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: chip.score
                        textFormat: Text.PlainText
                        font: Theme.subheadlineFont
                        color: chip.highlighted ? Theme.accent : Qt.rgba(1, 1, 1, 0.72)
                    }
                }
            }
        }
    }
}
