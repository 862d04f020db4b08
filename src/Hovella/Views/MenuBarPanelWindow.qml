import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.AppViews

// The tray panel: a small frameless window under the tray item. It closes when it loses focus or when an
// action moves the user elsewhere.
Window {
    id: root

    required property MenuBarPanel panel
    property bool wasActive: false

    objectName: "menubar.panel"
    title: qsTr("Hovella")
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: 320
    height: content.implicitHeight + 2 * 12
    color: Theme.windowBackground
    visible: false

    onActiveChanged: {
        if (root.active)
            root.wasActive = true
        else if (root.wasActive)
            root.close()
    }
    onVisibleChanged: {
        if (!root.visible)
            root.wasActive = false
        else
            Qt.callLater(root.focusFirstControl)
    }
    Component.onCompleted: if (root.visible) Qt.callLater(root.focusFirstControl)

    // The panel opens with its first control focused (the top one, the leading one of a row), so the keyboard and
    // screen readers start inside it.
    function focusFirstControl() {
        if (!root.visible)
            return
        let best = null
        let bestAt = null
        const start = root.contentItem.nextItemInFocusChain(true)
        for (let item = start; item && item !== root.contentItem; ) {
            const at = item.mapToItem(root.contentItem, 0, 0)
            if (best === null || at.y < bestAt.y - 1 || (Math.abs(at.y - bestAt.y) <= 1 && at.x < bestAt.x)) {
                best = item
                bestAt = at
            }
            item = item.nextItemInFocusChain(true)
            if (item === start)
                break
        }
        if (best !== null)
            best.forceActiveFocus(Qt.OtherFocusReason)
    }

    Connections {
        function onDismissRequested() { root.close() }

        target: root.panel
    }

    Shortcut {
        sequence: "Escape"
        onActivated: root.close()
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: Theme.separator
    }

    ColumnLayout {
        id: content

        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        // ---- signed out ----
        Label {
            visible: !root.panel.signedIn
            text: qsTr("Hovella")
            font: Theme.bodySemiboldFont
            color: Theme.label
        }
        Label {
            visible: !root.panel.signedIn
            text: qsTr("Open the app to sign in.")
            font: Theme.calloutFont
            color: Theme.secondaryLabel
        }

        // ---- signed in: header ----
        RowLayout {
            visible: root.panel.signedIn
            spacing: 8

            Label {
                text: qsTr("Hovella")
                font: Theme.bodySemiboldFont
                color: Theme.label
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                width: 7
                height: 7
                radius: 3.5
                color: root.panel.realtime ? Theme.systemGreen : "#FF9500"
            }
            Label {
                objectName: "menubar.status"
                text: root.panel.statusText
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.secondaryLabel
            }
        }

        MenuBarRingSection { panel: root.panel }
        MenuBarCurrentHang { panel: root.panel }
        MenuBarHangList { panel: root.panel }
        MenuBarFooter { panel: root.panel }
    }
}
