import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade
import Hv.Sketch

// The intro's first step: 3, 2, 1, then the role card (the word, or the Imposter's mask) and Next.
ColumnLayout {
    id: scene

    required property ImposterPanelModel panel
    required property color secondary

    objectName: "party.game.intro.word"
    spacing: 8
    Item { Layout.fillHeight: true }
    Label {
        objectName: "party.game.intro.countdown"
        visible: scene.panel.round.countdown > 0
        text: scene.panel.round.countdown
        textFormat: Text.PlainText
        font: StageRules.gameCountdownFont
        color: scene.secondary
        Layout.alignment: Qt.AlignHCenter
    }
    ColumnLayout {
        objectName: "party.game.intro.card"
        visible: scene.panel.round.countdown === 0
        Layout.fillWidth: true
        spacing: 4
        Symbol {
            visible: scene.panel.round.youAreImposter
            name: "theatermasks.fill"; size: 28; color: Theme.coral
            Layout.alignment: Qt.AlignHCenter
        }
        ImposterTitle { visible: scene.panel.round.youAreImposter; text: qsTr("You're the Imposter") }
        GameSheetSecondary { visible: !scene.panel.round.youAreImposter; text: qsTr("Your word") }
        ImposterTitle { visible: !scene.panel.round.youAreImposter; text: scene.panel.round.yourWord; color: Theme.accent }
    }
    Item { Layout.fillHeight: true }
    BubbleButton {
        objectName: "party.game.intro.next"
        visible: scene.panel.round.countdown === 0
        Layout.fillWidth: true
        text: qsTr("Next")
        onClicked: scene.panel.advance()
    }
}
