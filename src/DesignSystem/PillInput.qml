import QtQuick
import QtQuick.Templates as T
import Hv.DesignSystem

// A rounded field around an input (a text field, a phone number row): 12 above and below, 16 at the sides.
// The content is the single child; give it `anchors.fill: parent` to take the field's width.
T.Pane {
    id: root

    implicitWidth: Math.max(root.implicitBackgroundWidth, root.contentWidth + root.leftPadding + root.rightPadding)
    implicitHeight: Math.max(root.implicitBackgroundHeight, root.contentHeight + root.topPadding + root.bottomPadding)
    topPadding: 12
    bottomPadding: 12
    leftPadding: Theme.space4
    rightPadding: Theme.space4
    font: Theme.bodyFont

    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: Theme.controlBackground
        }
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(Theme.separator.r, Theme.separator.g, Theme.separator.b, Theme.separator.a * 0.72)
        }
    }
}
