import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Home

// The home's toolbar: the shown page's title over the detail column, then Refresh, the inspector's toggle and the
// account button with its popover.
Rectangle {
    id: root

    required property HomeController home
    //! The signed-in user's avatar, as the home view takes it.
    required property Component profileAvatar
    //! Where the title starts: past the sidebar column under it.
    property real titleInset: 20

    objectName: "mac.home.toolbar"
    height: 52
    color: Theme.toolbarBackground

    Label {
        objectName: "mac.home.navigationTitle"
        anchors.left: parent.left
        anchors.leftMargin: root.titleInset
        anchors.right: tools.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        visible: !root.home.chrome.showCallSurface
        text: root.home.chrome.detailTitle
        textFormat: Text.PlainText
        font: Theme.bodySemiboldFont
        color: Theme.label
        elide: Text.ElideRight
    }
    Row {
        id: tools
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        ToolbarButton {
            objectName: "mac.home.refresh"
            text: qsTr("Refresh")
            help: qsTr("Refresh hangs and friends")
            symbol: "arrow.clockwise"
            busy: root.home.refresh.running
            enabled: !root.home.refresh.running
            onClicked: root.home.refresh.start()
        }
        ToolbarButton {
            objectName: "mac.home.toggleInspector"
            text: root.home.chrome.inspectorToggleName
            help: root.home.chrome.inspectorToggleHelp
            symbol: "sidebar.right"
            onClicked: root.home.navigation.toggleInspector()
        }
        AbstractButton {
            id: account
            objectName: "mac.home.account"
            implicitWidth: 32
            implicitHeight: 32
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            text: qsTr("Account")
            Accessible.role: Accessible.Button
            Accessible.name: account.text
            Accessible.description: qsTr("Account and profile")
            Accessible.onPressAction: account.clicked()
            Keys.onShortcutOverride: event => event.accepted = (event.key === Qt.Key_Return
                                                                 || event.key === Qt.Key_Space)
            Keys.onReturnPressed: account.clicked()
            Keys.onSpacePressed: account.clicked()
            HelpTip {
                text: qsTr("Account and profile")
                shown: account.hovered && !root.home.sheets.accountPresented
            }
            onClicked: root.home.sheets.toggleAccount()

            contentItem: Item {
                Loader {
                    id: toolbarAvatar
                    anchors.centerIn: parent
                    // A new version builds the avatar anew, so it reads the photo again.
                    readonly property int version: root.home.sheets.avatarVersion
                    sourceComponent: root.profileAvatar
                    onVersionChanged: {
                        toolbarAvatar.active = false
                        toolbarAvatar.active = true
                    }
                    onLoaded: {
                        item.name = root.home.account.name
                        item.userID = root.home.account.userID
                        item.size = 26
                        item.version = toolbarAvatar.version
                    }
                }
            }
            background: FocusRing {
                cornerRadius: 16
                visible: account.visualFocus
            }

            // Made the first time it opens.
            FirstUseLoader {
                wanted: root.home.sheets.accountPresented
                sourceComponent: AccountPopover {
                    parent: account
                    y: account.height + 6
                    x: account.width - width
                    home: root.home
                    avatar: root.profileAvatar
                }
            }
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.separator
    }
}
