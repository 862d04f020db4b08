import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Onboarding

// What a signed-in user sees until the home window takes this place: who is signed in, and a way out.
Item {
    id: root

    required property RootRouter router

    objectName: "root.signedIn"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(420, root.width - 48)
        spacing: 16

        PlayfulAvatar {
            Layout.alignment: Qt.AlignHCenter
            name: root.router.userName
            size: 88
        }
        Label {
            objectName: "root.signedIn.name"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.router.userName
            textFormat: Text.PlainText
            font: Theme.largeTitleFont
            color: Theme.label
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("You're signed in. Your hangs will show up here.")
            font: Theme.bodyFont
            color: Theme.secondaryLabel
        }
        SquishyButton {
            objectName: "root.signedIn.signOut"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            text: qsTr("Sign out")
            onClicked: root.router.signOut()
        }
    }
}
