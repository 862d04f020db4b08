import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Trivia: the question, four options to answer once, who has answered, and at the reveal the right option and
// each player's result.
ColumnLayout {
    id: root

    required property ArcadePanelModel panel
    readonly property TriviaPanelModel game: root.panel.trivia

    objectName: "party.arcade.trivia"
    spacing: 10

    RowLayout {
        Layout.fillWidth: true

        Label {
            text: root.game.counterText
            font: Theme.subheadlineSemiboldFont
            color: Qt.rgba(1, 1, 1, 0.7)
        }
        Label {
            Layout.fillWidth: true
            text: root.game.category
            font: Theme.subheadlineFont
            color: Qt.rgba(1, 1, 1, 0.7)
            elide: Text.ElideRight
        }
        Label {
            visible: root.game.streakVisible
            text: root.game.streakText
            font: Theme.captionFont
            color: Theme.coral
            Accessible.name: root.game.streakAccessibleName
        }
        ArcadeCountdown {
            visible: root.game.timerVisible
            panel: root.panel
        }
    }

    Label {
        objectName: "party.arcade.trivia.prompt"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: root.game.prompt
        font: Theme.title2Font
        color: "white"
    }

    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 10
        rowSpacing: 10

        Repeater {
            model: root.game.options

            delegate: SquishyButton {
                id: option

                required property var modelData

                objectName: modelData.identifier
                Layout.fillWidth: true
                Layout.preferredHeight: 54
                enabled: modelData.enabled
                text: modelData.text
                Accessible.name: modelData.mark === "correct" ? qsTr("%1, correct").arg(modelData.text)
                               : modelData.mark === "wrong" ? qsTr("%1, wrong").arg(modelData.text)
                               : modelData.mark === "chosen" ? qsTr("%1, your answer").arg(modelData.text) : modelData.text
                onClicked: root.game.answer(modelData.index)

                background: Rectangle {
                    radius: 14
                    color: option.modelData.fill === "accent"
                           ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, option.modelData.fillOpacity)
                           : Qt.rgba(Theme[option.modelData.colourName].r, Theme[option.modelData.colourName].g,
                                     Theme[option.modelData.colourName].b, option.modelData.fillOpacity)
                    border.width: option.modelData.border === "faint" ? 1 : 2
                    border.color: option.modelData.border === "accent" ? Theme.accent
                                : option.modelData.border === "strong" ? "white" : Qt.rgba(1, 1, 1, 0.12)

                    FocusRing {
                        cornerRadius: 14
                        visible: option.visualFocus
                    }
                }
                contentItem: Label {
                    text: option.modelData.text
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font: Theme.bodySemiboldFont
                    color: "white"
                }
            }
        }
    }

    Item { Layout.fillHeight: true }

    Label {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        visible: root.game.footerText !== ""
        text: root.game.footerText
        font: Theme.captionFont
        color: Qt.rgba(1, 1, 1, 0.7)
    }

    Flow {
        Layout.fillWidth: true
        visible: root.game.phase === "reveal"
        spacing: 6

        Repeater {
            model: root.game.resultChips

            delegate: Label {
                required property var modelData

                text: modelData.name + "  " + modelData.text
                font: Theme.captionFont
                color: "white"
                leftPadding: 8
                rightPadding: 8
                topPadding: 3
                bottomPadding: 3
                background: Rectangle {
                    radius: height / 2
                    color: modelData.kind === "points" ? Qt.rgba(Theme.green.r, Theme.green.g, Theme.green.b, 0.3)
                                                      : Qt.rgba(1, 1, 1, 0.08)
                }
            }
        }
    }
}
