import QtQuick
import Hv.DesignSystem
import Hv.Arcade

// The sheet's background: dark, lit in the game's colour from the top-trailing and bottom-leading corners.
Rectangle {
    id: backdrop

    required property color tint

    anchors.fill: parent
    anchors.bottomMargin: -32 // square bottom corners: the sheet sits on the window's edge
    radius: 32
    clip: true
    color: Qt.rgba(0.1, 0.09, 0.14, 1)
    border.color: Qt.rgba(1, 1, 1, 0.08)
    border.width: 1

    Rectangle {
        x: parent.width - width / 2
        y: -height / 2
        width: 920
        height: 920
        radius: 460
        color: "transparent"
        RadialGlow { anchors.fill: parent; tint: backdrop.tint; strength: 0.32 }
    }
    Rectangle {
        x: -width / 2
        y: parent.height - 32 - height / 2
        width: 840
        height: 840
        radius: 420
        color: "transparent"
        RadialGlow { anchors.fill: parent; tint: backdrop.tint; strength: 0.16 }
    }
    // A faint light from the top edge down to the middle.
    Rectangle {
        objectName: "party.arcade.topLight"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: (parent.height - 32) / 2
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.05) }
            GradientStop { position: 1; color: "transparent" }
        }
    }
}
