import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Heads Up: the guesser gets ready, then listens while the others see the word on a card and mark each word got
// or passed; the turn's end lists the words and the scores. The category and the turn head every screen.
ColumnLayout {
    id: root

    required property ArcadePanelModel panel
    readonly property HeadsUpPanelModel game: root.panel.headsUp
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.6)
    // A short sheet (the mini call window): tighter, smaller digits and avatar, and the notes give way to the word
    // and the marks.
    property bool compact: false
    // The big countdown, redrawn five times a second while a deadline runs and a screen shows it.
    property int seconds: root.game.countdownSeconds()

    objectName: "party.arcade.headsup"
    spacing: root.compact ? 8 : 16

    Timer {
        interval: 200
        repeat: true
        running: root.game.header.hasDeadline
                 && (root.game.phase === HeadsUpPanelModel.Ready
                     || (root.game.phase === HeadsUpPanelModel.Playing && root.game.play.youAreGuesser))
        onTriggered: root.seconds = root.game.countdownSeconds()
    }
    Connections {
        target: root.game
        function onHeaderChanged() { root.seconds = root.game.countdownSeconds() }
    }

    component Countdown: Label {
        id: countdown

        required property int seconds
        required property bool running

        Layout.alignment: Qt.AlignHCenter
        visible: countdown.running
        text: countdown.seconds
        textFormat: Text.PlainText
        font.family: StageRules.gameCountdownFont.family
        font.weight: StageRules.gameCountdownFont.weight
        font.pixelSize: root.compact ? 34 : StageRules.gameCountdownFont.pixelSize
        Accessible.name: countdown.seconds === 1 ? qsTr("1 second left") : qsTr("%1 seconds left").arg(countdown.seconds)
    }

    HeadsUpHeaderRow { game: root.game; panel: root.panel }

    // The phase's screen; it needs the height of the one that shows.
    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: implicitHeight
        implicitHeight: [readyScreen, clueGiverScreen, guesserScreen, turnEndScreen]
                        .reduce((most, screen) => screen.visible ? Math.max(most, screen.implicitHeight) : most, 0)

        // Ready: who guesses next, and how long until the turn starts.
        ColumnLayout {
            id: readyScreen

            objectName: "party.arcade.headsup.ready"
            anchors.fill: parent
            visible: root.game.phase === HeadsUpPanelModel.Ready
            spacing: root.compact ? 4 : 16

            Item { Layout.fillHeight: true }
            PlayfulAvatar {
                Layout.alignment: Qt.AlignHCenter
                name: root.game.ready.avatarName
                size: root.compact ? 40 : 84
            }
            Label {
                objectName: "party.arcade.headsup.readyTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.game.ready.title
                textFormat: Text.PlainText
                font: StageRules.gameTitleFont
                color: "white"
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                visible: !root.compact
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.game.ready.subtitle
                textFormat: Text.PlainText
                font: Theme.subheadlineFont
                color: root.secondary
            }
            Countdown {
                objectName: "party.arcade.headsup.readyCountdown"
                seconds: root.seconds
                running: root.game.header.hasDeadline
                color: Theme.coral
            }
            Item { Layout.fillHeight: true }
        }

        // Playing, for the clue givers: the word on a card and the two marks.
        ColumnLayout {
            id: clueGiverScreen

            objectName: "party.arcade.headsup.cluegiver"
            anchors.fill: parent
            visible: root.game.phase === HeadsUpPanelModel.Playing && !root.game.play.youAreGuesser
            spacing: root.compact ? 8 : 16

            Item {
                id: cardArea

                // The card on screen and the one leaving: a new word slides in from the trailing edge while the last
                // one slides out to the leading edge (a cross-fade with reduce motion).
                property string word: root.game.play.word
                property string clueLine: root.game.play.clueLine
                property int wordIndex: root.game.play.wordIndex

                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: root.compact ? 64 : 96

                Connections {
                    target: root.game
                    function onPlayChanged() {
                        if (root.game.play.wordIndex !== cardArea.wordIndex) {
                            leaving.word = cardArea.word
                            leaving.clueLine = cardArea.clueLine
                            cardArea.wordIndex = root.game.play.wordIndex
                            cardArea.word = root.game.play.word
                            cardArea.clueLine = root.game.play.clueLine
                            if (Theme.animationsEnabled)
                                swap.restart()
                        } else {
                            cardArea.word = root.game.play.word
                            cardArea.clueLine = root.game.play.clueLine
                        }
                    }
                }

                HeadsUpWordCard {
                    id: leaving

                    wordIdentifier: "party.arcade.headsup.leavingWord"
                    visible: swap.running
                    opacity: 0
                    Accessible.ignored: true
                }
                HeadsUpWordCard {
                    id: current

                    objectName: "party.arcade.headsup.card"
                    word: cardArea.word
                    clueLine: cardArea.clueLine
                }

                ParallelAnimation {
                    id: swap

                    readonly property real travel: Theme.reduceMotion ? 0 : cardArea.width
                    readonly property int duration: 350

                    NumberAnimation { target: current; property: "x"; from: swap.travel; to: 0; duration: swap.duration; easing.type: Easing.OutCubic }
                    NumberAnimation { target: current; property: "opacity"; from: 0; to: 1; duration: swap.duration }
                    NumberAnimation { target: leaving; property: "x"; from: 0; to: -swap.travel; duration: swap.duration; easing.type: Easing.OutCubic }
                    NumberAnimation { target: leaving; property: "opacity"; from: 1; to: 0; duration: swap.duration }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                HeadsUpMarkButton {
                    objectName: "party.arcade.headsup.pass"
                    text: qsTr("Pass")
                    symbol: "arrow.uturn.forward"
                    tint: Theme.coral
                    compact: root.compact
                    onClicked: root.game.mark(false)
                }
                HeadsUpMarkButton {
                    objectName: "party.arcade.headsup.got"
                    text: qsTr("Got it!")
                    symbol: "checkmark"
                    tint: Theme.accent
                    compact: root.compact
                    onClicked: root.game.mark(true)
                }
            }
        }

        // Playing, for the guesser: no word, only the time and the tally.
        ColumnLayout {
            id: guesserScreen

            objectName: "party.arcade.headsup.guesser"
            anchors.fill: parent
            visible: root.game.phase === HeadsUpPanelModel.Playing && root.game.play.youAreGuesser
            spacing: root.compact ? 4 : 16

            Item { Layout.fillHeight: true }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Listen to your friends!")
                font: StageRules.gameTitleFont
                color: "white"
            }
            Countdown {
                objectName: "party.arcade.headsup.countdown"
                seconds: root.seconds
                running: root.game.header.hasDeadline
                color: root.game.countdownUrgent(root.seconds) ? Theme.coral : "white"
            }
            Row {
                Layout.alignment: Qt.AlignHCenter
                spacing: 16

                HeadsUpTallyChip {
                    objectName: "party.arcade.headsup.gotCount"
                    count: root.game.play.gotCount
                    symbol: "checkmark.circle.fill"
                    tint: Theme.accent
                    Accessible.name: qsTr("%1 got").arg(root.game.play.gotCount)
                }
                HeadsUpTallyChip {
                    objectName: "party.arcade.headsup.passCount"
                    count: root.game.play.passCount
                    symbol: "arrow.uturn.forward.circle.fill"
                    tint: Theme.coral
                    Accessible.name: qsTr("%1 passed").arg(root.game.play.passCount)
                }
            }
            Item { Layout.fillHeight: true }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                visible: !root.compact
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Shout your guesses out loud \u2014 a friend flips the card when you nail it.")
                font: Theme.subheadlineFont
                color: root.secondary
            }
        }

        HeadsUpTurnEnd {
            id: turnEndScreen
            anchors.fill: parent
            game: root.game
            panel: root.panel
        }
    }
}
