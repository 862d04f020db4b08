import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Home

// The trailing column: People or Details for whatever the sidebar selected.
Rectangle {
    id: root

    required property HomeController home

    objectName: "mac.home.inspector"
    color: Theme.inspectorBackground

    Rectangle {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        color: Theme.separator
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 1
        spacing: 0

        Rectangle {
            objectName: "mac.home.inspector.tabs"
            Layout.alignment: Qt.AlignHCenter
            Layout.margins: 12
            implicitWidth: tabs.implicitWidth + 4
            implicitHeight: tabs.implicitHeight + 4
            radius: 8
            color: Qt.rgba(Theme.label.r, Theme.label.g, Theme.label.b, 0.06)
            Accessible.role: Accessible.PageTabList
            Accessible.name: qsTr("Inspector")

            Row {
                id: tabs
                anchors.centerIn: parent
                spacing: 2

                HomeInspectorTabButton {
                    objectName: "mac.home.inspector.tab.people"
                    text: qsTr("People")
                    symbol: "person.2"
                    selected: root.home.navigation.inspectorTab === HomeKinds.People
                    onClicked: root.home.navigation.setInspectorTab(HomeKinds.People)
                }
                HomeInspectorTabButton {
                    objectName: "mac.home.inspector.tab.details"
                    text: qsTr("Details")
                    symbol: "info.circle"
                    selected: root.home.navigation.inspectorTab === HomeKinds.Details
                    onClicked: root.home.navigation.setInspectorTab(HomeKinds.Details)
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }

        // People.
        Flickable {
            objectName: "mac.inspector.people"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.home.navigation.inspectorTab === HomeKinds.People
            contentHeight: people.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: people
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 4

                Label {
                    objectName: "mac.inspector.heading"
                    Layout.bottomMargin: 8
                    visible: root.home.inspector.peopleKind === HomeKinds.HangMembers
                    text: root.home.inspector.peopleHeading
                    textFormat: Text.PlainText
                    font: Theme.bodySemiboldFont
                    color: Theme.label
                }
                Repeater {
                    model: root.home.inspector.peopleKind === HomeKinds.HangMembers ? root.home.lists.inspectorMembers : null
                    delegate: RowLayout {
                        id: member
                        required property int index
                        required property string title
                        required property string subtitle
                        required property bool flag
                        objectName: "mac.inspector.member." + member.index
                        Layout.fillWidth: true
                        Layout.topMargin: 7
                        Layout.bottomMargin: 7
                        spacing: 10

                        PlayfulAvatar {
                            name: member.title
                            size: 34
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: member.title
                                textFormat: Text.PlainText
                                font: Theme.bodyFont
                                color: Theme.label
                                elide: Text.ElideRight
                            }
                            Label {
                                Layout.fillWidth: true
                                text: member.subtitle
                                textFormat: Text.PlainText
                                font: Theme.captionFont
                                color: Theme.secondaryLabel
                            }
                        }
                        Rectangle {
                            visible: member.flag
                            implicitWidth: 7
                            implicitHeight: 7
                            radius: 3.5
                            color: Theme.systemGreen
                        }
                    }
                }
                RowLayout {
                    objectName: "mac.inspector.friend"
                    Layout.fillWidth: true
                    visible: root.home.inspector.peopleKind === HomeKinds.SelectedFriend
                    spacing: 12

                    PlayfulAvatar {
                        name: root.home.inspector.inspectorFriendName
                        size: 44
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            Layout.fillWidth: true
                            text: root.home.inspector.inspectorFriendName
                            textFormat: Text.PlainText
                            font: Theme.bodySemiboldFont
                            color: Theme.label
                            elide: Text.ElideRight
                        }
                        Label {
                            text: qsTr("Friend")
                            font: Theme.captionFont
                            color: Theme.secondaryLabel
                        }
                    }
                }
                UnavailablePlaceholder {
                    objectName: "mac.inspector.unavailable"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(220, implicitHeight)
                    visible: root.home.inspector.peopleKind === HomeKinds.NoPeople || root.home.inspector.justYou
                    symbol: root.home.inspector.justYou ? "person.badge.plus" : "person.2"
                    title: root.home.inspector.justYou ? qsTr("Just you") : qsTr("People")
                    message: root.home.inspector.justYou ? qsTr("Invite someone after you open the hang.")
                                                        : qsTr("Select a friend or hang to see who’s there.")
                }
            }
        }

        // Details, made the first time the tab is chosen.
        FirstUseLoader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            wanted: root.home.navigation.inspectorTab === HomeKinds.Details
            visible: wanted
            sourceComponent: Flickable {
                objectName: "mac.inspector.details"
                contentHeight: details.implicitHeight + 32
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                ColumnLayout {
                    id: details
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 6

                    Label {
                        objectName: "mac.inspector.details.header"
                        text: root.home.inspector.detailsHeader
                        textFormat: Text.PlainText
                        font: Theme.captionFont
                        color: Theme.secondaryLabel
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: rows.implicitHeight
                        radius: 10
                        color: Theme.dark ? Theme.cardFill : "white"
                        border.width: Theme.dark ? 0 : 1
                        border.color: Theme.separator

                        Column {
                            id: rows
                            width: parent.width

                            Repeater {
                                model: root.home.lists.detailsRows
                                delegate: Item {
                                    id: detailRow
                                    required property int index
                                    required property string title
                                    required property string subtitle
                                    objectName: "mac.inspector.row." + detailRow.index
                                    width: rows.width
                                    height: 36
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: detailRow.title + ": " + detailRow.subtitle

                                    Label {
                                        anchors.left: parent.left
                                        anchors.leftMargin: 12
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: detailRow.title
                                        textFormat: Text.PlainText
                                        font: Theme.bodyFont
                                        color: Theme.label
                                        Accessible.ignored: true
                                    }
                                    Label {
                                        anchors.right: parent.right
                                        anchors.rightMargin: 12
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: Math.min(implicitWidth, parent.width * 0.6)
                                        text: detailRow.subtitle
                                        textFormat: Text.PlainText
                                        font: Theme.bodyFont
                                        color: Theme.secondaryLabel
                                        elide: Text.ElideRight
                                        horizontalAlignment: Text.AlignRight
                                        Accessible.ignored: true
                                    }
                                    Rectangle {
                                        visible: detailRow.index > 0
                                        anchors.top: parent.top
                                        anchors.left: parent.left
                                        anchors.leftMargin: 12
                                        anchors.right: parent.right
                                        height: 1
                                        color: Theme.separator
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
