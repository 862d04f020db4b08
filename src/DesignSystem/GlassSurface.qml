import QtQuick
import Hv.DesignSystem

// The "glass" behind floating controls over video: a translucent light fill with a hairline, or the tint
// when `active`. With reduced transparency (or `reduced` forced, as hot devices do) it is the solid form:
// black at 0.45 with a white 0.18 hairline, the tint when active. Set `radius` for a capsule or circle.
Rectangle {
    id: root

    property bool active: false
    property color tint: Theme.accent
    property bool reduced: Theme.reduceTransparency

    color: root.active ? root.tint : root.reduced ? Qt.rgba(0, 0, 0, 0.45) : Qt.rgba(1, 1, 1, 0.14)

    // Over a bright picture the light glass is nearly white itself: a faint dark rim just outside keeps its edge.
    Rectangle {
        anchors.fill: parent
        anchors.margins: -1
        radius: root.radius + 1
        visible: !root.active && !root.reduced
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(0, 0, 0, 0.18)
    }
    // The hairline lies over the fill, inside the edge (a Rectangle's own border would replace the fill).
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: 1
        border.color: root.reduced ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(1, 1, 1, 0.2)
    }
}
