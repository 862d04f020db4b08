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
            text: root.game.header.counterText
            font: Theme.subheadlineSemiboldFont
            color: Qt.rgba(1, 1, 1, 0.7)
        }
        Label {
            Layout.fillWidth: true
            text: root.game.header.category
            font: Theme.subheadlineFont
            color: Qt.rgba(1, 1, 1, 0.7)
            elide: Text.ElideRight
        }
        Label {
            visible: root.game.header.streakVisible
            text: root.game.header.streakText
            font: Theme.captionFont
            color: Theme.coral
            Accessible.name: root.game.header.streakAccessibleName
        }
        ArcadeCountdown {
            visible: root.game.header.timerVisible
            panel: root.panel
        }
    }

    Label {
        objectName: "party.arcade.trivia.prompt"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: root.game.header.prompt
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

                required property int index
                required property string identifier
                required property string colourName
                required property int mark
                required property int fill
                required property real fillOpacity
                required property int border
                required enabled
                required text

                objectName: option.identifier
                Layout.fillWidth: true
                Layout.preferredHeight: 54
                Accessible.name: option.mark === TriviaPanelModel.Correct ? qsTr("%1, correct").arg(option.text)
                               : option.mark === TriviaPanelModel.Wrong ? qsTr("%1, wrong").arg(option.text)
                               : option.mark === TriviaPanelModel.Chosen ? qsTr("%1, your answer").arg(option.text)
                               : option.text
                onClicked: root.game.answer(option.index)

                background: Rectangle {
                    radius: 14
                    color: option.fill === TriviaPanelModel.AccentFill
                           ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, option.fillOpacity)
                           : Qt.rgba(Theme[option.colourName].r, Theme[option.colourName].g,
                                     Theme[option.colourName].b, option.fillOpacity)
                    border.width: option.border === TriviaPanelModel.FaintBorder ? 1 : 2
                    border.color: option.border === TriviaPanelModel.AccentBorder ? Theme.accent
                                : option.border === TriviaPanelModel.StrongBorder ? "white" : Qt.rgba(1, 1, 1, 0.12)

                    FocusRing {
                        cornerRadius: 14
                        visible: option.visualFocus
                    }
                }
                contentItem: Label {
                    text: option.text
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
        visible: root.game.footerText !== "" && root.game.footerKind !== TriviaPanelModel.Dots
        text: root.game.footerText
        font: Theme.captionFont
        color: Qt.rgba(1, 1, 1, 0.7)
    }
    ArcadeReadyDots {
        Layout.alignment: Qt.AlignHCenter
        visible: root.game.footerKind === TriviaPanelModel.Dots
        dots: root.game.readyDots
        label: root.game.footerText
    }

    Flow {
        Layout.fillWidth: true
        visible: root.game.phase === TriviaPanelModel.Reveal
        spacing: 6

        Repeater {
            model: root.game.resultChips

            delegate: Label {
                id: chip

                required property string name
                required property int kind
                required property string pointsText

                text: chip.name + "  " + chip.pointsText
                font: Theme.captionFont
                color: "white"
                leftPadding: 8
                rightPadding: 8
                topPadding: 3
                bottomPadding: 3
                background: Rectangle {
                    radius: height / 2
                    color: chip.kind === TriviaPanelModel.Points ? Qt.rgba(Theme.green.r, Theme.green.g, Theme.green.b, 0.3)
                                                      : Qt.rgba(1, 1, 1, 0.08)
                }
            }
        }
    }
}
