import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade
import Hv.Sketch

// The Imposter game on the game stage: the End control for players, the intro each player walks through (3, 2,
// 1, the role card, the clue order), the clue round, the vote and the reveal. Every rule is the panel model's.
FocusScope {
    id: root

    required property ImposterPanelModel panel

    // On the in-call game stage, which draws the sheet and its tint; alone, the panel draws its own.
    property bool onStage: false
    readonly property color tint: root.panel.frame.stageTint === "" ? "transparent" : Theme[root.panel.frame.stageTint]
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.6)
    // A short sheet (the mini call window's): tighter rows.
    readonly property bool compact: root.height > 0 && root.height < 260

    objectName: "party.game.panel"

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
    implicitWidth: 520
    implicitHeight: 560

    // Reduce motion (the desktop's setting or HOVELLA_REDUCE_MOTION) turns the celebration and the countdown off.
    Binding { target: root.panel; property: "reduceMotion"; value: Theme.reduceMotion }

    // The intro starts each time the panel comes on screen with a game to show.
    Component.onCompleted: if (root.panel) root.panel.appear()
    onPanelChanged: if (root.panel) root.panel.appear()
    Component.onDestruction: if (root.panel) root.panel.disappear()

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        SquishyButton {
            objectName: "party.game.close"
            Layout.alignment: Qt.AlignRight
            visible: root.panel.frame.endVisible
            enabled: !root.panel.frame.busy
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

            // A scene taller than a short sheet (the mini call window's) scrolls, its bar on screen.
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
                        switch (root.panel.scene) {
                        case ImposterPanelModel.Word: return wordStage
                        case ImposterPanelModel.Order: return orderStage
                        case ImposterPanelModel.Live: return clueRound
                        case ImposterPanelModel.Voting: return votingView
                        case ImposterPanelModel.Reveal: return revealView
                        }
                        return null
                    }
                    onItemChanged: if (phase.item !== null && root.activeFocus) Qt.callLater(root.takeFocus, undefined)
                    property int key: root.panel.scene
                    onKeyChanged: {
                        phaseScroll.flickable.contentY = 0
                        if (Theme.animationsEnabled && !Theme.reduceMotion)
                            entering.restart()
                    }
                    NumberAnimation { id: entering; target: phase; property: "opacity"; from: 0; to: 1; duration: 220 }
                }
            }
        }
    }

    component Secondary: Label {
        font: Theme.subheadlineFont
        color: root.secondary
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
    }
    component Title: Label {
        font.family: Theme.fontFamily
        font.pixelSize: 22
        font.bold: true
        color: "white"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 13
        elide: Text.ElideRight
    }
    component CategoryHeader: Label {
        text: root.panel.round.category
        font: Theme.subheadlineFont
        color: root.secondary
        Layout.fillWidth: true
        elide: Text.ElideRight
    }

    Component {
        id: wordStage
        ColumnLayout {
            objectName: "party.game.intro.word"
            spacing: 8
            Item { Layout.fillHeight: true }
            Label {
                objectName: "party.game.intro.countdown"
                visible: root.panel.round.countdown > 0
                text: root.panel.round.countdown
                font: StageRules.gameCountdownFont
                color: root.secondary
                Layout.alignment: Qt.AlignHCenter
            }
            ColumnLayout {
                objectName: "party.game.intro.card"
                visible: root.panel.round.countdown === 0
                Layout.fillWidth: true
                spacing: 4
                Symbol {
                    visible: root.panel.round.youAreImposter
                    name: "theatermasks.fill"; size: 28; color: Theme.coral
                    Layout.alignment: Qt.AlignHCenter
                }
                Title { visible: root.panel.round.youAreImposter; text: qsTr("You're the Imposter") }
                Secondary { visible: !root.panel.round.youAreImposter; text: qsTr("Your word") }
                Title { visible: !root.panel.round.youAreImposter; text: root.panel.round.yourWord; color: Theme.accent }
            }
            Item { Layout.fillHeight: true }
            BubbleButton {
                objectName: "party.game.intro.next"
                visible: root.panel.round.countdown === 0
                Layout.fillWidth: true
                text: qsTr("Next")
                onClicked: root.panel.advance()
            }
        }
    }

    Component {
        id: orderStage
        ColumnLayout {
            objectName: "party.game.intro.order"
            spacing: 12
            Title { text: qsTr("Clue order"); horizontalAlignment: Text.AlignLeft }
            Item { Layout.fillHeight: true }
            Repeater {
                model: root.panel.orderRows
                delegate: RowLayout {
                    id: turn
                    required property int index
                    required property string number
                    required property bool first
                    required property string name
                    required property string avatarName
                    objectName: "party.game.order." + turn.index
                    Layout.fillWidth: true
                    Layout.leftMargin: 12; Layout.rightMargin: 12
                    spacing: 12
                    Label { text: turn.number; font: Theme.subheadlineFont; color: turn.first ? Theme.accent : root.secondary }
                    PlayfulAvatar { name: turn.avatarName; size: 26 }
                    Label {
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: turn.name
                        font: Theme.bodySemiboldFont
                        color: "white"
                    }
                }
            }
            Item { Layout.fillHeight: true }
            BubbleButton {
                objectName: "party.game.intro.play"
                Layout.fillWidth: true
                text: qsTr("Let's play")
                onClicked: root.panel.advance()
            }
        }
    }

    Component {
        id: clueRound
        ColumnLayout {
            objectName: "party.game.clues"
            spacing: 8
            CategoryHeader {}
            Item { Layout.fillHeight: true }
            Title {
                objectName: "party.game.secret"
                text: root.panel.round.secretText
                font.pixelSize: root.panel.round.youArePlayer ? 22 : Theme.subheadlineFont.pixelSize
                font.bold: root.panel.round.youArePlayer
                color: root.panel.round.youArePlayer ? "white" : root.secondary
            }
            Secondary { text: root.panel.round.orderLine }
            Item { Layout.fillHeight: true }
            BubbleButton {
                objectName: "party.game.callVote"
                visible: root.panel.round.youArePlayer
                enabled: !root.panel.frame.busy
                Layout.fillWidth: true
                text: qsTr("Call a vote")
                onClicked: root.panel.callVote()
            }
        }
    }

    Component {
        id: votingView
        ColumnLayout {
            objectName: "party.game.voting"
            spacing: 12
            CategoryHeader {}
            Title { text: qsTr("Who's the Imposter?"); horizontalAlignment: Text.AlignLeft; Layout.topMargin: 8 }
            Repeater {
                model: root.panel.voteRows
                delegate: SquishyButton {
                    id: suspect
                    required property int index
                    required property string userId
                    required property string name
                    required property string avatarName
                    required property bool mine
                    required property bool self
                    required enabled
                    objectName: "party.game.vote." + index
                    Layout.fillWidth: true
                    opacity: suspect.self ? 0.45 : 1
                    leftPadding: 12; rightPadding: 12; topPadding: 10; bottomPadding: 10
                    Accessible.name: suspect.name
                    Accessible.checkable: true
                    Accessible.checked: suspect.mine
                    background: Rectangle {
                        radius: 18
                        color: Qt.rgba(1, 1, 1, suspect.mine ? 0.10 : 0.05)
                        border.width: suspect.mine ? 1.5 : 0
                        border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.8)
                    }
                    contentItem: RowLayout {
                        spacing: 12
                        PlayfulAvatar { name: suspect.avatarName; size: 30 }
                        Label { text: suspect.name; font: Theme.bodySemiboldFont; color: "white"; Layout.fillWidth: true }
                        Rectangle {
                            width: 26; height: 26; radius: 13
                            color: "transparent"
                            border.width: 2.5
                            border.color: suspect.mine ? Theme.accent : Qt.rgba(1, 1, 1, 0.3)
                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: 6
                                radius: width / 2
                                color: Theme.accent
                                visible: suspect.mine
                            }
                        }
                    }
                    onClicked: root.panel.vote(suspect.userId)
                }
            }
            Item { Layout.fillHeight: true }
            Row {
                spacing: 8
                Layout.alignment: Qt.AlignHCenter
                Repeater {
                    model: root.panel.voteDots
                    delegate: Rectangle {
                        required property bool voted
                        width: 8; height: 8; radius: 4
                        color: voted ? Theme.accent : Qt.rgba(1, 1, 1, 0.15)
                    }
                }
            }
            Secondary { text: root.panel.outcome.votingStatus }
        }
    }

    Component {
        id: revealView
        ColumnLayout {
            objectName: "party.game.reveal"
            spacing: 8
            CategoryHeader {}
            Item { Layout.fillHeight: true }
            Symbol {
                visible: root.panel.outcome.hasReveal
                name: root.panel.outcome.crewWon ? "checkmark.seal.fill" : "theatermasks.fill"
                size: 28
                color: root.panel.outcome.crewWon ? Theme.accent : Theme.coral
                Layout.alignment: Qt.AlignHCenter
            }
            Title {
                objectName: root.panel.outcome.crewWon ? "party.game.crewWon" : "party.game.imposterWon"
                visible: root.panel.outcome.hasReveal
                text: root.panel.outcome.revealHeadline
            }
            Secondary { visible: root.panel.outcome.hasReveal; text: root.panel.outcome.revealSentence; wrapMode: Text.Wrap }
            Item { Layout.fillHeight: true }
            BubbleButton {
                objectName: "party.game.playAgain"
                visible: root.panel.round.youArePlayer
                enabled: !root.panel.frame.busy
                Layout.fillWidth: true
                text: qsTr("Play again")
                onClicked: root.panel.playAgain()
            }
        }
    }
}
