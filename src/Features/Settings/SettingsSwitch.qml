import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// The on/off switch of the settings forms, in the accent colour when on.
Switch {
    id: root

    implicitWidth: root.indicator.implicitWidth + root.leftPadding + root.rightPadding
    implicitHeight: root.indicator.implicitHeight + root.topPadding + root.bottomPadding
    Accessible.name: root.text

    indicator: Rectangle {
        x: root.leftPadding
        y: (root.height - height) / 2
        implicitWidth: 38
        implicitHeight: 22
        radius: 11
        color: root.checked ? Theme.accent : Theme.separator

        Rectangle {
            x: root.checked ? parent.width - width - 2 : 2
            y: 2
            width: 18
            height: 18
            radius: 9
            color: "white"
        }
        FocusRing {
            cornerRadius: parent.radius
            visible: root.visualFocus
        }
    }
    contentItem: Item {}
}
