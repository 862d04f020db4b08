import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Hv.DesignSystem

// One row of the sidebar: an optional avatar or symbol, a one-line text and an optional live dot. Selected rows
// are tinted; Space and Return choose the row like a click. A button, so that screen readers read it as one (the
// toolkit gives a plain control no role but its own).
T.AbstractButton {
    id: root

    property string symbol
    property string avatarName
    property bool selected: false
    property bool liveDot: false
    property color foreground: Theme.label
    property bool semibold: false
    //! What a screen reader reads; the text unless a row needs more to tell it apart.
    property string accessibleName: root.text

    signal activated()

    implicitHeight: 32
    leftPadding: 10
    rightPadding: 10
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    // The toolkit names a button after its text whenever the text changes: naming it again on that change keeps
    // the row's own name.
    Accessible.name: root.text.length >= 0 ? root.accessibleName : ""
    Accessible.onPressAction: root.activated()
    // A focused control takes Return before the page's default-action shortcut sees it.
    Keys.onShortcutOverride: event => event.accepted = (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                                                         || event.key === Qt.Key_Space)
    Keys.onReturnPressed: root.activated()
    Keys.onEnterPressed: root.activated()
    Keys.onSpacePressed: root.activated()
    onClicked: root.activated()
    ToolTip.visible: root.hovered && root.ToolTip.text.length > 0
    ToolTip.delay: 600

    background: Rectangle {
        radius: 7
        color: root.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, Theme.dark ? 0.28 : 0.22)
                             : root.hovered ? Qt.rgba(Theme.label.r, Theme.label.g, Theme.label.b, 0.06) : "transparent"
        opacity: root.enabled ? 1 : 0.5

        FocusRing {
            cornerRadius: parent.radius
            visible: root.visualFocus
        }
    }

    contentItem: Row {
        spacing: 9
        opacity: root.enabled ? 1 : 0.5

        Item {
            width: 25
            height: 25
            anchors.verticalCenter: parent.verticalCenter

            PlayfulAvatar {
                anchors.fill: parent
                visible: root.avatarName.length > 0 && root.symbol.length === 0
                name: root.avatarName
                size: 25
            }
            Symbol {
                anchors.centerIn: parent
                visible: root.symbol.length > 0
                name: root.symbol
                size: 18
                color: root.foreground
            }
        }
        Label {
            objectName: "sidebar.row.text"
            anchors.verticalCenter: parent.verticalCenter
            width: root.availableWidth - 25 - 9 - (root.liveDot ? 7 + 9 + 6 : 0)
            text: root.text
            textFormat: Text.PlainText
            color: root.foreground
            font.family: Theme.bodyFont.family
            font.pixelSize: Theme.bodyFont.pixelSize
            font.weight: root.semibold ? Font.DemiBold : Font.Normal
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Rectangle {
            objectName: "sidebar.row.live"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.liveDot
            width: 7
            height: 7
            radius: 3.5
            color: Theme.systemGreen
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Live")
        }
    }
}
