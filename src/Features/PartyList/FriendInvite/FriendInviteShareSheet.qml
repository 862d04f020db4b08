import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.PartyList

// Hands a friend invite link on: copy it, or send it by e-mail. The link itself is not shown.
Item {
    id: root

    required property FriendInviteShareModel sheet

    objectName: "friends.invite.sheet"
    implicitWidth: 440
    implicitHeight: 260

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.sheet.done()
    }

    // Rounded as the sheet that holds it.
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: Theme.windowBackground
    }

    ColumnLayout {
        anchors.top: parent.top
        anchors.left: parent.left
        width: Math.min(parent.width, 440)
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 32
        spacing: 24

        RowLayout {
            Layout.fillWidth: true
            Layout.rightMargin: 48

            Label {
                text: qsTr("Add a friend")
                font: Theme.title2Font
                color: Theme.label
                Accessible.role: Accessible.Heading
            }
            Item { Layout.fillWidth: true }
            SquishyButton {
                objectName: "friends.invite.done"
                text: qsTr("Done")
                foreground: Theme.accentText
                onClicked: root.sheet.done()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.rightMargin: 48
            spacing: 12

            Label {
                text: qsTr("Invite via")
                font: Theme.subheadlineSemiboldFont
                color: Theme.secondaryLabel
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                SquishyButton {
                    objectName: "friends.invite.copy"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 40
                    symbol: root.sheet.copySymbol
                    text: root.sheet.copyTitle
                    foreground: Theme.onAccent
                    font: Theme.bodySemiboldFont
                    background: Rectangle { radius: 10; color: Theme.accent }
                    onClicked: root.sheet.copy()
                }

                SquishyButton {
                    objectName: "friends.invite.share"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 40
                    symbol: "envelope.open.fill"
                    text: qsTr("Send by E-mail…")
                    font: Theme.bodySemiboldFont
                    background: Rectangle {
                        radius: 10
                        color: Theme.controlBackground
                        border.color: Theme.separator
                    }
                    onClicked: root.sheet.shareByEmail()
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.rightMargin: 48
            implicitHeight: 1
            color: Theme.separator
        }
    }
}
