import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.PartySession

// The call's invite sheet, over the whole call screen: the people to add once contacts are set up, else a line
// saying so. It keeps the light scheme of its design over the dark call.
Item {
    id: view

    required property PartySessionModel session

    Sheet {
        objectName: "party.invite.dialog"
        title: qsTr("Invite people")
        width: Math.min(view.width - 48, 520)
        height: view.session.invite.sheet && inviteContent.item
                ? view.session.invite.sheet.sheetHeight(inviteContent.item.implicitHeight, view.height - 48)
                : Math.min(view.height - 48, inviteContent.item ? inviteContent.item.implicitHeight : 200)
        visible: view.session.panels.showInvite
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: view.session.invite.dismiss()
        fill: "#f6f6f7"
        cornerRadius: 16

        contentItem: Loader {
            id: inviteContent

            objectName: "party.invite.sheet"
            sourceComponent: view.session.invite.sheet ? inviteSheetContent : emptySheet
            property string title: qsTr("Invite people")
            property string message: qsTr("Friends from your address book show here once contacts are set up.")
        }
    }

    Component {
        id: inviteSheetContent

        AddMemberSheet {
            sheet: view.session.invite.sheet
        }
    }

    Component {
        id: emptySheet

        Column {
            padding: 24
            spacing: 12

            Label {
                text: inviteContent.title
                textFormat: Text.PlainText
                font: Theme.title2Font
                color: "#1c1c1e"
            }
            Label {
                objectName: "party.invite.empty"
                width: inviteContent.width - 48
                wrapMode: Text.Wrap
                text: inviteContent.message
                textFormat: Text.PlainText
                font: Theme.subheadlineFont
                color: "#6e6e73"
            }
        }
    }
}
