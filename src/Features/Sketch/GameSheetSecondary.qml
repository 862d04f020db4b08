import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// A line under a title on the Sketch and Imposter sheets, in their secondary ink (white at 60 %), centred across
// the sheet.
Label {
    textFormat: Text.PlainText
    font: Theme.subheadlineFont
    color: Qt.rgba(1, 1, 1, 0.6)
    Layout.fillWidth: true
    horizontalAlignment: Text.AlignHCenter
    elide: Text.ElideRight
}
