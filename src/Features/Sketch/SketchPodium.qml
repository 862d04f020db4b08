import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Sketch

// The game's end: the final standings, the winner's trophy and the medals, and Play again for the players.
ColumnLayout {
    id: podium

    required property DrawingPanelModel panel
    required property DrawingGameStore store

    objectName: "party.sketch.podium"
    spacing: 12

    SketchTitle { text: qsTr("Final scores"); horizontalAlignment: Text.AlignLeft }
    Repeater {
        model: podium.panel.podiumRows
        delegate: RowLayout {
            id: standing
            required property int index
            required property int rank
            required property string name
            required property string avatarName
            required property string score
            required property color badge
            required property color badgeText
            objectName: "party.sketch.standing." + standing.index
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12
            spacing: 12
            Rectangle {
                Layout.preferredWidth: 26; Layout.preferredHeight: 26; radius: 13
                color: standing.badge
                Symbol {
                    anchors.centerIn: parent
                    visible: standing.rank === 0
                    name: "trophy.fill"; size: 12; color: standing.badgeText
                }
                Label {
                    anchors.centerIn: parent
                    visible: standing.rank > 0
                    text: standing.rank + 1
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: standing.badgeText
                }
            }
            PlayfulAvatar { name: standing.avatarName; size: 30 }
            Label {
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                elide: Text.ElideRight
                text: standing.name
                textFormat: Text.PlainText
                font: Theme.bodySemiboldFont
                color: "white"
            }
            Item { Layout.fillWidth: true }
            Label { textFormat: Text.PlainText; text: standing.score; font: Theme.bodySemiboldFont; color: "white" }
        }
    }
    Item { Layout.fillHeight: true }
    BubbleButton {
        objectName: "party.sketch.playAgain"
        visible: podium.panel.results.playAgainVisible
        enabled: !podium.store.busy
        Layout.fillWidth: true
        text: qsTr("Play again")
        onClicked: podium.panel.playAgain()
    }
}
