import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Sketch

// The round's category at the top of a scene, in the panel's secondary ink, where the text's direction starts it.
Label {
    id: header

    required property ImposterPanelModel panel

    text: header.panel.round.category
    textFormat: Text.PlainText
    font: Theme.subheadlineFont
    color: Qt.rgba(1, 1, 1, 0.6)
    Layout.fillWidth: true
    elide: Text.ElideRight
}
