import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Hv.DesignSystem

// A bordered push button of the settings forms; `destructive` draws its text red.
T.Button {
    id: root

    property bool destructive: false

    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: 28
    leftPadding: 12
    rightPadding: 12
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    font: Theme.bodyFont
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    contentItem: Label {
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        color: root.destructive ? Theme.errorText : Theme.label
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        opacity: root.enabled ? 1 : 0.45
    }
    background: Rectangle {
        radius: 6
        color: root.down ? Qt.rgba(Theme.label.r, Theme.label.g, Theme.label.b, 0.14)
                         : root.hovered ? Qt.rgba(Theme.label.r, Theme.label.g, Theme.label.b, 0.08)
                                        : Theme.windowBackground
        border.width: 1
        border.color: Theme.separator
        opacity: root.enabled ? 1 : 0.6

        FocusRing {
            cornerRadius: parent.radius
            visible: root.visualFocus
        }
    }
}
