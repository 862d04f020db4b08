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
            textFormat: Text.PlainText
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

    // One phase at a time; each hides itself outside its phase.
    QuipWriting {
        Layout.fillWidth: true
        Layout.fillHeight: true
        game: root.game
        secondary: root.secondary
        compact: root.compact
    }
    QuipVoting {
        Layout.fillWidth: true
        Layout.fillHeight: true
        game: root.game
        secondary: root.secondary
    }
    QuipResults {
        Layout.fillWidth: true
        Layout.fillHeight: true
        game: root.game
        panel: root.panel
        secondary: root.secondary
    }

    // Who has answered while writing, who has voted while voting.
    ArcadeReadyDots {
        Layout.alignment: Qt.AlignHCenter
        visible: root.game.phase === QuipPanelModel.Writing || root.game.phase === QuipPanelModel.Voting
        dots: root.game.readyDots
        label: root.game.progressText
    }
}
