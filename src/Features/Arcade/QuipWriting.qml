import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Writing: the prompt, and for a player the answer field, its counter and the button that sends it.
ColumnLayout {
    id: writing

    required property QuipPanelModel game
    required property color secondary
    // A short sheet (the mini call window): the prompt in the body face and no room kept around it.
    property bool compact: false

    objectName: "party.arcade.quip.writing"
    visible: writing.game.phase === QuipPanelModel.Writing
    spacing: 12

    Label {
        objectName: "party.arcade.quip.prompt"
        Layout.fillWidth: true
        Layout.minimumHeight: writing.compact ? 0 : 76
        padding: writing.compact ? 10 : 16
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: writing.game.header.prompt
        textFormat: Text.PlainText
        font: writing.compact ? Theme.bodySemiboldFont : StageRules.gameTitleFont
        color: "white"
        background: Rectangle { radius: 18; color: Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.13) }
    }

    Label {
        objectName: "party.arcade.quip.watching"
        Layout.alignment: Qt.AlignHCenter
        visible: !writing.game.header.youArePlayer
        text: qsTr("Watching this round")
        font: Theme.subheadlineFont
        color: writing.secondary
    }

    // The answer: editable until voting opens, sent only by the button.
    ColumnLayout {
        Layout.fillWidth: true
        visible: writing.game.header.youArePlayer
        spacing: 8

        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(Math.max(answerField.implicitHeight, 2 * lineHeight.height + 24),
                                             4 * lineHeight.height + 24)

            TextArea {
                id: answerField

                objectName: "party.arcade.quip.field"
                placeholderText: qsTr("Type something funny…")
                text: writing.game.draft
                wrapMode: TextEdit.Wrap
                font: Theme.bodySemiboldFont
                color: "white"
                placeholderTextColor: Qt.rgba(1, 1, 1, 0.6)
                padding: 12
                Accessible.name: qsTr("Your answer")
                Accessible.description: answerField.placeholderText
                onTextChanged: if (answerField.text !== writing.game.draft) writing.game.draft = answerField.text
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
                text: writing.game.composer.counterText
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: writing.secondary
            }
            Item { Layout.fillWidth: true }
            SquishyButton {
                id: submit

                objectName: "party.arcade.quip.submit"
                enabled: writing.game.composer.submitEnabled
                text: writing.game.composer.submitLabel
                font: Theme.subheadlineSemiboldFont
                foreground: Theme.onAccent
                leftPadding: 16
                rightPadding: 16
                topPadding: 8
                bottomPadding: 8
                opacity: enabled ? 1 : 0.5
                onClicked: writing.game.submit()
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
            visible: writing.game.composer.submitted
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

    Connections {
        target: writing.game
        function onAnswerFieldUnfocused() { answerField.focus = false }
    }
}
