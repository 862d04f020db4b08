import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// A text field on the dark game sheet.
TextField {
    id: root

    font: Theme.bodyFont
    color: "white"
    placeholderTextColor: Qt.rgba(1, 1, 1, 0.6)
    leftPadding: 14
    rightPadding: 14
    topPadding: 10
    bottomPadding: 10
    Accessible.name: root.placeholderText

    background: Rectangle {
        radius: 12
        color: Qt.rgba(1, 1, 1, 0.08)
        border.width: root.activeFocus ? 2 : 1
        border.color: root.activeFocus ? Theme.focusRing : Qt.rgba(1, 1, 1, 0.12)
    }
}
