import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Whose clue, and the clue itself in the game's colour; on a short sheet the countdown shares its line.
RowLayout {
    id: card

    required property WavelengthPanelModel game
    required property ArcadePanelModel panel
    required property color secondary
    property bool compact: false

    objectName: "party.arcade.wavelength.clueCard"
    spacing: 8
    Accessible.role: Accessible.StaticText
    Accessible.name: card.game.header.clueCardTitle + ": " + card.game.header.clueText

    Column {
        Layout.fillWidth: true
        spacing: 2

        Label {
            width: parent.width
            visible: !card.compact
            horizontalAlignment: Text.AlignHCenter
            text: card.game.header.clueCardTitle
            textFormat: Text.PlainText
            font: Theme.subheadlineFont
            color: card.secondary
            Accessible.ignored: true
        }
        Label {
            objectName: "party.arcade.wavelength.clueText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: card.game.header.clueText
            textFormat: Text.PlainText
            font: StageRules.gameTitleFont
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.round(StageRules.gameTitleFont.pixelSize / 2)
            elide: Text.ElideRight
            color: StageRules.textTint(Theme.purple)
            Accessible.ignored: true
        }
    }
    ArcadeCountdown {
        visible: card.compact && card.game.header.timerVisible
        panel: card.panel
    }
}
