import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Hv.DesignSystem

// One section of the settings sidebar: its symbol and title, tinted while selected. Space and Return choose it; Up
// and Down ask for the section above or below.
T.AbstractButton {
    id: root

    property string symbol
    property bool selected: false

    signal activated()
    signal moveRequested(int step)

    implicitHeight: 32
    leftPadding: 10
    rightPadding: 10
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.checkable: true
    Accessible.checked: root.selected
    Accessible.onPressAction: root.activated()
    Keys.onReturnPressed: root.activated()
    Keys.onEnterPressed: root.activated()
    Keys.onSpacePressed: root.activated()
    Keys.onUpPressed: root.moveRequested(-1)
    Keys.onDownPressed: root.moveRequested(1)
    onClicked: root.activated()

    background: Rectangle {
        radius: 7
        color: root.selected ? Theme.selectionFill
                             : root.hovered ? Qt.rgba(Theme.label.r, Theme.label.g, Theme.label.b, 0.06) : "transparent"

        FocusRing {
            cornerRadius: parent.radius
            visible: root.visualFocus
        }
    }
    contentItem: Row {
        spacing: 9

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            width: 22
            name: root.symbol
            size: 17
            color: Theme.label
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            font: Theme.bodyFont
            color: Theme.label
        }
    }
}
