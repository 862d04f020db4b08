import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Voting: the prompt, and every answer to pick the funniest from; the viewer's own answer is shown but not offered.
ColumnLayout {
    id: voting

    required property QuipPanelModel game
    required property color secondary

    objectName: "party.arcade.quip.voting"
    visible: voting.game.phase === QuipPanelModel.Voting
    spacing: 12

    QuipPromptLine {
        text: voting.game.header.prompt
        color: voting.secondary
    }
    Label {
        Layout.alignment: Qt.AlignHCenter
        text: qsTr("Vote the funniest")
        font: StageRules.gameTitleFont
        color: "white"
    }
    // Every answer to vote on; many long answers make the scene scroll.
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8

        Repeater {
            model: voting.game.entries

            delegate: QuipVoteEntry {
                id: entry

                secondary: voting.secondary
                onClicked: voting.game.vote(entry.entryId)
            }
        }
    }
}
