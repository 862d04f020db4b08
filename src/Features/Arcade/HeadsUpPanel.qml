import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Heads Up: the guesser gets ready, the others see the word and give clues, marking each word got or passed;
// the turn's end lists the words.
ColumnLayout {
    id: root

    required property ArcadePanelModel panel
    readonly property HeadsUpPanelModel game: root.panel.headsUp

    objectName: "party.arcade.headsup"
    spacing: 10

    RowLayout {
        Layout.fillWidth: true

        Label {
            Layout.fillWidth: true
            text: root.game.header.category !== "" ? root.game.header.turnText + " · " + root.game.header.category
                                                  : root.game.header.turnText
            font: Theme.subheadlineSemiboldFont
            color: Qt.rgba(1, 1, 1, 0.7)
            elide: Text.ElideRight
        }
        ArcadeCountdown {
            visible: root.game.header.timerVisible
            panel: root.panel
        }
    }

    // Ready: who guesses next.
    ColumnLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: root.game.phase === HeadsUpPanelModel.Ready
        spacing: 8

        PlayfulAvatar {
            Layout.alignment: Qt.AlignHCenter
            name: root.game.ready.avatarName
            size: 64
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.game.ready.title
            font: Theme.title2Font
            color: "white"
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.game.ready.subtitle
            font: Theme.subheadlineFont
            color: Qt.rgba(1, 1, 1, 0.7)
        }
    }

    // Playing: the word for the clue givers, the guesser's own screen says so.
    ColumnLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: root.game.phase === HeadsUpPanelModel.Playing
        spacing: 10

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.game.play.clueLine
            font: Theme.subheadlineFont
            color: Qt.rgba(1, 1, 1, 0.7)
        }
        Label {
            objectName: "party.arcade.headsup.word"
            Layout.fillWidth: true
            Layout.fillHeight: true
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            visible: !root.game.play.youAreGuesser
            wrapMode: Text.Wrap
            text: root.game.play.word
            font.family: Theme.fontFamily
            font.pixelSize: 40
            font.bold: true
            color: "white"
        }
        RowLayout {
            Layout.fillWidth: true
            visible: !root.game.play.youAreGuesser
            spacing: 12

            BubbleButton {
                objectName: "party.arcade.headsup.pass"
                Layout.fillWidth: true
                text: qsTr("Pass")
                tint: Theme.coral
                onClicked: root.game.mark(false)
            }
            BubbleButton {
                objectName: "party.arcade.headsup.got"
                Layout.fillWidth: true
                text: qsTr("Got it")
                tint: Theme.green
                onClicked: root.game.mark(true)
            }
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("%1 got · %2 passed").arg(root.game.play.gotCount).arg(root.game.play.passCount)
            font: Theme.captionFont
            color: Qt.rgba(1, 1, 1, 0.7)
        }
    }

    // Turn end: the words of the turn.
    ColumnLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: root.game.phase === HeadsUpPanelModel.TurnEnd
        spacing: 6

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.game.turnEndTitle
            font: Theme.title2Font
            color: "white"
        }
        Flow {
            Layout.fillWidth: true
            spacing: 6

            Repeater {
                model: root.game.results

                delegate: Label {
                    id: played

                    required property string word
                    required property bool correct

                    text: played.word
                    font: Theme.subheadlineFont
                    color: "white"
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 4
                    bottomPadding: 4
                    Accessible.name: played.correct ? qsTr("%1, got it").arg(played.word) : qsTr("%1, passed").arg(played.word)
                    background: Rectangle {
                        radius: height / 2
                        color: played.correct ? Qt.rgba(Theme.green.r, Theme.green.g, Theme.green.b, 0.3)
                                                 : Qt.rgba(1, 1, 1, 0.08)
                    }
                }
            }
        }
    }
}
