import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Hv.DesignSystem

// The tray panel's bordered button: a symbol and/or a title; `prominent` fills it with the accent colour,
// `tint` colours an icon-only destructive button. Disabled buttons fade, since Qt 6.4 does not export the state.
T.Button {
    id: root

    property string symbol
    property bool prominent: false
    property color tint: Theme.label
    property bool small: false

    implicitWidth: Math.max(root.small ? 24 : 28, root.contentItem.implicitWidth + root.leftPadding + root.rightPadding)
    implicitHeight: root.small ? 24 : 28
    leftPadding: root.text.length > 0 ? Theme.space3 : Theme.space2
    rightPadding: root.leftPadding
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    font: Theme.calloutFont
    opacity: root.enabled ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()
    ToolTip.visible: root.hovered && ToolTip.text.length > 0
    ToolTip.delay: 600

    contentItem: Row {
        spacing: Theme.space1

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.symbol.length > 0
            name: root.symbol
            size: root.small ? 12 : 14
            color: root.prominent ? Theme.onAccent : root.tint
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.text.length > 0
            text: root.text
            textFormat: Text.PlainText
            font: root.font
            color: root.prominent ? Theme.onAccent : Theme.label
        }
    }

    background: Rectangle {
        radius: 6
        color: root.prominent ? Theme.accent : Theme.controlBackground
        border.width: root.prominent ? 0 : 1
        border.color: Theme.separator
        opacity: root.down ? 0.72 : root.hovered ? 0.9 : 1
    }
}
