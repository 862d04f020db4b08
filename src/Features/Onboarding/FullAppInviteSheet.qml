import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Onboarding

// The invite that was opened: its preview, the accept button, the result or the failure. It draws the
// model's phase and turns each button into one call; closing always goes through the model.
Sheet {
    id: root

    required property InviteSheetModel sheet

    objectName: "invite.sheet"
    title: root.sheet.title
    width: Math.min(480, (parent ? parent.width : 480) - 48)
    fill: Theme.controlBackground
    cornerRadius: 16
    // The phase's own button, so that a keyboard user can go on with Return; the focus would otherwise fall
    // back to the sheet when the button that had it goes with its phase.
    initialFocus: acceptButton.visible ? acceptButton : doneButton.visible ? doneButton
                : retryButton.visible ? retryButton : null

    contentItem: ColumnLayout {
        spacing: 0

        // The title bar: the title and "Close".
        Item {
            Layout.fillWidth: true
            implicitHeight: 48
            Label {
                anchors.centerIn: parent
                text: root.sheet.title
                textFormat: Text.PlainText
                font: Theme.bodySemiboldFont
                color: Theme.label
            }
            Button {
                objectName: "invite.full.close"
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                flat: true
                background: PlainButtonBackground {}
                text: qsTr("Close")
                font: Theme.bodyFont
                contentItem: Label { textFormat: Text.PlainText; text: parent.text; font: parent.font; color: Theme.accentText }
                Accessible.name: text
                onClicked: root.sheet.close()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 24
            spacing: 16

            Symbol {
                Layout.alignment: Qt.AlignHCenter
                name: "envelope.open.fill"
                size: 42
                color: Theme.accent
            }

            // Checking.
            ColumnLayout {
                objectName: "invite.full.loading"
                visible: root.sheet.block === InviteSheetModel.Loading
                Layout.fillWidth: true
                spacing: 8
                Spinner { Layout.alignment: Qt.AlignHCenter; running: parent.visible }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: root.sheet.headline
                    textFormat: Text.PlainText
                    font: Theme.subheadlineFont
                    color: Theme.secondaryLabel
                }
            }

            // A party or friend preview.
            ColumnLayout {
                readonly property bool party: root.sheet.block === InviteSheetModel.PartyPreview
                visible: party || root.sheet.block === InviteSheetModel.FriendPreview
                Layout.fillWidth: true
                spacing: 16
                Label {
                    objectName: parent.party ? "invite.full.preview" : "invite.friend.preview"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: root.sheet.headline
                    textFormat: Text.PlainText
                    font: Theme.title2Font
                    color: Theme.label
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: root.sheet.detail
                    textFormat: Text.PlainText
                    font: Theme.bodySemiboldFont
                    color: Theme.secondaryLabel
                }
                BubbleButton {
                    id: acceptButton
                    objectName: parent.party ? "invite.full.accept" : "invite.friend.accept"
                    Layout.fillWidth: true
                    enabled: !root.sheet.busy
                    text: root.sheet.busy ? "" : parent.party ? qsTr("Accept invite") : qsTr("Add friend")
                    Accessible.name: parent.party ? qsTr("Accept invite") : qsTr("Add friend")
                    Accessible.description: parent.party ? qsTr("Adds this party to your signed-in account") : ""
                    onClicked: parent.party ? root.sheet.acceptParty() : root.sheet.addFriend()
                    Spinner {
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                        visible: root.sheet.busy
                        running: visible
                    }
                }
            }

            // A confirmation.
            ColumnLayout {
                readonly property bool party: root.sheet.block === InviteSheetModel.PartyConfirmation
                visible: party || root.sheet.block === InviteSheetModel.FriendConfirmation
                Layout.fillWidth: true
                spacing: 16
                PlayfulAvatar {
                    Layout.alignment: Qt.AlignHCenter
                    visible: !parent.party
                    name: root.sheet.friendName
                    size: 64
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Symbol {
                        visible: parent.parent.party
                        name: "checkmark.circle.fill"
                        size: 20
                        color: Theme.green
                    }
                    Label {
                        objectName: parent.parent.party ? "invite.full.confirmation" : "invite.friend.confirmation"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: root.sheet.headline
                        textFormat: Text.PlainText
                        font: Theme.bodySemiboldFont
                        color: parent.parent.party ? Theme.successText : Theme.label
                    }
                }
                BubbleButton {
                    id: doneButton
                    objectName: parent.party ? "invite.full.done" : "invite.friend.done"
                    Layout.fillWidth: true
                    text: qsTr("Done")
                    onClicked: root.sheet.close()
                }
            }

            // A failure, with "Try again" while there is something to try again.
            ColumnLayout {
                visible: root.sheet.block === InviteSheetModel.Failure
                Layout.fillWidth: true
                spacing: 16
                // The icon beside its text, the two centred together.
                RowLayout {
                    id: failure
                    objectName: "invite.full.error"
                    Layout.fillWidth: true
                    spacing: 6
                    Accessible.role: Accessible.StaticText
                    Accessible.name: root.sheet.headline
                    Item { Layout.fillWidth: true }
                    Symbol {
                        objectName: "invite.full.error.symbol"
                        Layout.alignment: Qt.AlignTop
                        name: "exclamationmark.triangle.fill"
                        size: 18
                        color: Theme.errorText
                    }
                    Label {
                        objectName: "invite.full.error.text"
                        // The sheet's width less the column's margins, the icon beside it and the spacers' gaps.
                        Layout.maximumWidth: root.availableWidth - 2 * 24 - 18 - 3 * failure.spacing
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: root.sheet.headline
                        textFormat: Text.PlainText
                        font: Theme.bodyFont
                        color: Theme.errorText
                        Accessible.ignored: true
                    }
                    Item { Layout.fillWidth: true }
                }
                BubbleButton {
                    id: retryButton
                    objectName: "invite.full.retry"
                    visible: root.sheet.canRetry
                    Layout.fillWidth: true
                    text: qsTr("Try again")
                    onClicked: root.sheet.retry()
                }
            }
        }
    }
}
