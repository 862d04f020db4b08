import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// A line under a phase's title, in the sheet's dimmer white.
Label {
    font: Theme.subheadlineFont
    color: Qt.rgba(1, 1, 1, 0.6)
    horizontalAlignment: Text.AlignHCenter
    Layout.fillWidth: true
    elide: Text.ElideRight
}
