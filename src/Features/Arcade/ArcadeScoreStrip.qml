import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// The players' scores, highest first, on one line (what does not fit is cut off); the viewer's chip stands out.
Row {
    id: root

    // A keyed list of the players: name, score, own, highlighted.
    property KeyedListModel chips: null

    spacing: 6
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Scores")

    Repeater {
        model: root.chips

        delegate: Label {
            id: chip

            required property int index
            required property string name
            required property int score
            required property bool own

            objectName: "party.arcade.score." + chip.index
            text: chip.name + "  " + chip.score
            font: Theme.captionFont
            color: "white"
            leftPadding: 8
            rightPadding: 8
            topPadding: 3
            bottomPadding: 3
            Accessible.name: qsTr("%1, %2 points").arg(chip.name).arg(chip.score)
            background: Rectangle {
                radius: height / 2
                color: chip.own ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(1, 1, 1, 0.08)
            }
        }
    }
}
