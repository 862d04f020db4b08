import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Home

// The account button's popover: photo, name and number, Edit Profile… and Sign Out.
Popup {
    id: root

    required property HomeController home
    property Component avatar

    objectName: "mac.account.popover"
    width: 230
    padding: 18
    modal: false
    focus: true
    visible: root.home.sheets.accountPresented
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    onClosed: root.home.sheets.setAccountPresented(false)

    PopupFocus {
        popup: root
    }

    // A popup is no item: name the one screen readers find, as the window's other popovers are named.
    Component.onCompleted: {
        if (root.contentItem && root.contentItem.parent) {
            root.contentItem.parent.Accessible.role = Accessible.Dialog
            root.contentItem.parent.Accessible.name = qsTr("Account")
        }
    }

    background: Rectangle {
        radius: 12
        color: Theme.popoverBackground
        border.width: 1
        border.color: Theme.separator
    }

    contentItem: ColumnLayout {
        spacing: 14

        Loader {
            Layout.alignment: Qt.AlignHCenter
            sourceComponent: root.avatar
            onLoaded: {
                item.size = 64
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Label {
                objectName: "mac.account.name"
                Layout.fillWidth: true
                text: root.home.account.name
                textFormat: Text.PlainText
                font: Theme.bodySemiboldFont
                color: Theme.label
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }
            Label {
                objectName: "mac.account.phone"
                Layout.fillWidth: true
                visible: root.home.account.phone.length > 0
                text: root.home.account.phone
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.secondaryLabel
                horizontalAlignment: Text.AlignHCenter
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        SidebarRow {
            objectName: "mac.account.editProfile"
            Layout.fillWidth: true
            text: qsTr("Edit Profile…")
            symbol: "person.crop.circle.badge.camera"
            ToolTip.text: qsTr("Change your profile photo")
            onActivated: root.home.sheets.editProfile()
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        Item {
            Layout.fillWidth: true
            implicitHeight: 32

            SidebarRow {
                objectName: "mac.account.signOut"
                anchors.fill: parent
                visible: !root.home.sheets.signingOut
                text: qsTr("Sign Out")
                symbol: "rectangle.portrait.and.arrow.right"
                foreground: Theme.errorText
                onActivated: root.home.sheets.signOut()
            }
            Spinner {
                objectName: "mac.account.signingOut"
                anchors.centerIn: parent
                width: 20
                height: 20
                visible: root.home.sheets.signingOut
                running: visible
                Accessible.name: qsTr("Signing out")
            }
        }
    }
}
