import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Hv.DesignSystem

// The large primary button of the detail pages: a symbol (or a small spinner while starting) and a text on
// a tinted capsule. Space, Return and Enter activate it; the help text shows as a tooltip on hover.
T.Button {
    id: root

    property string symbol
    property bool busy: false
    property color tint: Theme.accent
    property string help

    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: 44
    leftPadding: 22
    rightPadding: 22
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.description: root.help
    Accessible.onPressAction: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    HelpTip {
        // Over the button, as the toolkit's tip stood: the help names the friend, which only a plain tip shows
        // as typed.
        y: -implicitHeight - 3
        shown: root.hovered
        text: root.help
    }

    contentItem: Row {
        spacing: 8

        Item {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter

            // Made while busy only: most buttons never are.
            Loader {
                anchors.fill: parent
                active: root.busy
                sourceComponent: Spinner { running: true }
            }
            Symbol {
                anchors.centerIn: parent
                visible: !root.busy
                name: root.symbol
                size: 18
                color: ButtonLook.bubbleForeground(root.tint)
            }
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            font: Theme.bodySemiboldFont
            color: ButtonLook.bubbleForeground(root.tint)
        }
    }

    background: Rectangle {
        radius: height / 2
        color: root.tint
        opacity: !root.enabled ? 0.45 : root.down ? 0.78 : root.hovered ? 0.9 : 1

        FocusRing {
            cornerRadius: parent.radius
            visible: root.visualFocus
        }
    }
}
