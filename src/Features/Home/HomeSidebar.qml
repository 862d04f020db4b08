import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Home

// The leading column: New Hang, Home and Invite a Friend, then the live hangs, friends and recent hangs, each
// only when it has rows (or a hint when all are empty), and the connection row pinned beneath.
Rectangle {
    id: root

    required property HomeController home

    color: Theme.sidebarBackground

    component SectionHeader: Label {
        textFormat: Text.PlainText
        leftPadding: 10
        topPadding: 14
        bottomPadding: 4
        font: Theme.captionFont
        color: Theme.secondaryLabel
    }

    Flickable {
        id: flick
        objectName: "mac.home.sidebar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: connection.top
        contentHeight: list.implicitHeight + 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: list
            x: 8
            y: 8
            width: flick.width - 16
            spacing: 2

            SidebarRow {
                objectName: "mac.home.newHang"
                Layout.fillWidth: true
                text: qsTr("New Hang")
                symbol: "plus.circle.fill"
                foreground: Theme.accentText
                semibold: true
                ToolTip.text: qsTr("Choose people and start a new hang (Ctrl+N)")
                onActivated: root.home.hangPicker.open()
            }
            SidebarRow {
                objectName: "mac.home.overview"
                Layout.fillWidth: true
                text: qsTr("Home")
                symbol: "house"
                selected: root.home.navigation.selectionKind === HomeKinds.OverviewSelected
                onActivated: root.home.navigation.selectOverview()
            }
            SidebarRow {
                objectName: "mac.home.inviteFriend"
                Layout.fillWidth: true
                text: root.home.sidebar.inviteText
                symbol: "person.badge.plus"
                enabled: !root.home.sheets.friendInviteLoading
                ToolTip.text: qsTr("Create a link to invite someone to Hovella")
                accessibleName: root.home.sidebar.inviteAccessibleName
                onActivated: root.home.sheets.inviteFriend()
            }

            SectionHeader {
                visible: root.home.lists.liveRows.count > 0
                text: qsTr("Live Now")
            }
            Repeater {
                model: root.home.lists.liveRows
                delegate: SidebarRow {
                    id: row
                    required property int index
                    required property string key
                    required property string title
                    // The model's: a hang of the viewer alone shows the viewer.
                    required avatarName
                    objectName: "mac.home.live." + index
                    Layout.fillWidth: true
                    text: row.title
                    // A friend and a hang with that friend share the title: the name says which is which.
                    accessibleName: qsTr("%1, live hang").arg(row.title)
                    liveDot: true
                    selected: root.home.navigation.selectionKind === HomeKinds.PartySelected && root.home.navigation.selectionKey === row.key
                    onActivated: root.home.navigation.selectParty(row.key)
                }
            }

            SectionHeader {
                visible: root.home.lists.friendRows.count > 0
                text: qsTr("Friends")
            }
            Repeater {
                model: root.home.lists.friendRows
                delegate: SidebarRow {
                    id: friendRow
                    required property int index
                    required property string key
                    required property string title
                    objectName: "mac.home.friend." + index
                    Layout.fillWidth: true
                    text: friendRow.title
                    // A friend and a hang with that friend share the title: the name says which is which.
                    accessibleName: qsTr("%1, friend").arg(friendRow.title)
                    avatarName: friendRow.title
                    selected: root.home.navigation.selectionKind === HomeKinds.FriendSelected && root.home.navigation.selectionKey === friendRow.key
                    onActivated: root.home.navigation.selectFriend(friendRow.key)
                }
            }

            SectionHeader {
                visible: root.home.lists.recentRows.count > 0
                text: qsTr("Recent Hangs")
            }
            Repeater {
                model: root.home.lists.recentRows
                delegate: SidebarRow {
                    id: recentRow
                    required property int index
                    required property string key
                    required property string title
                    // The model's: a hang of the viewer alone shows the viewer.
                    required avatarName
                    objectName: "mac.home.recent." + index
                    Layout.fillWidth: true
                    text: recentRow.title
                    // A friend and a hang with that friend share the title: the name says which is which.
                    accessibleName: qsTr("%1, recent hang").arg(recentRow.title)
                    selected: root.home.navigation.selectionKind === HomeKinds.PartySelected && root.home.navigation.selectionKey === recentRow.key
                    onActivated: root.home.navigation.selectParty(recentRow.key)
                }
            }

            Label {
                objectName: "mac.home.hint"
                Layout.fillWidth: true
                Layout.topMargin: 12
                leftPadding: 10
                rightPadding: 10
                visible: root.home.sidebar.showHint
                text: qsTr("Your friends and recent hangs will appear here.")
                font: Theme.captionFont
                color: Theme.secondaryLabel
                wrapMode: Text.WordWrap
            }
        }
    }

    Rectangle {
        id: connection
        objectName: "mac.home.connection"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 36
        color: Qt.rgba(Theme.windowBackground.r, Theme.windowBackground.g, Theme.windowBackground.b, 0.85)
        Accessible.role: Accessible.StaticText
        Accessible.name: root.home.sidebar.connectionText

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            height: 1
            color: Theme.separator
        }
        Row {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 7

            Rectangle {
                objectName: "mac.home.connection.dot"
                anchors.verticalCenter: parent.verticalCenter
                width: 7
                height: 7
                radius: 3.5
                color: root.home.sidebar.realtime ? Theme.systemGreen : "#ff9f0a"
            }
            Label {
                objectName: "mac.home.connection.text"
                text: root.home.sidebar.connectionText
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.secondaryLabel
                Accessible.ignored: true
            }
        }
    }
}
