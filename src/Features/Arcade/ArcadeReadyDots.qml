import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// Who has acted yet: one dot per player in the given order, in the accent colour once that player has answered,
// voted or locked in, and the caption for those still to act under them.
Column {
    id: root

    // A keyed list of the players: name, done.
    required property KeyedListModel dots
    property string label: ""

    objectName: "party.arcade.readyDots"
    spacing: 4
    Accessible.role: Accessible.StaticText
    Accessible.name: root.label

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        Accessible.ignored: true

        Repeater {
            model: root.dots

            delegate: Rectangle {
                required property string name
                required property bool done

                width: 8
                height: 8
                radius: 4
                color: done ? Theme.accent : Qt.rgba(1, 1, 1, 0.15)
            }
        }
    }
    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.label !== ""
        text: root.label
        textFormat: Text.PlainText
        font: Theme.subheadlineFont
        color: Qt.rgba(1, 1, 1, 0.7)
        Accessible.ignored: true
    }
}
