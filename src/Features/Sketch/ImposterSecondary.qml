import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// A line under a scene's title, in the panel's secondary ink (white at 60 %), centred across the panel.
Label {
    font: Theme.subheadlineFont
    color: Qt.rgba(1, 1, 1, 0.6)
    Layout.fillWidth: true
    horizontalAlignment: Text.AlignHCenter
    elide: Text.ElideRight
}
