import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Quip: everyone answers the prompt, then votes for the best answer that is not their own; the results show who
// wrote what and who voted for it.
ColumnLayout {
    id: root

    required property ArcadePanelModel panel
    readonly property QuipPanelModel game: root.panel.quip

    objectName: "party.arcade.quip"
    spacing: 10

    Binding {
        target: root.game
        property: "reduceMotion"
        value: Theme.reduceMotion
    }

    RowLayout {
        Layout.fillWidth: true

        Label {
            Layout.fillWidth: true
            text: root.game.header.headerText
            font: Theme.subheadlineSemiboldFont
            color: Qt.rgba(1, 1, 1, 0.7)
        }
        ArcadeCountdown {
            Layout.preferredWidth: 140
            visible: root.game.header.hasDeadline
            showsBar: true
            windowSeconds: root.game.header.windowSeconds
            panel: root.panel
        }
    }

    Label {
        objectName: "party.arcade.quip.prompt"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: root.game.header.prompt
        font: Theme.title2Font
        color: "white"
    }

    // Writing.
    ColumnLayout {
        Layout.fillWidth: true
        visible: root.game.phase === QuipPanelModel.Writing && root.game.header.youArePlayer
        spacing: 6

        ArcadeTextField {
            id: answerField

            objectName: "party.arcade.quip.answer"
            Layout.fillWidth: true
            placeholderText: qsTr("Your answer")
            text: root.game.draft
            enabled: !root.game.composer.submitted
            onTextEdited: root.game.draft = text
            onAccepted: root.game.submit()
        }
        RowLayout {
            Layout.fillWidth: true

            Label {
                Layout.fillWidth: true
                text: root.game.composer.counterText
                font: Theme.captionFont
                color: Qt.rgba(1, 1, 1, 0.6)
            }
            BubbleButton {
                objectName: "party.arcade.quip.submit"
                text: root.game.composer.submitLabel
                enabled: root.game.composer.submitEnabled
                onClicked: root.game.submit()
            }
        }
    }

    // Voting.
    ColumnLayout {
        Layout.fillWidth: true
        visible: root.game.phase === QuipPanelModel.Voting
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
                Accessible.name: entry.accessibleName
                onClicked: root.game.vote(entry.entryId)
                padding: 12

                background: Rectangle {
                    radius: 14
                    color: entry.selected ? Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.3)
                                                    : Qt.rgba(1, 1, 1, 0.08)
                    border.width: entry.selected ? 2 : 1
                    border.color: entry.selected ? Theme.pink : Qt.rgba(1, 1, 1, 0.12)

                    FocusRing {
                        cornerRadius: 14
                        visible: entry.visualFocus
                    }
                }
                contentItem: Label {
                    text: entry.text
                    wrapMode: Text.Wrap
                    font: Theme.bodyFont
                    color: entry.mine ? Qt.rgba(1, 1, 1, 0.5) : "white"
                }
            }
        }
    }

    // Results.
    ColumnLayout {
        Layout.fillWidth: true
        visible: root.game.phase === QuipPanelModel.Results
        spacing: 6

        Repeater {
            model: root.game.results

            delegate: RowLayout {
                id: result

                required property string text
                required property bool topAnswer
                required property int gained
                required property string pointsText
                required property string authorName
                required property string authorAvatarName

                Layout.fillWidth: true
                spacing: 8

                PlayfulAvatar {
                    name: result.authorAvatarName
                    size: 28
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "“" + result.text + "” — " + result.authorName
                    font: result.topAnswer ? Theme.bodySemiboldFont : Theme.bodyFont
                    color: "white"
                }
                Label {
                    text: result.pointsText
                    font: Theme.subheadlineSemiboldFont
                    color: result.gained > 0 ? Theme.green : Qt.rgba(1, 1, 1, 0.6)
                }
            }
        }
    }

    Item { Layout.fillHeight: true }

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
