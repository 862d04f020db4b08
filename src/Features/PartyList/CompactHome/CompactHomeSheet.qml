import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// A sheet of the single-column home: modal in the window's middle, open while `shown`, its content built only
// then (none while `sheetContent` is null). It closes only when its owner says so, never from itself.
Popup {
    id: sheet

    property bool shown: false
    property Component sheetContent: null

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    padding: 0
    visible: sheet.shown
    closePolicy: Popup.NoAutoClose
    background: Rectangle {
        radius: 12
        color: Theme.windowBackground
        border.color: Theme.separator
    }
    contentItem: Loader {
        active: sheet.shown
        sourceComponent: sheet.sheetContent
    }
}
