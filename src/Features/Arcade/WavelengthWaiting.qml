import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Arcade

// What everyone but the psychic sees while the psychic writes the clue.
Column {
    id: waiting

    required property WavelengthPanelModel game
    required property color secondary
    property bool compact: false

    objectName: "party.arcade.wavelength.waiting"
    spacing: 8

    PlayfulAvatar {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: !waiting.compact
        name: waiting.game.header.psychicAvatarName
        size: 44
    }
    Label {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: waiting.game.header.waitingTitle
        textFormat: Text.PlainText
        font: Theme.bodySemiboldFont
        color: "white"
    }
    Label {
        width: parent.width
        visible: !waiting.compact
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("Only they can see where the target hides.")
        font: Theme.subheadlineFont
        color: waiting.secondary
    }
}
