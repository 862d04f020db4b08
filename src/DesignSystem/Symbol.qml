import QtQuick
import Hv.DesignSystem

// A symbol by the name the views use ("mic.slash.fill"), drawn in one colour from the bundled icon font.
// Decorative: the control that holds it carries the accessible name.
Text {
    id: root

    property string name
    property real size: 16

    color: Theme.label
    text: SymbolCatalog.glyph(root.name)
    font.family: SymbolCatalog.fontFamily
    font.pixelSize: root.size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
