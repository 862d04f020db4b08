import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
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
                font: Theme.captionFont
                color: Theme.secondaryLabel
            }
        }

        // ---- ring ----
        ColumnLayout {
            visible: root.panel.signedIn && root.panel.hasRing
            spacing: 8

            RowLayout {
                spacing: 6

                Symbol {
                    name: "bell.and.waves.left.and.right.fill"
                    size: 14
                    color: Theme.accent
                }
                Label {
                    text: root.panel.ringTitle
                    font.family: Theme.calloutFont.family
                    font.pixelSize: Theme.calloutFont.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.label
                }
            }
            Label {
                text: root.panel.ringPartyName
                font: Theme.captionFont
                color: Theme.secondaryLabel
            }
            RowLayout {
                spacing: 8

                PanelButton {
                    objectName: "menubar.ring.accept"
                    text: qsTr("Join")
                    prominent: true
                    enabled: root.panel.canJoin
                    onClicked: root.panel.acceptRing()
                }
                PanelButton {
                    objectName: "menubar.ring.decline"
                    visible: root.panel.canDeclineRing
                    text: qsTr("Decline")
                    onClicked: root.panel.declineRing()
                }
            }
        }
        Rectangle {
            visible: root.panel.signedIn && root.panel.hasRing
            Layout.fillWidth: true
            height: 1
            color: Theme.separator
        }

        // ---- current hang ----
        RowLayout {
            visible: root.panel.signedIn && root.panel.hasCurrent
            spacing: 8

            Symbol {
                name: "video.fill"
                size: 16
                color: Theme.accent
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1

                Label {
                    Layout.fillWidth: true
                    text: root.panel.currentTitle
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: Theme.calloutFont.family
                    font.pixelSize: Theme.calloutFont.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.label
                }
                Label {
                    text: root.panel.currentPresence
                    font: Theme.captionFont
                    color: Theme.secondaryLabel
                }
            }
            PanelButton {
                objectName: "menubar.mute"
                visible: root.panel.muteVisible
                symbol: root.panel.muted ? "mic.slash.fill" : "mic.fill"
                Accessible.name: root.panel.muteHelp
                ToolTip.text: root.panel.muteHelp
                onClicked: root.panel.toggleMute()
            }
            PanelButton {
                objectName: "menubar.leave"
                symbol: "phone.down.fill"
                tint: Theme.systemRed
                Accessible.name: qsTr("Leave")
                ToolTip.text: qsTr("Leave")
                onClicked: root.panel.leaveHang()
            }
        }
        Rectangle {
            visible: root.panel.signedIn && root.panel.hasCurrent
            Layout.fillWidth: true
            height: 1
            color: Theme.separator
        }

        // ---- hangs ----
        Label {
            objectName: "menubar.empty"
            visible: root.panel.signedIn && root.panel.showsEmpty
            text: qsTr("No hangs yet.")
            font: Theme.calloutFont
            color: Theme.secondaryLabel
        }
        Repeater {
            model: root.panel.signedIn ? root.panel.liveRows : null

            delegate: RowLayout {
                id: liveRow

                required property int index
                required property string title
                required property string presence

                objectName: "menubar.live." + liveRow.index
                Layout.fillWidth: true
                spacing: 8
                Accessible.role: Accessible.Grouping
                Accessible.name: liveRow.title

                Rectangle {
                    width: 7
                    height: 7
                    radius: 3.5
                    color: Theme.systemGreen
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1

                    Label {
                        Layout.fillWidth: true
                        text: liveRow.title
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: Theme.calloutFont.family
                        font.pixelSize: Theme.calloutFont.pixelSize
                        font.weight: Font.Medium
                        color: Theme.label
                    }
                    Label {
                        text: liveRow.presence
                        font: Theme.captionFont
                        color: Theme.secondaryLabel
                    }
                }
                PanelButton {
                    objectName: "menubar.join." + liveRow.index
                    text: qsTr("Join")
                    prominent: true
                    small: true
                    enabled: root.panel.canJoin
                    onClicked: root.panel.joinParty(liveRow.index)
                }
            }
        }
        Repeater {
            model: root.panel.signedIn ? root.panel.recentRows : null

            delegate: RowLayout {
                id: recentRow

                required property int index
                required property string title

                objectName: "menubar.recent." + recentRow.index
                Layout.fillWidth: true
                spacing: 8

                Rectangle {
                    width: 7
                    height: 7
                    radius: 3.5
                    color: Theme.secondaryLabel
                    opacity: 0.4
                }
                Label {
                    Layout.fillWidth: true
                    text: recentRow.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.calloutFont
                    color: Theme.secondaryLabel
                }
            }
        }

        Rectangle {
            visible: root.panel.signedIn
            Layout.fillWidth: true
            height: 1
            color: Theme.separator
        }

        // ---- footer ----
        // Signed in: New Hang, space, Settings, Open; signed out: Open, space, Settings.
        GridLayout {
            Layout.fillWidth: true
            rows: 1
            columnSpacing: 8

            PanelButton {
                objectName: "menubar.new"
                Layout.row: 0
                Layout.column: 0
                visible: root.panel.signedIn
                text: qsTr("New Hang")
                symbol: "plus"
                prominent: true
                enabled: root.panel.canJoin
                onClicked: root.panel.startNewHang()
            }
            Item {
                Layout.row: 0
                Layout.column: 1
                Layout.fillWidth: true
            }
            PanelButton {
                objectName: "menubar.settings"
                Layout.row: 0
                Layout.column: 2
                symbol: "gearshape"
                Accessible.name: qsTr("Settings")
                ToolTip.text: qsTr("Settings")
                onClicked: root.panel.openSettings()
            }
            PanelButton {
                objectName: "menubar.open"
                Layout.row: 0
                Layout.column: root.panel.signedIn ? 3 : 0
                text: qsTr("Open Hovella")
                symbol: "arrow.up.forward.app"
                onClicked: root.panel.openApp()
            }
        }

        // A tray item has no application menu around it: quitting lives here and in the item's menu.
        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Theme.separator
        }
        T.Button {
            id: quitButton

            objectName: "menubar.quit"
            Layout.fillWidth: true
            implicitHeight: 24
            hoverEnabled: true
            text: qsTr("Quit Hovella")
            Accessible.role: Accessible.Button
            Accessible.name: quitButton.text
            Accessible.onPressAction: root.panel.quit()
            onClicked: root.panel.quit()

            contentItem: RowLayout {
                Label {
                    Layout.fillWidth: true
                    text: quitButton.text
                    font: Theme.calloutFont
                    color: Theme.label
                }
                Label {
                    text: qsTr("Ctrl+Q")
                    font: Theme.captionFont
                    color: Theme.secondaryLabel
                }
            }
            background: Rectangle {
                radius: 5
                color: Theme.separator
                opacity: quitButton.down ? 0.9 : quitButton.hovered ? 0.5 : 0
            }
        }
    }
}
