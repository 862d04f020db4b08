import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Sketch

// The reveal: who won (the crew's seal or the Imposter's mask), what happened, and Play again for players.
ColumnLayout {
    id: scene

    required property ImposterPanelModel panel

    objectName: "party.game.reveal"
    spacing: 8
    ImposterCategoryHeader { panel: scene.panel }
    Item { Layout.fillHeight: true }
    Symbol {
        visible: scene.panel.outcome.hasReveal
        name: scene.panel.outcome.crewWon ? "checkmark.seal.fill" : "theatermasks.fill"
        size: 28
        color: scene.panel.outcome.crewWon ? Theme.accent : Theme.coral
        Layout.alignment: Qt.AlignHCenter
    }
    ImposterTitle {
        objectName: scene.panel.outcome.crewWon ? "party.game.crewWon" : "party.game.imposterWon"
        visible: scene.panel.outcome.hasReveal
        text: scene.panel.outcome.revealHeadline
    }
    GameSheetSecondary { visible: scene.panel.outcome.hasReveal; text: scene.panel.outcome.revealSentence; wrapMode: Text.Wrap }
    Item { Layout.fillHeight: true }
    BubbleButton {
        objectName: "party.game.playAgain"
        visible: scene.panel.round.youArePlayer
        enabled: !scene.panel.frame.busy
        Layout.fillWidth: true
        text: qsTr("Play again")
        onClicked: scene.panel.playAgain()
    }
}
