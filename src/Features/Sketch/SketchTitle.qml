import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// A phase's title across the sheet: the word choice's call, the turn end's word, the podium's heading.
Label {
    textFormat: Text.PlainText
    font.family: Theme.fontFamily
    font.pixelSize: 22
    font.bold: true
    color: "white"
    Layout.fillWidth: true
    horizontalAlignment: Text.AlignHCenter
}
