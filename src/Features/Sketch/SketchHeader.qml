import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Sketch

// The turn and, while the phase runs against the clock, its timer: the head of the word choice, the waiting view
// and the turn end.
RowLayout {
    id: header

    required property DrawingPanelModel panel
    // A smaller timer on a short sheet.
    property bool compact: false

    Label {
        text: header.panel.frame.turnText
        textFormat: Text.PlainText
        font: Theme.subheadlineFont
        color: Qt.rgba(1, 1, 1, 0.6)
    }
    Item { Layout.fillWidth: true }
    SketchTimer { panel: header.panel; visible: header.panel.frame.timerVisible; compact: header.compact }
}
