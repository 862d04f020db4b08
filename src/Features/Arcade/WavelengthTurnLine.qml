import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Wavelength's turn and its timer, above the clue card.
RowLayout {
    id: line

    required property WavelengthPanelModel game
    required property ArcadePanelModel panel
    required property color secondary

    spacing: 8

    Symbol {
        name: "dial.medium.fill"
        size: 13
        color: Theme.purple
        Accessible.ignored: true
    }
    Label {
        Layout.fillWidth: true
        text: line.game.header.turnText
        textFormat: Text.PlainText
        font: Theme.subheadlineFont
        color: line.secondary
    }
    ArcadeCountdown {
        visible: line.game.header.timerVisible
        tint: "white"
        panel: line.panel
    }
}
