import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// A send or media failure under the list, until its Dismiss clears the error in the store.
Item {
    id: root

    property string symbol
    property string message
    property string dismissName
    signal dismissed()

    implicitHeight: row.implicitHeight + 16
    Accessible.role: Accessible.Grouping
    Accessible.name: root.message

    Row {
        id: row
        x: 12
        y: 8
        width: root.width - 24
        spacing: 8

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: root.symbol
            size: 16
            color: Theme.systemRed
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 16 - dismiss.width - 16
            text: root.message
            textFormat: Text.PlainText
            font: Theme.captionFont
            color: Theme.systemRed
            wrapMode: Text.Wrap
        }
        SquishyButton {
            id: dismiss
            objectName: root.dismissName
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Dismiss")
            font: Theme.captionFont
            foreground: "white"
            background: Rectangle {
                radius: height / 2
                color: Qt.rgba(1, 1, 1, 0.12)
                FocusRing { visible: dismiss.visualFocus }
            }
            leftPadding: 10
            rightPadding: 10
            onClicked: root.dismissed()
        }
    }
}
