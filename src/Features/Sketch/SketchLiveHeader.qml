import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Sketch

// The live turn's head: who draws, the word for the drawer or its blanks for the room, and the timer.
RowLayout {
    id: header

    required property DrawingPanelModel panel
    // A smaller timer on a short sheet.
    property bool compact: false

    spacing: 8

    Symbol { name: "pencil.and.scribble"; size: 13; color: Qt.rgba(1, 1, 1, 0.6) }
    Label {
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        Layout.minimumWidth: Math.min(implicitWidth, 64)
        elide: Text.ElideRight
        text: header.panel.live.drawerLabel
        textFormat: Text.PlainText
        font: Theme.subheadlineFont
        color: Qt.rgba(1, 1, 1, 0.6)
    }
    Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
    TextMetrics {
        id: wordMetrics
        text: header.panel.live.word
        font.family: Theme.fontFamily
        font.pixelSize: 17
        font.bold: true
    }
    TextMetrics {
        id: maskMetrics
        text: header.panel.live.maskText
        font.family: Theme.monospaceFontFamily
        font.pixelSize: 17
        font.bold: true
    }
    Label {
        objectName: "party.sketch.word"
        // A long word shrinks to fit its share of the row rather than push the timer off the sheet; its
        // width at full size comes from the metrics, as the fitted text's own would follow the fit.
        Layout.fillWidth: true
        Layout.maximumWidth: wordMetrics.advanceWidth + 2
        horizontalAlignment: Text.AlignHCenter
        visible: header.panel.live.word !== ""
        text: header.panel.live.word
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 17
        font.bold: true
        color: Theme.accent
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 9
    }
    Label {
        objectName: "party.sketch.mask"
        // A long word's blanks shrink to fit their share of the row.
        Layout.fillWidth: true
        Layout.maximumWidth: maskMetrics.advanceWidth + 2
        horizontalAlignment: Text.AlignHCenter
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 9
        elide: Text.ElideRight
        visible: header.panel.live.maskText !== ""
        text: header.panel.live.maskText
        textFormat: Text.PlainText
        font.family: Theme.monospaceFontFamily
        font.pixelSize: 17
        font.bold: true
        color: "white"
        Accessible.name: header.panel.live.maskAccessibleName
    }
    Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
    SketchTimer { panel: header.panel; visible: header.panel.frame.timerVisible; compact: header.compact }
}
