import QtQuick
import Hv.DesignSystem

// A generated avatar at a chosen saturation: a grey disc of the colour's own luminance over it, at 1 - saturation,
// mixes each pixel that far towards grey (the same blend a saturation filter makes).
Item {
    id: root

    required property string name
    property real size: 40
    property real saturation: 1

    readonly property color base: Theme.avatarColor(root.name)
    readonly property real luma: 0.2126 * root.base.r + 0.7152 * root.base.g + 0.0722 * root.base.b

    implicitWidth: root.size
    implicitHeight: root.size

    PlayfulAvatar {
        anchors.fill: parent
        name: root.name
        size: root.size
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        visible: root.saturation < 1
        color: Qt.rgba(root.luma, root.luma, root.luma, 1)
        opacity: 1 - root.saturation
    }
}
