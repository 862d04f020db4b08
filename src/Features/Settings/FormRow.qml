import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// A labelled row of a settings form: the label at the leading edge, a value or a control at the trailing edge.
// `symbol` puts a symbol before the label; `valueColor` tints the value.
RowLayout {
    id: root

    required property string label
    property string value
    property string symbol
    property color valueColor: Theme.secondaryLabel
    default property alias trailing: trailingSlot.data

    Layout.fillWidth: true
    Layout.minimumHeight: 36
    spacing: 10
    Accessible.role: Accessible.StaticText
    Accessible.name: root.value.length > 0 ? root.label + ": " + root.value : root.label
    // A row that only labels its control leaves the reading to the control, which carries the same name.
    Accessible.ignored: root.value.length === 0 && trailingSlot.children.length > 0

    Symbol {
        visible: root.symbol.length > 0
        name: root.symbol
        size: 16
        color: Theme.label
    }
    Label {
        objectName: "settings.row.label"
        text: root.label
        textFormat: Text.PlainText
        font: Theme.bodyFont
        color: Theme.label
        Accessible.ignored: true // read with the row
    }
    Item {
        Layout.fillWidth: true
        Layout.preferredWidth: 0
    }
    Label {
        objectName: "settings.row.value"
        visible: root.value.length > 0
        // Its own width when there is room; less, elided in the middle, when there is not.
        Layout.preferredWidth: Math.ceil(implicitWidth)
        Layout.maximumWidth: Math.ceil(implicitWidth)
        Layout.minimumWidth: 0
        Layout.fillWidth: true
        text: root.value
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        font: Theme.bodyFont
        color: root.valueColor
        Accessible.ignored: true // read with the row
    }
    RowLayout {
        id: trailingSlot

        Layout.fillWidth: false
        visible: trailingSlot.children.length > 0
        spacing: 8
    }
}
