import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Sketch

// The intro's last step: the order the players give their clues in, the first in the accent colour, and Let's play.
ColumnLayout {
    id: scene

    required property ImposterPanelModel panel
    required property color secondary

    objectName: "party.game.intro.order"
    spacing: 12
    ImposterTitle { text: qsTr("Clue order"); horizontalAlignment: Text.AlignLeft }
    Item { Layout.fillHeight: true }
    Repeater {
        model: scene.panel.orderRows
        delegate: RowLayout {
            id: turn
            required property int index
            required property string number
            required property bool first
            required property string name
            required property string avatarName
            objectName: "party.game.order." + turn.index
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12
            spacing: 12
            Label { textFormat: Text.PlainText; text: turn.number; font: Theme.subheadlineFont; color: turn.first ? Theme.accent : scene.secondary }
            PlayfulAvatar { name: turn.avatarName; size: 26 }
            Label {
                Layout.fillWidth: true
                elide: Text.ElideRight
                text: turn.name
                textFormat: Text.PlainText
                font: Theme.bodySemiboldFont
                color: "white"
            }
        }
    }
    Item { Layout.fillHeight: true }
    BubbleButton {
        objectName: "party.game.intro.play"
        Layout.fillWidth: true
        text: qsTr("Let's play")
        onClicked: scene.panel.advance()
    }
}
