import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// The reveal's gains, one row per player, highest first, then the psychic's.
Column {
    id: results

    required property WavelengthPanelModel game
    required property color secondary

    objectName: "party.arcade.wavelength.results"
    spacing: 4

    Repeater {
        model: results.game.results

        delegate: RowLayout {
            id: gain

            required property int index
            required property string avatarName
            required property string name
            required property string points
            required property bool scored

            objectName: "party.arcade.wavelength.result." + gain.index
            width: results.width
            spacing: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: gain.name + "  " + gain.points

            PlayfulAvatar {
                name: gain.avatarName
                size: 22
            }
            Label {
                Layout.fillWidth: true
                text: gain.name
                textFormat: Text.PlainText
                font: Theme.subheadlineFont
                color: "white"
                elide: Text.ElideRight
                Accessible.ignored: true
            }
            Label {
                objectName: "party.arcade.wavelength.result." + gain.index + ".points"
                text: gain.points
                textFormat: Text.PlainText
                font: Theme.subheadlineSemiboldFont
                color: gain.scored ? Theme.accent : results.secondary
                Accessible.ignored: true
            }
        }
    }
}
