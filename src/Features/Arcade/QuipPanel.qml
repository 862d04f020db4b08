import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Quip: everyone answers the prompt (and may edit the answer until voting opens), then votes for the funniest
// answer that is not their own; the results show who wrote what, who voted for it and the points, the top answer
// crowned.
ColumnLayout {
    id: root

    required property ArcadePanelModel panel
    readonly property QuipPanelModel game: root.panel.quip
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.7)
    // A short sheet (the mini call window): the prompt in the body face and no room kept around it.
    property bool compact: false

    objectName: "party.arcade.quip"
    spacing: root.compact ? 8 : 12

    Binding {
        target: root.game
        property: "reduceMotion"
        value: Theme.reduceMotion
    }

    // The header: the prompt's place and, while a deadline runs, the timer pill; under them the phase's bar across
    // the sheet.
    RowLayout {
        Layout.fillWidth: true

        Label {
            Layout.fillWidth: true
            text: root.game.header.headerText
            font: Theme.subheadlineFont
            color: root.secondary
        }
        ArcadeCountdown {
            visible: root.game.header.hasDeadline && root.game.phase !== QuipPanelModel.Results
            panel: root.panel
        }
    }
    ArcadeCountdown {
        Layout.fillWidth: true
        visible: root.game.header.hasDeadline && root.game.phase !== QuipPanelModel.Results
        showsPill: false
        showsBar: true
        windowSeconds: root.game.header.windowSeconds
        barTint: Theme.pink
        panel: root.panel
    }

    // Writing.
    ColumnLayout {
        objectName: "party.arcade.quip.writing"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: root.game.phase === QuipPanelModel.Writing
        spacing: 12

        Label {
            objectName: "party.arcade.quip.prompt"
            Layout.fillWidth: true
            Layout.minimumHeight: root.compact ? 0 : 76
            padding: root.compact ? 10 : 16
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: root.game.header.prompt
            font: root.compact ? Theme.bodySemiboldFont : StageRules.gameTitleFont
            color: "white"
            background: Rectangle { radius: 18; color: Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.13) }
        }

        Label {
            objectName: "party.arcade.quip.watching"
            Layout.alignment: Qt.AlignHCenter
            visible: !root.game.header.youArePlayer
            text: qsTr("Watching this round")
            font: Theme.subheadlineFont
            color: root.secondary
        }

        // The answer: editable until voting opens, sent only by the button.
        ColumnLayout {
            Layout.fillWidth: true
            visible: root.game.header.youArePlayer
            spacing: 8

            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(Math.max(answerField.implicitHeight, 2 * lineHeight.height + 24),
                                                 4 * lineHeight.height + 24)

                TextArea {
                    id: answerField

                    objectName: "party.arcade.quip.field"
                    placeholderText: qsTr("Type something funny…")
                    text: root.game.draft
                    wrapMode: TextEdit.Wrap
                    font: Theme.bodySemiboldFont
                    color: "white"
                    placeholderTextColor: Qt.rgba(1, 1, 1, 0.6)
                    padding: 12
                    Accessible.name: qsTr("Your answer")
                    Accessible.description: answerField.placeholderText
                    onTextChanged: if (answerField.text !== root.game.draft) root.game.draft = answerField.text
                    // Tab leaves the field for the button, as in every other field.
                    Keys.onTabPressed: event => {
                        answerField.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        event.accepted = true
                    }
                    Keys.onBacktabPressed: event => {
                        answerField.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        event.accepted = true
                    }
                    background: Rectangle {
                        radius: 18
                        color: Qt.rgba(1, 1, 1, 0.07)
                        border.width: 1
                        border.color: answerField.activeFocus ? Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.7)
                                                              : Qt.rgba(1, 1, 1, 0.1)
                    }
                }
                Text { id: lineHeight; visible: false; text: "Ag"; font: Theme.bodySemiboldFont }
            }
            RowLayout {
                Layout.fillWidth: true

                Label {
                    objectName: "party.arcade.quip.counter"
                    text: root.game.composer.counterText
                    font: Theme.captionFont
                    color: root.secondary
                }
                Item { Layout.fillWidth: true }
                SquishyButton {
                    id: submit

                    objectName: "party.arcade.quip.submit"
                    enabled: root.game.composer.submitEnabled
                    text: root.game.composer.submitLabel
                    font: Theme.subheadlineSemiboldFont
                    foreground: Theme.onAccent
                    leftPadding: 16
                    rightPadding: 16
                    topPadding: 8
                    bottomPadding: 8
                    opacity: enabled ? 1 : 0.5
                    onClicked: root.game.submit()
                    background: Rectangle {
                        radius: height / 2
                        color: Theme.accent
                        FocusRing { cornerRadius: height / 2; visible: submit.visualFocus }
                    }
                }
            }
            RowLayout {
                objectName: "party.arcade.quip.submitted"
                Layout.alignment: Qt.AlignHCenter
                visible: root.game.composer.submitted
                spacing: 6

                Symbol { name: "checkmark"; size: 13; color: Theme.accent }
                Label {
                    text: qsTr("You're in — edits allowed until voting opens")
                    font: Theme.subheadlineFont
                    color: Theme.accent
                }
            }
        }

        Item { Layout.fillHeight: true }
    }

    // Voting.
    ColumnLayout {
        objectName: "party.arcade.quip.voting"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: root.game.phase === QuipPanelModel.Voting
        spacing: 12

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            text: root.game.header.prompt
            font: Theme.subheadlineSemiboldFont
            color: root.secondary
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
                model: root.game.entries

                delegate: SquishyButton {
                    id: entry

                    required property string identifier
                    required property var entryId
                    required property bool mine
                    required property bool selected
                    required property string accessibleName
                    required text
                    required enabled

                    objectName: entry.identifier
                    Layout.fillWidth: true
                    opacity: entry.mine ? 0.55 : 1
                    Accessible.name: entry.accessibleName
                    Accessible.checkable: !entry.mine
                    Accessible.checked: entry.selected
                    onClicked: root.game.vote(entry.entryId)
                    padding: 12

                    background: Rectangle {
                        radius: 18
                        color: Qt.rgba(1, 1, 1, entry.selected ? 0.12 : 0.05)
                        border.width: entry.selected ? 2 : 1
                        border.color: entry.selected ? Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.8)
                                                     : Qt.rgba(1, 1, 1, 0.08)

                        FocusRing {
                            cornerRadius: 18
                            visible: entry.visualFocus
                        }
                    }
                    contentItem: RowLayout {
                        spacing: 8

                        Label {
                            Layout.fillWidth: true
                            text: entry.text
                            wrapMode: Text.Wrap
                            font: Theme.bodySemiboldFont
                            color: "white"
                        }
                        Label {
                            objectName: entry.identifier + ".yours"
                            visible: entry.mine
                            text: qsTr("Yours")
                            font.family: Theme.captionFont.family
                            font.pixelSize: Theme.captionFont.pixelSize
                            font.weight: Font.DemiBold
                            color: root.secondary
                            leftPadding: 8
                            rightPadding: 8
                            topPadding: 3
                            bottomPadding: 3
                            background: Rectangle { radius: height / 2; color: Qt.rgba(1, 1, 1, 0.08) }
                        }
                        // The radio mark, filled for the entry the server holds as the viewer's vote.
                        Rectangle {
                            objectName: entry.identifier + ".radio"
                            visible: !entry.mine
                            implicitWidth: 24
                            implicitHeight: 24
                            radius: 12
                            color: "transparent"
                            border.width: 2.5
                            border.color: entry.selected ? Theme.pink : Qt.rgba(1, 1, 1, 0.3)

                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: 5
                                radius: width / 2
                                color: Theme.pink
                                scale: entry.selected ? 1 : 0.00001
                                opacity: entry.selected ? 1 : 0
                                Behavior on scale { enabled: Theme.animationsEnabled && !Theme.reduceMotion; NumberAnimation { duration: 180 } }
                                Behavior on opacity { enabled: Theme.animationsEnabled && !Theme.reduceMotion; NumberAnimation { duration: 180 } }
                            }
                        }
                    }
                }
            }
        }
    }

    // Results.
    ColumnLayout {
        objectName: "party.arcade.quip.results"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: root.game.phase === QuipPanelModel.Results
        spacing: 12

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            text: root.game.header.prompt
            font: Theme.subheadlineSemiboldFont
            color: root.secondary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            Repeater {
                model: root.game.results

                delegate: Rectangle {
                    id: result

                    required property int index
                    required property string text
                    required property bool topAnswer
                    required property int gained
                    required property string pointsText
                    required property string authorName
                    required property string authorAvatarName
                    required property var voters
                    required property string voteCount

                    objectName: "party.arcade.quip.result." + result.index
                    Layout.fillWidth: true
                    implicitHeight: card.implicitHeight + 24
                    radius: 18
                    color: result.topAnswer ? Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.14)
                                            : Qt.rgba(1, 1, 1, 0.05)
                    border.width: 1
                    border.color: result.topAnswer ? Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.6)
                                                   : Qt.rgba(1, 1, 1, 0.08)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: result.text + ", " + result.authorName
                                     + (result.pointsText !== "" ? ", " + result.pointsText : "")

                    ColumnLayout {
                        id: card

                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 8

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8

                            Symbol {
                                objectName: "party.arcade.quip.result." + result.index + ".crown"
                                visible: result.topAnswer
                                name: "crown.fill"
                                size: 15
                                color: "#ffd60a"
                            }
                            Label {
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: result.text
                                font: Theme.bodySemiboldFont
                                color: "white"
                            }
                            Label {
                                visible: result.pointsText !== ""
                                text: result.pointsText
                                font: Theme.subheadlineSemiboldFont
                                color: StageRules.textTint(Theme.accent)
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8

                            PlayfulAvatar { name: result.authorAvatarName; size: 20 }
                            Label {
                                text: result.authorName
                                font: Theme.subheadlineFont
                                color: root.secondary
                            }
                            Item { Layout.fillWidth: true }
                            Row {
                                objectName: "party.arcade.quip.result." + result.index + ".voters"
                                spacing: -6

                                Repeater {
                                    model: result.voters

                                    delegate: PlayfulAvatar {
                                        required property string modelData

                                        name: modelData
                                        size: 18
                                    }
                                }
                            }
                            Label {
                                visible: result.voteCount !== ""
                                text: result.voteCount
                                font: Theme.subheadlineFont
                                color: root.secondary
                            }
                        }
                    }
                }
            }
        }
        ArcadeScoreStrip {
            objectName: "party.arcade.quip.scores"
            Layout.fillWidth: true
            centred: true
            chips: root.panel.scores
        }
    }

    // Who has answered while writing, who has voted while voting.
    ArcadeReadyDots {
        Layout.alignment: Qt.AlignHCenter
        visible: root.game.phase === QuipPanelModel.Writing || root.game.phase === QuipPanelModel.Voting
        dots: root.game.readyDots
        label: root.game.progressText
    }

    Connections {
        target: root.game
        function onAnswerFieldUnfocused() { answerField.focus = false }
    }
}
