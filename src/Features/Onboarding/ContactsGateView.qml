import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.DesktopDialogs
import Hv.Onboarding

// "Find your friends": passed once an address book is chosen. Choosing is this desktop's form of the
// contacts permission: a folder of vCards, or no address book at all.
Item {
    id: root

    required property ContactsGateModel model
    required property ContactsSourcePrompt prompt

    objectName: "gate.contacts"

    GateScreen {
        anchors.fill: parent
        visible: !root.prompt.asking
        permission: PlatformActions.Contacts
        title: qsTr("Find your friends")
        askMessage: qsTr("See who’s already here and invite the rest. We’ll never message anyone without you.")
        blockedMessage: qsTr("Allow contacts in Settings to find your friends and continue.")
        allowTitle: qsTr("Connect contacts")
        blocked: root.model.status === ContactsGateModel.Blocked
        idPrefix: "gate.contacts"
        onAllowClicked: root.model.allow()
    }

    // The choice of address book, in place of the system's contacts prompt.
    ColumnLayout {
        objectName: "gate.contacts.source"
        visible: root.prompt.asking
        anchors.centerIn: parent
        width: Math.min(420, root.width - 48)
        spacing: 16

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Which address book should Hovella read?")
            font: Theme.title2Font
            color: Theme.label
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Hovella reads contacts from a folder of vCard files. Only phone numbers are matched with friends.")
            font: Theme.bodyFont
            color: Theme.secondaryLabel
        }
        PillInput {
            Layout.fillWidth: true
            Label {
                objectName: "gate.contacts.source.folder"
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideMiddle
                text: root.prompt.suggestedFolder
                textFormat: Text.PlainText
                font: Theme.monospacedCalloutFont
                color: Theme.label
            }
        }
        BubbleButton {
            objectName: "gate.contacts.source.useFolder"
            Layout.fillWidth: true
            text: qsTr("Use This Folder")
            onClicked: root.prompt.chooseFolder(root.prompt.suggestedFolder)
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 24
            PlainButton {
                objectName: "gate.contacts.source.chooseFolder"
                text: qsTr("Choose Another Folder…")
                foreground: Theme.label
                onClicked: folderDialog.open()
            }
            PlainButton {
                objectName: "gate.contacts.source.none"
                text: qsTr("No Address Book")
                foreground: Theme.label
                onClicked: root.prompt.chooseNone()
            }
        }
        PlainButton {
            objectName: "gate.contacts.source.cancel"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Cancel")
            onClicked: root.prompt.cancel()
        }
    }

    component PlainButton: Button {
        id: plain
        property color foreground: Theme.secondaryLabel
        flat: true
        background: PlainButtonBackground {}
        implicitHeight: 44
        font: Theme.subheadlineSemiboldFont
        Accessible.name: text
        contentItem: Label {
            text: plain.text
            textFormat: Text.PlainText
            font: plain.font
            color: plain.foreground
            opacity: plain.down ? 0.6 : 1
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    DesktopFileDialog {
        id: folderDialog
        objectName: "gate.contacts.source.folderDialog"
        title: qsTr("Choose an Address Book Folder")
        selectFolder: true
        startFolder: folderDialog.homeFolder
        onAccepted: root.prompt.chooseFolder(selectedFolder.toString())
    }
}
