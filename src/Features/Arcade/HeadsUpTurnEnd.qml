import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Heads Up's turn end: how the guesser did, each word marked, and the scores.
ColumnLayout {
    id: screen

    required property HeadsUpPanelModel game
    required property ArcadePanelModel panel

    objectName: "party.arcade.headsup.turnEnd"
    visible: screen.game.phase === HeadsUpPanelModel.TurnEnd
    spacing: 12

    Label {
        objectName: "party.arcade.headsup.turnEndTitle"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: screen.game.turnEndTitle
        textFormat: Text.PlainText
        font: StageRules.gameTitleFont
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.round(StageRules.gameTitleFont.pixelSize * 0.7)
        elide: Text.ElideRight
        color: "white"
    }
    // Every word of the turn; a long turn makes the scene scroll.
    ColumnLayout {
        objectName: "party.arcade.headsup.results"
        Layout.fillWidth: true
        spacing: 4

        Repeater {
            model: screen.game.results

            delegate: Rectangle {
                id: played

                required property int index
                required property string word
                required property bool correct

                objectName: "party.arcade.headsup.result." + played.index
                Layout.fillWidth: true
                implicitHeight: playedRow.implicitHeight + 10
                radius: 10
                color: Qt.rgba(1, 1, 1, 0.05)
                Accessible.role: Accessible.StaticText
                Accessible.name: played.correct ? qsTr("%1, got it").arg(played.word) : qsTr("%1, passed").arg(played.word)

                RowLayout {
                    id: playedRow

                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8

                    Symbol {
                        objectName: "party.arcade.headsup.result." + played.index + ".mark"
                        name: played.correct ? "checkmark.circle.fill" : "xmark.circle.fill"
                        size: 16
                        color: played.correct ? Theme.accent : Theme.coral
                        Accessible.ignored: true
                    }
                    Label {
                        Layout.fillWidth: true
                        text: played.word
                        textFormat: Text.PlainText
                        font: Theme.subheadlineFont
                        color: "white"
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }
    Item { Layout.fillHeight: true }
    ArcadeScoreStrip {
        objectName: "party.arcade.headsup.scores"
        Layout.fillWidth: true
        centred: true
        chips: screen.panel.scores
    }
}
