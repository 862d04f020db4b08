import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Wavelength: the psychic sees the target and writes one clue while the others wait; the guessers turn the dial
// (pointer or arrow keys) and lock it while the psychic watches who has; the reveal shows every needle against
// the target and who scored.
ColumnLayout {
    id: root

    required property ArcadePanelModel panel
    readonly property WavelengthPanelModel game: root.panel.wavelength
    readonly property int phase: root.game.phase
    readonly property int role: root.game.role
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.6)
    // A short sheet (the mini call window) keeps the dial big enough to turn: the turn's line and the notes give
    // way, and the clue card takes one line.
    property bool compact: false

    objectName: root.phase === WavelengthPanelModel.Clue ? "party.arcade.wavelength.clue"
              : root.phase === WavelengthPanelModel.Guessing ? "party.arcade.wavelength.guessing"
              : "party.arcade.wavelength.reveal"
    spacing: root.compact ? 8 : root.phase === WavelengthPanelModel.Reveal ? 12 : 16

    WavelengthTurnLine {
        Layout.fillWidth: true
        visible: !root.compact
        game: root.game
        panel: root.panel
        secondary: root.secondary
    }

    WavelengthClueCard {
        Layout.fillWidth: true
        visible: root.phase === WavelengthPanelModel.Guessing || root.phase === WavelengthPanelModel.Reveal
        game: root.game
        panel: root.panel
        secondary: root.secondary
        compact: root.compact
    }

    // The dial never shrinks below the height at which it can be read and turned: the scene scrolls first.
    WavelengthDialArea {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: root.compact ? 110 : 150
        game: root.game
    }

    // The psychic's clue: where the target is, and one clue for it.
    Label {
        Layout.fillWidth: true
        visible: !root.compact && root.role === WavelengthPanelModel.Psychic && root.phase === WavelengthPanelModel.Clue
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("Give a clue that lives exactly HERE on the dial.")
        font: Theme.subheadlineFont
        color: root.secondary
    }
    WavelengthClueField {
        Layout.fillWidth: true
        visible: root.role === WavelengthPanelModel.Psychic && root.phase === WavelengthPanelModel.Clue
        game: root.game
    }

    // Everyone else while the psychic writes.
    WavelengthWaiting {
        Layout.fillWidth: true
        visible: root.role !== WavelengthPanelModel.Psychic && root.phase === WavelengthPanelModel.Clue
        game: root.game
        secondary: root.secondary
        compact: root.compact
    }

    // A guesser's lock.
    BubbleButton {
        objectName: "party.arcade.wavelength.lock"
        Layout.fillWidth: true
        visible: root.role === WavelengthPanelModel.Guesser && root.phase === WavelengthPanelModel.Guessing
        text: root.game.dial.lockLabel
        // A deeper purple than the game's, for the white label to read on.
        tint: Qt.darker(Theme.purple, 1.35)
        enabled: root.game.dial.lockEnabled
        onClicked: root.game.lock()
    }

    // The psychic sees who has locked in; a watcher only watches.
    ArcadeReadyDots {
        Layout.alignment: Qt.AlignHCenter
        visible: root.role === WavelengthPanelModel.Psychic && root.phase === WavelengthPanelModel.Guessing
        dots: root.game.readyDots
        label: root.game.dial.lockStatusLabel
    }
    Label {
        objectName: "party.arcade.wavelength.watching"
        Layout.fillWidth: true
        visible: root.role === WavelengthPanelModel.Watcher && root.phase === WavelengthPanelModel.Guessing
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("Watching this round")
        font: Theme.subheadlineFont
        color: root.secondary
    }

    // With many players the scene scrolls to the results.
    WavelengthResults {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        visible: root.phase === WavelengthPanelModel.Reveal && root.game.results.count > 0
        game: root.game
        secondary: root.secondary
    }
}
