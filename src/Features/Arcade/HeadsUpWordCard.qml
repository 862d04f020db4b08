import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// The clue givers' card: the line that names the guesser over the word.
Item {
    id: wordCard

    property string word
    property string clueLine
    property string wordIdentifier: "party.arcade.headsup.word"

    // As wide as offered, at most 220 high, in the middle of its area.
    width: parent.width
    height: Math.min(parent.height - 12, 220)
    y: (parent.height - height) / 2

    SoftShadow {
        anchors.fill: card
        shadowColor: Qt.rgba(Theme.coral.r, Theme.coral.g, Theme.coral.b, 0.35)
        cornerRadius: 28
        blur: 22
        offsetY: 10
    }
    Rectangle {
        id: card

        anchors.fill: parent
        radius: 28
        color: "white"

        Column {
            anchors.centerIn: parent
            width: parent.width
            spacing: 8

            Label {
                id: clueLabel

                objectName: wordCard.wordIdentifier + ".clueLine"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: wordCard.clueLine
                textFormat: Text.PlainText
                font: Theme.subheadlineFont
                color: Qt.rgba(0, 0, 0, 0.6)
            }
            Label {
                objectName: wordCard.wordIdentifier
                x: 16
                width: parent.width - 32
                height: Math.min(implicitHeight, card.height - clueLabel.height - 24)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: wordCard.word
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 44
                font.weight: Font.Black
                fontSizeMode: Text.Fit
                minimumPixelSize: 18
                wrapMode: Text.Wrap
                maximumLineCount: 2
                color: Qt.rgba(0, 0, 0, 0.85)
            }
        }
    }
}
