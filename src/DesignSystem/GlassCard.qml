import QtQuick
import QtQuick.Templates as T
import Hv.DesignSystem

// A card around grouped content: padded 16, on the control background with a soft shadow and a hairline.
T.Pane {
    id: root

    implicitWidth: Math.max(root.implicitBackgroundWidth, root.contentWidth + root.leftPadding + root.rightPadding)
    implicitHeight: Math.max(root.implicitBackgroundHeight, root.contentHeight + root.topPadding + root.bottomPadding)
    padding: Theme.space4
    font: Theme.bodyFont

    background: Item {
        SoftShadow {
            anchors.fill: parent
            shadowColor: Qt.rgba(0, 0, 0, 0.06)
            cornerRadius: 14
            blur: 8
            offsetY: 2
        }
        Rectangle {
            anchors.fill: parent
            radius: 14
            color: Theme.controlBackground
        }
        Rectangle {
            anchors.fill: parent
            radius: 14
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(Theme.separator.r, Theme.separator.g, Theme.separator.b, Theme.separator.a * 0.62)
        }
    }
}
