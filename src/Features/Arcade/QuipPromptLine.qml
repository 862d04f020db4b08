import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// The prompt over the answers while voting and in the results: centred, two lines at most; the phase gives its ink.
Label {
    textFormat: Text.PlainText
    Layout.fillWidth: true
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.Wrap
    maximumLineCount: 2
    elide: Text.ElideRight
    font: Theme.subheadlineSemiboldFont
}
