import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Hv.DesignSystem

// A card of the overview grids: avatar, title, one caption line and a trailing symbol on a glassy rounded
// rectangle. Pressing shrinks it to 0.985 and strengthens its border; clicking only selects what it stands for.
T.Button {
    id: root

    property string cardTitle
    property string caption
    property string avatarName
    property string trailingSymbol
    property color trailingColor: Theme.secondaryLabel
    property string hint

    implicitHeight: 78
    padding: 16
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    scale: root.down ? 0.985 : 1
    Accessible.role: Accessible.Button
    Accessible.name: root.cardTitle
    Accessible.description: root.hint
    Accessible.onPressAction: root.clicked()
    // A focused control takes Return before the page's default-action shortcut sees it.
    Keys.onShortcutOverride: event => event.accepted = (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                                                         || event.key === Qt.Key_Space)
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    Behavior on scale {
        enabled: Theme.animationsEnabled
        NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
    }

    background: Rectangle {
        radius: 16
        color: root.hovered ? Theme.cardHoverFill : Theme.cardFill
        border.width: 1
        border.color: Qt.rgba(Theme.label.r, Theme.label.g, Theme.label.b, root.down ? 0.14 : 0.07)

        Behavior on border.color {
            enabled: Theme.animationsEnabled
            ColorAnimation { duration: 120; easing.type: Easing.OutQuad }
        }
        FocusRing {
            cornerRadius: parent.radius
            visible: root.visualFocus
        }
    }

    contentItem: Row {
        spacing: 14

        PlayfulAvatar {
            anchors.verticalCenter: parent.verticalCenter
            name: root.avatarName
            size: 48
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: root.availableWidth - 48 - 14 - 14 - 20
            spacing: 4

            Label {
                objectName: "card.title"
                width: parent.width
                text: root.cardTitle
                textFormat: Text.PlainText
                font: Theme.bodySemiboldFont
                color: Theme.label
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Label {
                objectName: "card.caption"
                width: parent.width
                text: root.caption
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.secondaryLabel
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            name: root.trailingSymbol
            size: 18
            color: root.trailingColor
        }
    }
}
