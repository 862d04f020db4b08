import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// The players' scores, highest first, on one line (what does not fit is cut off); the viewer's chip stands out.
Row {
    id: root

    // {userId, name, score, own, highlighted} per player.
    property var chips: []

    spacing: 6
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Scores")

    Repeater {
        model: root.chips

        delegate: Label {
            required property var modelData
            required property int index

            objectName: "party.arcade.score." + index
            text: modelData.name + "  " + modelData.score
            font: Theme.captionFont
            color: "white"
            leftPadding: 8
            rightPadding: 8
            topPadding: 3
            bottomPadding: 3
            Accessible.name: qsTr("%1, %2 points").arg(modelData.name).arg(modelData.score)
            background: Rectangle {
                radius: height / 2
                color: modelData.own ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(1, 1, 1, 0.08)
            }
        }
    }
}
