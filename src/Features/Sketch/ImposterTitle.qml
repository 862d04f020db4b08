import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// A scene's title: bold and white across the panel, shrinking to fit before it elides.
Label {
    textFormat: Text.PlainText
    font.family: Theme.fontFamily
    font.pixelSize: 22
    font.bold: true
    color: "white"
    Layout.fillWidth: true
    horizontalAlignment: Text.AlignHCenter
    fontSizeMode: Text.HorizontalFit
    minimumPixelSize: 13
    elide: Text.ElideRight
}
