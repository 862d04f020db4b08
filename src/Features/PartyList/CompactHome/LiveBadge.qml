import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// The live marker of a party row: a small green video glyph.
Symbol {
    name: "video.fill"
    size: 16
    color: Theme.green
    Accessible.ignored: false
    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("Live call")
}
