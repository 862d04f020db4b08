import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Sketch

// The vote: a row per player to suspect, the viewer's pick marked, then a dot per voter and who is still voting.
ColumnLayout {
    id: scene

    required property ImposterPanelModel panel

    objectName: "party.game.voting"
    spacing: 12
    ImposterCategoryHeader { panel: scene.panel }
    ImposterTitle { text: qsTr("Who's the Imposter?"); horizontalAlignment: Text.AlignLeft; Layout.topMargin: 8 }
    Repeater {
        model: scene.panel.voteRows
        delegate: SquishyButton {
            id: suspect
            required property int index
            required property string userId
            required property string name
            required property string avatarName
            required property bool mine
            required property bool self
            required enabled
            objectName: "party.game.vote." + suspect.index
            Layout.fillWidth: true
            opacity: suspect.self ? 0.45 : 1
            leftPadding: 12; rightPadding: 12; topPadding: 10; bottomPadding: 10
            Accessible.name: suspect.name
            Accessible.checkable: true
            Accessible.checked: suspect.mine
            background: Rectangle {
                radius: 18
                color: Qt.rgba(1, 1, 1, suspect.mine ? 0.10 : 0.05)
                border.width: suspect.mine ? 1.5 : 0
                border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.8)
            }
            contentItem: RowLayout {
                spacing: 12
                PlayfulAvatar { name: suspect.avatarName; size: 30 }
                Label { textFormat: Text.PlainText; text: suspect.name; font: Theme.bodySemiboldFont; color: "white"; Layout.fillWidth: true }
                Rectangle {
                    width: 26; height: 26; radius: 13
                    color: "transparent"
                    border.width: 2.5
                    border.color: suspect.mine ? Theme.accent : Qt.rgba(1, 1, 1, 0.3)
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 6
                        radius: width / 2
                        color: Theme.accent
                        visible: suspect.mine
                    }
                }
            }
            onClicked: scene.panel.vote(suspect.userId)
        }
    }
    Item { Layout.fillHeight: true }
    Row {
        spacing: 8
        Layout.alignment: Qt.AlignHCenter
        Repeater {
            model: scene.panel.voteDots
            delegate: Rectangle {
                required property bool voted
                width: 8; height: 8; radius: 4
                color: voted ? Theme.accent : Qt.rgba(1, 1, 1, 0.15)
            }
        }
    }
    GameSheetSecondary { text: scene.panel.outcome.votingStatus }
}
