import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// A label at the leading edge and a value at the trailing edge, for diagnostic cards. `ok` true shows a
// green check, false a red octagon, undefined nothing. A value too long for the row loses its middle.
RowLayout {
    id: root

    required property string label
    required property string value
    property var ok: undefined

    spacing: Theme.space2

    Label {
        objectName: "status.label"
        Layout.minimumWidth: implicitWidth
        text: root.label
        textFormat: Text.PlainText
        font: Theme.calloutFont
        color: Theme.secondaryLabel
    }

    Item {
        Layout.fillWidth: true
        Layout.preferredWidth: 0
    }

    Symbol {
        objectName: "status.symbol"
        visible: root.ok === true || root.ok === false
        name: root.ok === false ? "xmark.octagon.fill" : "checkmark.circle.fill"
        color: root.ok === false ? Theme.systemRed : Theme.systemGreen
        size: 14
    }

    Label {
        objectName: "status.value"
        // Its own width when there is room; less (down to nothing, elided) when there is not.
        Layout.fillWidth: true
        // Whole pixels: the layout rounds a fractional width down, which elides a value that fits.
        Layout.preferredWidth: Math.ceil(implicitWidth)
        Layout.maximumWidth: Math.ceil(implicitWidth)
        Layout.minimumWidth: 0
        text: root.value
        textFormat: Text.PlainText
        font: Theme.monospacedCalloutFont
        color: Theme.label
        elide: Text.ElideMiddle
        maximumLineCount: 1
        horizontalAlignment: Text.AlignRight
    }
}
