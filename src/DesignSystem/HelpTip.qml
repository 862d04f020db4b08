import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// A control's help, shown under the control after a pause while `shown` holds (the pointer rests on it). Under
// rather than over, so that it never covers the window's menu bar above a toolbar.
ToolTip {
    id: root

    property bool shown: false

    x: root.parent ? (root.parent.width - root.width) / 2 : 0
    y: root.parent ? root.parent.height + 6 : 0
    delay: 600
    visible: root.shown && root.text.length > 0

    // The toolkit's own face, but as plain text: a help may name a friend, whose name must not be read as markup.
    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        wrapMode: Text.Wrap
        color: root.palette.toolTipText
    }
}
