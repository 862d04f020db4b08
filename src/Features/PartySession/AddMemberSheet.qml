import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.PartySession

// "Invite people": who of the party is in the call, the members to ring and the people to add, and the
// invite link to copy or share. Always light, whatever the call screen around it.
Flickable {
    id: root

    // Null for a moment when the sheet closes: the model goes before this view does.
    required property AddMemberSheetModel sheet

    objectName: "party.invite.content"
    contentHeight: content.implicitHeight
    implicitHeight: content.implicitHeight
    clip: true
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    Column {
        id: content

        width: root.width
        padding: 24
        bottomPadding: 32
        spacing: 24

        Label {
            text: qsTr("Invite people")
            font: Theme.title2Font
            color: "#1c1c1e"
        }

        PartyActionErrorBanner {
            width: content.width - 48
            visible: (root.sheet?.actionError ?? "") !== ""
            message: root.sheet?.actionError ?? ""
            identifier: "party.invite.actionError"
        }

        Column {
            visible: (root.sheet?.inCall.count ?? 0) > 0
            spacing: 12

            Label { text: qsTr("In the call"); font: Theme.subheadlineSemiboldFont; color: "#6e6e73" }
            Flow {
                width: content.width - 48
                spacing: 8

                Repeater {
                    model: root.sheet?.inCall ?? null

                    InviteCircle {}
                }
            }
        }

        Column {
            visible: (root.sheet?.ringToJoin.count ?? 0) > 0
            spacing: 12

            Label { text: qsTr("Ring to join"); font: Theme.subheadlineSemiboldFont; color: "#6e6e73" }
            Flow {
                width: content.width - 48
                spacing: 8

                Repeater {
                    model: root.sheet?.ringToJoin ?? null

                    InviteCircle {
                        required property string key

                        onActivated: root.sheet.activate(key)
                    }
                }
            }
        }

        Column {
            objectName: "party.invite.empty"
            width: content.width - 48
            visible: root.sheet?.showsEmptyState ?? false
            spacing: 12
            topPadding: 32
            bottomPadding: 32

            Symbol { anchors.horizontalCenter: parent.horizontalCenter; name: "person.3.fill"; size: 34; color: Theme.accent }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("The whole crew is already here!")
                font: Theme.bodySemiboldFont
                color: "#1c1c1e"
            }
        }

        Rectangle {
            width: content.width - 48
            height: 1
            visible: root.sheet?.showsDivider ?? false
            color: Qt.rgba(0, 0, 0, 0.1)
        }

        Column {
            objectName: "party.invite.link"
            spacing: 12
            opacity: root.sheet?.hasInvite ? 1 : 0.45

            Label { text: qsTr("Invite via"); font: Theme.subheadlineSemiboldFont; color: "#6e6e73" }

            Row {
                spacing: 16

                SquishyButton {
                    objectName: "party.invite.link.copy"
                    enabled: root.sheet?.hasInvite ?? false
                    Accessible.name: root.sheet?.copied ? "Copied!" : "Copy link"
                    onClicked: root.sheet.copyLink(Theme.reduceMotion)

                    contentItem: Column {
                        spacing: 8
                        width: 64

                        Rectangle {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 56
                            height: 56
                            radius: 28
                            color: root.sheet?.copied ? Theme.accent : Theme.blue

                            Symbol {
                                anchors.centerIn: parent
                                name: root.sheet?.copied ? "checkmark" : "link"
                                size: 22
                                color: "white"
                            }
                        }
                        Label {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: root.sheet?.copied ? "Copied!" : "Copy link"
                            textFormat: Text.PlainText
                            font: Theme.subheadlineFont
                            color: "#6e6e73"
                        }
                    }
                }

                SquishyButton {
                    objectName: "party.invite.link.share"
                    enabled: root.sheet?.hasInvite ?? false
                    Accessible.name: "More"
                    Accessible.description: qsTr("Share the invite link by e-mail")
                    onClicked: Qt.openUrlExternally(root.sheet.shareMailURL())

                    contentItem: Column {
                        spacing: 8
                        width: 64

                        Rectangle {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 56
                            height: 56
                            radius: 28
                            color: Qt.rgba(0, 0, 0, 0.08)

                            Symbol {
                                anchors.centerIn: parent
                                name: "ellipsis"
                                size: 22
                                color: "#6e6e73"
                            }
                        }
                        Label {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "More"
                            font: Theme.subheadlineFont
                            color: "#6e6e73"
                        }
                    }
                }
            }
        }
    }
}
