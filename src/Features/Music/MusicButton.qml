import QtQuick
import Hv.DesignSystem

// A button of the music views: `prominent` fills it with the accent colour, `bordered` gives it a faint fill,
// `destructive` draws its title in red; otherwise it is plain text.
SquishyButton {
    id: root

    property bool prominent: false
    property bool bordered: false
    property bool destructive: false
    property bool fullWidth: false

    leftPadding: root.prominent || root.bordered ? 14 : 4
    rightPadding: leftPadding
    topPadding: root.prominent || root.bordered ? 9 : 4
    bottomPadding: topPadding
    foreground: root.prominent ? Theme.onAccent : root.destructive ? Theme.errorText : Theme.label

    background: Rectangle {
        radius: 10
        visible: root.prominent || root.bordered
        color: root.prominent ? Theme.accent : Theme.dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.06)
        border.width: root.visualFocus ? 2 : 0
        border.color: Theme.focusRing
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        Row {
            id: row

            anchors.horizontalCenter: root.fullWidth ? parent.horizontalCenter : undefined
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6

            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                visible: root.symbol !== ""
                name: root.symbol
                size: root.symbolSize
                color: root.foreground
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: root.text !== ""
                text: root.text
                textFormat: Text.PlainText
                font: root.font
                color: root.foreground
            }
        }
    }
}
