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

    // The category, the turn and, while playing, the timer.
    component HeaderRow: RowLayout {
        id: header

        required property HeadsUpPanelModel game
        required property ArcadePanelModel panel

        Layout.fillWidth: true
        spacing: 8

        Label {
            objectName: "party.arcade.headsup.category"
            // A long category gives way to the turn and the timer rather than pushing them off the sheet.
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            elide: Text.ElideRight
            visible: header.game.header.category !== ""
            text: header.game.header.category
            font: Theme.subheadlineSemiboldFont
            color: StageRules.textTint(Theme.coral)
            leftPadding: 8
            rightPadding: 8
            topPadding: 3
            bottomPadding: 3
            background: Rectangle { radius: height / 2; color: Qt.rgba(Theme.coral.r, Theme.coral.g, Theme.coral.b, 0.15) }
        }
        Label {
            text: header.game.header.turnText
            font: Theme.subheadlineFont
            color: Qt.rgba(1, 1, 1, 0.6)
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 0 }
        ArcadeCountdown {
            visible: header.game.header.timerVisible
            tint: "white"
            panel: header.panel
        }
    }

    component Countdown: Label {
        id: countdown

        required property int seconds
        required property bool running

        Layout.alignment: Qt.AlignHCenter
        visible: countdown.running
        text: countdown.seconds
        font.family: StageRules.gameCountdownFont.family
        font.weight: StageRules.gameCountdownFont.weight
        font.pixelSize: root.compact ? 34 : StageRules.gameCountdownFont.pixelSize
        Accessible.name: countdown.seconds === 1 ? qsTr("1 second left") : qsTr("%1 seconds left").arg(countdown.seconds)
    }

    HeaderRow { game: root.game; panel: root.panel }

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

                WordCard {
                    id: leaving

                    wordIdentifier: "party.arcade.headsup.leavingWord"
                    visible: swap.running
                    opacity: 0
                    Accessible.ignored: true
                }
                WordCard {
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

                MarkButton {
                    objectName: "party.arcade.headsup.pass"
                    text: qsTr("Pass")
                    symbol: "arrow.uturn.forward"
                    tint: Theme.coral
                    onClicked: root.game.mark(false)
                }
                MarkButton {
                    objectName: "party.arcade.headsup.got"
                    text: qsTr("Got it!")
                    symbol: "checkmark"
                    tint: Theme.accent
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

                TallyChip {
                    objectName: "party.arcade.headsup.gotCount"
                    count: root.game.play.gotCount
                    symbol: "checkmark.circle.fill"
                    tint: Theme.accent
                    Accessible.name: qsTr("%1 got").arg(root.game.play.gotCount)
                }
                TallyChip {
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

        // Turn end: how the guesser did, each word marked, and the scores.
        ColumnLayout {
            id: turnEndScreen

            objectName: "party.arcade.headsup.turnEnd"
            anchors.fill: parent
            visible: root.game.phase === HeadsUpPanelModel.TurnEnd
            spacing: 12

            Label {
                objectName: "party.arcade.headsup.turnEndTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.game.turnEndTitle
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
                    model: root.game.results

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
                chips: root.panel.scores
            }
        }

    }

    // The clue givers' card: the line that names the guesser over the word.
    component WordCard: Item {
        id: wordCard

        property string word
        property string clueLine
        property string wordIdentifier: "party.arcade.headsup.word"

        // As wide as offered, at most 220 high, in the middle of its area.
        width: parent.width
        height: Math.min(parent.height - 12, 220)
        y: (parent.height - height) / 2

        SoftShadow {
            anchors.fill: card
            shadowColor: Qt.rgba(Theme.coral.r, Theme.coral.g, Theme.coral.b, 0.35)
            cornerRadius: 28
            blur: 22
            offsetY: 10
        }
        Rectangle {
            id: card

            anchors.fill: parent
            radius: 28
            color: "white"

            Column {
                anchors.centerIn: parent
                width: parent.width
                spacing: 8

                Label {
                    id: clueLabel

                    objectName: wordCard.wordIdentifier + ".clueLine"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: wordCard.clueLine
                    font: Theme.subheadlineFont
                    color: Qt.rgba(0, 0, 0, 0.6)
                }
                Label {
                    objectName: wordCard.wordIdentifier
                    x: 16
                    width: parent.width - 32
                    height: Math.min(implicitHeight, card.height - clueLabel.height - 24)
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: wordCard.word
                    font.family: Theme.fontFamily
                    font.pixelSize: 44
                    font.weight: Font.Black
                    fontSizeMode: Text.Fit
                    minimumPixelSize: 18
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    color: Qt.rgba(0, 0, 0, 0.85)
                }
            }
        }
    }

    // A mark: the symbol and the title on a capsule of its tint, never disabled.
    component MarkButton: SquishyButton {
        id: mark

        property color tint
        readonly property bool accented: Qt.colorEqual(mark.tint, Theme.accent)

        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.minimumHeight: root.compact ? 40 : 62
        squishScale: 0.94
        font: Theme.bodySemiboldFont
        // A deep shade of the fill, as the accent's own ink is: white would not read on these fills.
        foreground: mark.accented ? Theme.onAccent : Qt.darker(mark.tint, 5)
        symbolSize: 17

        contentItem: Item {
            implicitWidth: markRow.implicitWidth
            implicitHeight: markRow.implicitHeight

            Row {
                id: markRow

                anchors.centerIn: parent
                spacing: 8

                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: mark.symbol
                    size: mark.symbolSize
                    color: mark.foreground
                    Accessible.ignored: true
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: mark.text
                    font: mark.font
                    color: mark.foreground
                }
            }
        }
        background: Rectangle {
            radius: height / 2
            color: mark.tint

            FocusRing {
                cornerRadius: height / 2
                visible: mark.visualFocus
            }
        }
    }

    // A tally of the turn so far: the tinted symbol and the count.
    component TallyChip: Rectangle {
        id: chip

        property int count
        property string symbol
        property color tint

        implicitWidth: chipRow.implicitWidth + 24
        implicitHeight: chipRow.implicitHeight + 12
        radius: height / 2
        color: Qt.rgba(1, 1, 1, 0.07)
        Accessible.role: Accessible.StaticText

        Row {
            id: chipRow

            anchors.centerIn: parent
            spacing: 6

            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: chip.symbol
                size: 17
                color: chip.tint
                Accessible.ignored: true
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: chip.count
                font: Theme.bodySemiboldFont
                color: "white"
            }
        }
    }
}
