import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// One picked person in the crew row; a tap takes them out. Each bubble lies over the one after it.
SquishyButton {
    id: root

    required property string name
    required property int position

    padding: 0
    z: -root.position
    Accessible.name: qsTr("Remove %1").arg(root.name)

    contentItem: Item {
        implicitWidth: 52
        implicitHeight: 52

        PlayfulAvatar {
            anchors.fill: parent
            name: root.name
            size: 52
        }

        // Separates the overlapping neighbours.
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.color: Theme.windowBackground
            border.width: 3
        }
    }
}
