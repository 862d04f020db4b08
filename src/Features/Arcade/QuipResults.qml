import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Results: the prompt, every answer with who wrote it, who voted for it and the points (the top answer crowned),
// and the scores.
ColumnLayout {
    id: results

    required property QuipPanelModel game
    required property ArcadePanelModel panel
    required property color secondary

    objectName: "party.arcade.quip.results"
    visible: results.game.phase === QuipPanelModel.Results
    spacing: 12

    QuipPromptLine {
        text: results.game.header.prompt
        color: results.secondary
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8

        Repeater {
            model: results.game.results

            delegate: QuipResultCard {
                secondary: results.secondary
            }
        }
    }
    ArcadeScoreStrip {
        objectName: "party.arcade.quip.scores"
        Layout.fillWidth: true
        centred: true
        chips: results.panel.scores
    }
}
