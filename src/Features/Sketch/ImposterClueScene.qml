import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Sketch

// The clue round: the secret (the word, or that the viewer is the Imposter; only a line for someone watching), the
// order of the clues, and Call a vote for players.
ColumnLayout {
    id: scene

    required property ImposterPanelModel panel
    required property color secondary

    objectName: "party.game.clues"
    spacing: 8
    ImposterCategoryHeader { panel: scene.panel }
    Item { Layout.fillHeight: true }
    ImposterTitle {
        objectName: "party.game.secret"
        text: scene.panel.round.secretText
        font.pixelSize: scene.panel.round.youArePlayer ? 22 : Theme.subheadlineFont.pixelSize
        font.bold: scene.panel.round.youArePlayer
        color: scene.panel.round.youArePlayer ? "white" : scene.secondary
    }
    GameSheetSecondary { text: scene.panel.round.orderLine }
    Item { Layout.fillHeight: true }
    BubbleButton {
        objectName: "party.game.callVote"
        visible: scene.panel.round.youArePlayer
        enabled: !scene.panel.frame.busy
        Layout.fillWidth: true
        text: qsTr("Call a vote")
        onClicked: scene.panel.callVote()
    }
}
