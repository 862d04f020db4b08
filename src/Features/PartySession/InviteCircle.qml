import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.PartySession

// One person of the add-member sheet: the avatar with a badge saying what a tap does (ring, add, or a
// spinner while that is under way; an accent ring for a member already in the call), the first name, and
// a short status.
Item {
    id: root

    required property string name
    required property string firstName
    required property int badge
    required property string status
    required property bool isDeclined
    required property string identifier
    required property bool actionable

    signal activated()

    objectName: root.identifier
    implicitWidth: 88
    implicitHeight: column.implicitHeight
    opacity: area.pressed ? 0.8 : 1
    Accessible.role: root.badge === AddMemberSheetModel.InCall ? Accessible.StaticText : Accessible.Button
    Accessible.name: root.badge === AddMemberSheetModel.InCall ? qsTr("%1, in the call").arg(root.name) : root.name
    Accessible.description: root.status
    Accessible.onPressAction: if (root.actionable) root.activated()

    Column {
        id: column

        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64
            height: 64

            PlayfulAvatar {
                anchors.fill: parent
                name: root.name
                size: 64
                opacity: root.badge === AddMemberSheetModel.InCall ? 1 : 0.85
                Accessible.ignored: true
            }

            Rectangle {
                anchors.fill: parent
                anchors.margins: -4
                visible: root.badge === AddMemberSheetModel.InCall
                radius: width / 2
                color: "transparent"
                border.width: 3
                border.color: Theme.accent
            }

            Rectangle {
                objectName: root.identifier + ".badge"
                x: parent.width - width + 4
                y: -4
                width: 22
                height: 22
                radius: 11
                visible: root.badge !== AddMemberSheetModel.InCall
                color: "white"
                border.width: 2
                border.color: "#f6f6f7"

                Symbol {
                    anchors.centerIn: parent
                    visible: root.badge !== AddMemberSheetModel.Busy
                    name: root.badge === AddMemberSheetModel.Ring ? "bell.fill" : "plus"
                    size: 12
                    color: Theme.green
                }

                Spinner {
                    objectName: root.identifier + ".busy"
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    visible: root.badge === AddMemberSheetModel.Busy
                    running: visible
                    // The badge is white in either appearance.
                    color: "#6e6e73"
                }
            }
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.firstName
            textFormat: Text.PlainText
            font: Theme.subheadlineSemiboldFont
            color: "#1c1c1e"
            elide: Text.ElideRight
            maximumLineCount: 1
            width: Math.min(implicitWidth, 88)
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.status !== ""
            text: root.status
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 11
            color: root.isDeclined ? "#ff3b30" : "#6e6e73"
            maximumLineCount: 1
        }
    }

    MouseArea {
        id: area

        anchors.fill: parent
        enabled: root.actionable
        onClicked: root.activated()
    }
}
