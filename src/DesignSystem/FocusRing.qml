import QtQuick
import Hv.DesignSystem

// The keyboard focus outline of a control, drawn just outside the control's shape.
Rectangle {
    property real cornerRadius: 6

    objectName: "focusRing"

    anchors.fill: parent
    anchors.margins: -3
    radius: cornerRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
}
