import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade
import Hv.Sketch

// The Sketch game on the game stage: the End control for players, then the phase's view (word choice or waiting,
// the live turn, the turn end, the podium), replaced as a whole at each new phase or turn, and the confetti of
// the viewer's own right guess. Every rule is the panel model's; this renders it and forwards input.
FocusScope {
    id: root

    required property DrawingPanelModel panel
    required property DrawingGameStore store

    // On the in-call game stage, which draws the sheet and its tint; alone, the panel draws its own.
    property bool onStage: false
    // A short sheet (the mini call window's): a smaller board minimum and tighter rows.
    readonly property bool compact: root.height > 0 && root.height < 340
    readonly property color tint: root.panel.frame.stageTint === "" ? "transparent" : Theme[root.panel.frame.stageTint]

    objectName: "party.sketch.panel"

    // The phase's first control takes the focus, else the panel itself; End is never where the keyboard lands.
    // How the focus came in last: a new phase keeps the ring where a keyboard brought it.
    property int focusReason: Qt.OtherFocusReason

    function takeFocus(reason) {
        if (reason !== undefined)
            root.focusReason = reason
        const first = StageRules.firstControl(phase.item)
        if (first !== null)
            first.forceActiveFocus(root.focusReason)
        else
            root.forceActiveFocus(Qt.OtherFocusReason)
        return true
    }
    visible: root.panel.frame.visible
    implicitWidth: 560
    implicitHeight: 620

    // Reduce motion (the desktop's setting or HOVELLA_REDUCE_MOTION) turns the celebration and the countdown off.
    Binding { target: root.panel.celebration; property: "reduceMotion"; value: Theme.reduceMotion }

    ColumnLayout {
        anchors.fill: parent
        spacing: root.compact ? 4 : 8

        SquishyButton {
            objectName: "party.sketch.close"
            Layout.alignment: Qt.AlignRight
            visible: root.panel.frame.endVisible
            enabled: !root.store.busy
            text: qsTr("End")
            font: Theme.subheadlineSemiboldFont
            foreground: "white"
            leftPadding: 16; rightPadding: 16
            topPadding: root.compact ? 5 : 8; bottomPadding: root.compact ? 5 : 8
            background: Rectangle {
                radius: height / 2
                color: Qt.rgba(1, 1, 1, 0.14)
                FocusRing { cornerRadius: height / 2; visible: parent.parent.visualFocus }
            }
            Accessible.name: qsTr("End the game for everyone")
            onClicked: root.panel.end()
        }

        Rectangle {
            id: stage
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 28
            color: root.onStage ? "transparent" : Qt.rgba(0.09, 0.09, 0.11, 0.94)
            border.color: root.onStage ? "transparent" : Qt.rgba(1, 1, 1, 0.08)
            clip: !root.onStage

            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                visible: !root.onStage
                color: root.tint
                opacity: 0.16
                Behavior on color { ColorAnimation { duration: Theme.animationsEnabled && !Theme.reduceMotion ? 250 : 0 } }
            }

            // A phase taller than a short sheet (the mini call window's) scrolls, its bar on screen.
            GameScroll {
                id: phaseScroll
                anchors.fill: parent
                anchors.margins: root.onStage ? 0 : 20
                neededHeight: phase.item ? phase.item.implicitHeight : 0

                Loader {
                    id: phase
                    width: phaseScroll.contentWidth
                    height: phaseScroll.contentHeight
                    sourceComponent: {
                        switch (root.panel.phaseView) {
                        case DrawingPanelModel.Choose: return chooseView
                        case DrawingPanelModel.Waiting: return waitingView
                        case DrawingPanelModel.Live: return liveView
                        case DrawingPanelModel.TurnEnd: return turnEndView
                        case DrawingPanelModel.Podium: return podiumView
                        }
                        return null
                    }
                    onItemChanged: if (phase.item !== null && root.activeFocus) Qt.callLater(root.takeFocus, undefined)
                    property string key: root.panel.frame.stageKey
                    onKeyChanged: {
                        phaseScroll.flickable.contentY = 0
                        if (Theme.animationsEnabled && !Theme.reduceMotion)
                            entering.restart()
                    }
                    NumberAnimation { id: entering; target: phase; property: "opacity"; from: 0; to: 1; duration: 220 }
                }
            }

            ConfettiOverlay {
                anchors.fill: parent
                running: root.panel.celebration.celebrating
            }
        }
    }

    component HeaderRow: RowLayout {
        Label {
            text: root.panel.frame.turnText
            font: Theme.subheadlineFont
            color: Qt.rgba(1, 1, 1, 0.6)
        }
        Item { Layout.fillWidth: true }
        SketchTimer { panel: root.panel; visible: root.panel.frame.timerVisible; compact: root.compact }
    }

    component Secondary: Label {
        font: Theme.subheadlineFont
        color: Qt.rgba(1, 1, 1, 0.6)
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
        elide: Text.ElideRight
    }

    // Undo and clear, at the far end of the drawer's tools.
    component CanvasTool: SquishyButton {
        property int swatch: 34
        Layout.alignment: Qt.AlignCenter
        implicitWidth: root.compact ? swatch : 40
        implicitHeight: swatch
        padding: 0
        symbolSize: root.compact ? 13 : 15
        foreground: "white"
        background: Rectangle { radius: height / 2; color: Qt.rgba(1, 1, 1, 0.08) }
    }

    component Title: Label {
        font.family: Theme.fontFamily
        font.pixelSize: 22
        font.bold: true
        color: "white"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
    }

    Component {
        id: chooseView
        ColumnLayout {
            objectName: "party.sketch.choose"
            spacing: 12
            HeaderRow { Layout.fillWidth: true }
            Item { Layout.fillHeight: true }
            Title { text: qsTr("Your turn to draw!") }
            Secondary { text: qsTr("Pick a word — the room only sees blanks.") }
            Repeater {
                model: root.panel.wordChoices
                delegate: SquishyButton {
                    required property string word
                    required property int index
                    objectName: "party.sketch.choice." + index
                    Layout.fillWidth: true
                    enabled: !root.store.busy
                    text: word
                    font: Theme.bodySemiboldFont
                    foreground: "white"
                    topPadding: 12; bottomPadding: 12
                    contentItem: Label {
                        text: parent.text
                        font: Theme.bodySemiboldFont
                        color: "white"
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                    }
                    background: Rectangle {
                        radius: 18
                        color: Qt.rgba(1, 1, 1, 0.08)
                        border.color: Qt.rgba(1, 1, 1, 0.15)
                    }
                    onClicked: root.panel.choose(index)
                }
            }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: waitingView
        ColumnLayout {
            objectName: "party.sketch.waiting"
            spacing: 12
            HeaderRow { Layout.fillWidth: true }
            Item { Layout.fillHeight: true }
            PlayfulAvatar {
                name: root.panel.choosing.drawerName
                size: root.compact ? 40 : 64
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "party.sketch.waiting.title"
                text: root.panel.choosing.pickingText
                font: Theme.bodySemiboldFont
                color: "white"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Secondary { text: qsTr("Get ready to guess. Fast counts."); wrapMode: Text.Wrap }
            Secondary { text: root.panel.choosing.drawOrderText; wrapMode: Text.Wrap }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: liveView
        ColumnLayout {
            objectName: "party.sketch.live"
            spacing: root.compact ? 6 : 8

            Connections {
                target: root.panel
                // A half-typed guess never carries into the next phase or turn.
                function onStageKeyChangedTo() { guessField.text = "" }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Symbol { name: "pencil.and.scribble"; size: 13; color: Qt.rgba(1, 1, 1, 0.6) }
                Label {
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    Layout.minimumWidth: Math.min(implicitWidth, 64)
                    elide: Text.ElideRight
                    text: root.panel.live.drawerLabel
                    font: Theme.subheadlineFont
                    color: Qt.rgba(1, 1, 1, 0.6)
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                TextMetrics {
                    id: wordMetrics
                    text: root.panel.live.word
                    font.family: Theme.fontFamily
                    font.pixelSize: 17
                    font.bold: true
                }
                TextMetrics {
                    id: maskMetrics
                    text: root.panel.live.maskText
                    font.family: Theme.monospaceFontFamily
                    font.pixelSize: 17
                    font.bold: true
                }
                Label {
                    objectName: "party.sketch.word"
                    // A long word shrinks to fit its share of the row rather than push the timer off the sheet; its
                    // width at full size comes from the metrics, as the fitted text's own would follow the fit.
                    Layout.fillWidth: true
                    Layout.maximumWidth: wordMetrics.advanceWidth + 2
                    horizontalAlignment: Text.AlignHCenter
                    visible: root.panel.live.word !== ""
                    text: root.panel.live.word
                    font.family: Theme.fontFamily
                    font.pixelSize: 17
                    font.bold: true
                    color: Theme.accent
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 9
                }
                Label {
                    objectName: "party.sketch.mask"
                    // A long word's blanks shrink to fit their share of the row.
                    Layout.fillWidth: true
                    Layout.maximumWidth: maskMetrics.advanceWidth + 2
                    horizontalAlignment: Text.AlignHCenter
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 9
                    elide: Text.ElideRight
                    visible: root.panel.live.maskText !== ""
                    text: root.panel.live.maskText
                    font.family: Theme.monospaceFontFamily
                    font.pixelSize: 17
                    font.bold: true
                    color: "white"
                    Accessible.name: root.panel.live.maskAccessibleName
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                SketchTimer { panel: root.panel; visible: root.panel.frame.timerVisible; compact: root.compact }
            }

            GridLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                columns: root.compact && root.panel.role === DrawingPanelModel.Drawer ? 2 : 1
                columnSpacing: 8
                rowSpacing: 8

                DrawingBoard {
                    id: boardArea
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    // Big enough to draw on and to read; the rest of the sheet's height goes to it too.
                    Layout.minimumHeight: root.compact ? 90 : 180
                    Layout.preferredHeight: Layout.minimumHeight
                    store: root.store
                    drawer: root.panel.role === DrawingPanelModel.Drawer

                    Column {
                        id: feed

                        // The guesses stay on the board: a long one is cut short at its edge.
                        readonly property real widest: Math.min(boardArea.width, boardArea.height * 4 / 3) - 16

                        objectName: "party.sketch.feed"
                        anchors.left: parent.left
                        anchors.bottom: parent.bottom
                        anchors.leftMargin: (boardArea.width - Math.min(boardArea.width, boardArea.height * 4 / 3)) / 2 + 8
                        anchors.bottomMargin: (boardArea.height - Math.min(boardArea.height, boardArea.width * 3 / 4)) / 2 + 8
                        spacing: 4
                        enabled: false
                        Repeater {
                            model: root.panel.feedRows
                            delegate: Rectangle {
                                id: feedRow
                                required property int kind
                                required property string speaker
                                required property string text
                                radius: height / 2
                                height: feedText.implicitHeight + 8
                                width: feedText.width + 16
                                color: feedRow.kind === DrawingPanelModel.Guess ? Qt.rgba(0, 0, 0, 0.55)
                                     : feedRow.kind === DrawingPanelModel.Close ? Qt.rgba(0.99, 0.8, 0.16, 1) : Theme.accent
                                Label {
                                    id: feedText
                                    anchors.centerIn: parent
                                    width: Math.min(implicitWidth, Math.max(0, feed.widest - 16))
                                    elide: Text.ElideRight
                                    textFormat: Text.StyledText
                                    font: Theme.captionFont
                                    color: feedRow.kind === DrawingPanelModel.Guess ? "white"
                                         : feedRow.kind === DrawingPanelModel.Close ? "black" : Theme.onAccent
                                    text: feedRow.kind === DrawingPanelModel.Correct
                                          ? "✓ " + qsTr("%1 guessed it!").arg(feedRow.speaker)
                                          : "<b>" + feedRow.speaker + ": </b>" + feedRow.text
                                            + (feedRow.kind === DrawingPanelModel.Close ? qsTr("  — so close!") : "")
                                }
                            }
                        }
                    }
                }

                // The drawer's tools: the colours on a line of their own, under them the brushes and, at the far
                // end, undo and clear; on a short sheet they stand beside the board five to a line, so the board
                // keeps its height.
                GridLayout {
                    id: tools

                    readonly property bool beside: root.compact
                    readonly property int swatch: tools.beside ? 26 : 34

                    visible: root.panel.role === DrawingPanelModel.Drawer
                    Layout.alignment: tools.beside ? Qt.AlignTop : Qt.AlignHCenter
                    columns: tools.beside ? 5 : 10
                    columnSpacing: tools.beside ? 4 : 6
                    rowSpacing: tools.beside ? 4 : 8

                    Repeater {
                        model: root.panel.palette
                        delegate: SquishyButton {
                            required property color colour
                            required property string accessibleName
                            required property int index
                            objectName: "party.sketch.color." + index
                            Layout.alignment: Qt.AlignCenter
                            implicitWidth: tools.swatch; implicitHeight: tools.swatch
                            padding: 0
                            Accessible.name: accessibleName
                            Accessible.checkable: true
                            Accessible.checked: root.store.pen.selectedColor === index
                            contentItem: Item {
                                Rectangle {
                                    anchors.centerIn: parent
                                    width: tools.swatch; height: tools.swatch; radius: tools.swatch / 2
                                    color: "transparent"
                                    border.width: root.store.pen.selectedColor === index ? 2.5 : 0
                                    border.color: Theme.accent
                                }
                                Rectangle {
                                    anchors.centerIn: parent
                                    width: tools.swatch - 8; height: width; radius: width / 2
                                    color: colour
                                    border.width: 1
                                    border.color: Qt.rgba(1, 1, 1, index === 1 ? 0.5 : 0.15)
                                }
                            }
                            onClicked: root.store.pen.selectedColor = index
                        }
                    }
                    Repeater {
                        model: 3
                        delegate: SquishyButton {
                            required property int index
                            objectName: "party.sketch.brush." + index
                            Layout.alignment: Qt.AlignCenter
                            padding: 0
                            implicitWidth: tools.swatch; implicitHeight: tools.swatch
                            Accessible.name: qsTr("Brush size %1").arg(index + 1)
                            Accessible.checkable: true
                            Accessible.checked: root.store.pen.selectedWidth === index
                            background: Rectangle {
                                radius: height / 2
                                color: Qt.rgba(1, 1, 1, root.store.pen.selectedWidth === index ? 0.12 : 0.05)
                            }
                            contentItem: Item {
                                Rectangle {
                                    anchors.centerIn: parent
                                    width: [7, 12, 18][index] * tools.swatch / 34; height: width; radius: width / 2
                                    color: root.store.pen.selectedWidth === index ? Theme.accent : Qt.rgba(1, 1, 1, 0.5)
                                }
                            }
                            onClicked: root.store.pen.selectedWidth = index
                        }
                    }
                    // Takes undo and clear to the far end of the line under the colours.
                    Item {
                        visible: !tools.beside
                        Layout.columnSpan: 5
                        Layout.fillWidth: true
                        implicitHeight: tools.swatch
                    }
                    CanvasTool {
                        objectName: "party.sketch.undo"
                        swatch: tools.swatch
                        symbol: "arrow.uturn.backward"
                        Accessible.name: qsTr("Undo last stroke")
                        onClicked: root.store.pen.undo()
                    }
                    CanvasTool {
                        objectName: "party.sketch.clear"
                        swatch: tools.swatch
                        symbol: "trash"
                        Accessible.name: qsTr("Clear the canvas")
                        onClicked: root.store.pen.clear()
                    }
                }
            }

            // A guesser's guess bar.
            RowLayout {
                visible: root.panel.role === DrawingPanelModel.Guesser
                Layout.fillWidth: true
                spacing: 8
                TextField {
                    id: guessField
                    objectName: "party.sketch.guessField"
                    Layout.fillWidth: true
                    placeholderText: qsTr("Type your guess…")
                    font: Theme.bodySemiboldFont
                    color: "white"
                    placeholderTextColor: Qt.rgba(1, 1, 1, 0.6)
                    leftPadding: 12; rightPadding: 12
                    topPadding: root.compact ? 8 : 10; bottomPadding: root.compact ? 8 : 10
                    inputMethodHints: Qt.ImhNoPredictiveText
                    background: Rectangle { radius: height / 2; color: Qt.rgba(1, 1, 1, 0.08) }
                    Accessible.name: qsTr("Your guess")
                    onAccepted: guessSend.submit()
                }
                SquishyButton {
                    id: guessSend
                    objectName: "party.sketch.guessSend"
                    implicitWidth: 40; implicitHeight: 40
                    enabled: guessField.text.replace(/^[ \t]+|[ \t]+$/g, "") !== ""
                    symbol: "arrow.up"
                    foreground: Theme.onAccent
                    Accessible.name: qsTr("Send guess")
                    background: Rectangle { radius: 20; color: Theme.accent }
                    function submit() {
                        const text = guessField.text
                        guessField.text = ""
                        guessField.forceActiveFocus()
                        root.panel.submitGuess(text)
                    }
                    onClicked: submit()
                }
            }

            RowLayout {
                objectName: "party.sketch.guessed"
                visible: root.panel.role === DrawingPanelModel.Guessed
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8; Layout.bottomMargin: 8
                spacing: 8
                Symbol { name: "checkmark.seal.fill"; size: 17; color: Theme.accent }
                Label { text: root.panel.live.gotItText; font: Theme.bodySemiboldFont; color: Theme.accent }
            }

            Secondary {
                visible: root.panel.role === DrawingPanelModel.Watcher
                text: qsTr("Watching this game")
                Layout.topMargin: 8; Layout.bottomMargin: 8
            }
        }
    }

    Component {
        id: turnEndView
        ColumnLayout {
            objectName: "party.sketch.turnEnd"
            spacing: 8
            HeaderRow { Layout.fillWidth: true }
            Item { Layout.fillHeight: true }
            Secondary { visible: root.panel.results.hasSummary; text: qsTr("The word was") }
            Title {
                objectName: "party.sketch.revealWord"
                visible: root.panel.results.hasSummary
                text: root.panel.results.revealWord
                color: Theme.accent
            }
            Repeater {
                model: root.panel.awardRows
                delegate: RowLayout {
                    id: award
                    required property int index
                    required property string name
                    required property string avatarName
                    required property string points
                    required property bool drawer
                    objectName: "party.sketch.award." + award.index
                    Layout.fillWidth: true
                    Layout.leftMargin: 12; Layout.rightMargin: 12
                    spacing: 12
                    PlayfulAvatar { name: award.avatarName; size: 26 }
                    Label {
                        Layout.fillWidth: true
                        Layout.maximumWidth: implicitWidth
                        elide: Text.ElideRight
                        text: award.name
                        font: Theme.bodySemiboldFont
                        color: "white"
                    }
                    Symbol { visible: award.drawer; name: "pencil.and.scribble"; size: 12; color: Qt.rgba(1, 1, 1, 0.6) }
                    Item { Layout.fillWidth: true }
                    Label { text: award.points; font: Theme.bodySemiboldFont; color: Theme.accent }
                }
            }
            Secondary {
                visible: root.panel.results.hasSummary && root.panel.awardRows.count === 0
                text: qsTr("Nobody got it — brutal.")
            }
            Item { Layout.fillHeight: true }
            Secondary { visible: root.panel.results.nextUpText !== ""; text: root.panel.results.nextUpText }
        }
    }

    Component {
        id: podiumView
        ColumnLayout {
            objectName: "party.sketch.podium"
            spacing: 12
            Title { text: qsTr("Final scores"); horizontalAlignment: Text.AlignLeft }
            Repeater {
                model: root.panel.podiumRows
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
                        font: Theme.bodySemiboldFont
                        color: "white"
                    }
                    Item { Layout.fillWidth: true }
                    Label { text: standing.score; font: Theme.bodySemiboldFont; color: "white" }
                }
            }
            Item { Layout.fillHeight: true }
            BubbleButton {
                objectName: "party.sketch.playAgain"
                visible: root.panel.results.playAgainVisible
                enabled: !root.store.busy
                Layout.fillWidth: true
                text: qsTr("Play again")
                onClicked: root.panel.playAgain()
            }
        }
    }
}
