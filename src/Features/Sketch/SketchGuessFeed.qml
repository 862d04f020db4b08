import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Sketch

// The newest guesses, laid over the board's lower corner: a plain guess dark, a close one yellow, the right one
// in the accent.
Column {
    id: feed

    required property DrawingPanelModel panel
    // The guesses stay on the board: a long one is cut short at its edge.
    required property real widest

    objectName: "party.sketch.feed"
    spacing: 4
    enabled: false

    Repeater {
        model: feed.panel.feedRows
        delegate: Rectangle {
            id: feedRow
            required property int kind
            required property string line
            radius: height / 2
            height: feedText.implicitHeight + 8
            width: feedText.width + 16
            color: feedRow.kind === DrawingPanelModel.Guess ? Qt.rgba(0, 0, 0, 0.55)
                 : feedRow.kind === DrawingPanelModel.Close ? Qt.rgba(0.99, 0.8, 0.16, 1) : Theme.accent
            Label {
                id: feedText
                anchors.centerIn: parent
                width: Math.min(implicitWidth, Math.max(0, feed.widest - 16))
                elide: Text.ElideRight
                textFormat: Text.StyledText
                font: Theme.captionFont
                color: feedRow.kind === DrawingPanelModel.Guess ? "white"
                     : feedRow.kind === DrawingPanelModel.Close ? "black" : Theme.onAccent
                text: feedRow.line
            }
        }
    }
}
