import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Chat

// The chat of a hang: the header, the messages and the viewer's unsent ones, the error banners, the staged tray,
// the recents strip and the composer. Always drawn dark, over the call. Files dropped on it are staged.
Rectangle {
    id: root

    required property var panel
    //! The composer's Message field: where the focus goes when the chat opens.
    readonly property Item messageField: composer.messageField

    color: "#1c1c1e"
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Chat")

    // Another member's message read out as it comes while the chat has the keyboard focus: its row appears away
    // from the focus, which is in the composer most of the time.
    readonly property bool hasFocusWithin: {
        for (let up = root.Window.activeFocusItem; up !== null; up = up.parent) {
            if (up === root)
                return true
        }
        return false
    }
    LiveAnnouncement {
        id: arrivals
        objectName: "party.chat.arrival"
    }
    Connections {
        target: root.panel
        function onArrived(sentence) {
            if (root.hasFocusWithin)
                arrivals.say(sentence)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Label {
            objectName: "party.chat.title"
            Layout.fillWidth: true
            leftPadding: 24
            rightPadding: 24
            topPadding: 24
            bottomPadding: 8
            text: qsTr("Chat")
            font.family: Theme.title2Font.family
            font.pixelSize: Theme.title2Font.pixelSize
            font.weight: Font.Bold
            color: "white"
            Accessible.role: Accessible.Heading
        }

        ChatMessageList {
            Layout.fillWidth: true
            Layout.fillHeight: true
            panel: root.panel
        }

        ChatErrorBanner {
            objectName: "party.chat.sendError"
            Layout.fillWidth: true
            visible: root.panel.banners.sendError !== ""
            symbol: "exclamationmark.triangle.fill"
            message: root.panel.banners.sendError
            dismissName: "party.chat.dismissSendError"
            onDismissed: root.panel.dismissSendError()
        }
        ChatErrorBanner {
            objectName: "party.chat.mediaError"
            Layout.fillWidth: true
            visible: root.panel.banners.mediaError !== ""
            symbol: "photo.badge.exclamationmark"
            message: root.panel.banners.mediaError
            dismissName: "party.chat.dismissMediaError"
            onDismissed: root.panel.dismissMediaError()
        }

        StagedTray {
            objectName: "party.chat.staged"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            visible: root.panel.staged.count > 0
            panel: root.panel
        }

        Loader {
            Layout.fillWidth: true
            // Opens and closes on the snappy spring, pushing the list up rather than jumping.
            Layout.preferredHeight: active ? 76 : 0
            Behavior on Layout.preferredHeight {
                enabled: Theme.animationsEnabled
                NumberAnimation { duration: Theme.snappySpring.duration; easing: Theme.snappySpring.easing }
            }
            clip: true
            active: root.panel.showRecents
            visible: Layout.preferredHeight > 0
            sourceComponent: RecentsStrip { panel: root.panel; sheetHost: root }
        }

        ChatComposerBar {
            id: composer
            Layout.fillWidth: true
            panel: root.panel
        }
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: root.panel.composer.canSend
        onActivated: root.panel.composer.submit()
    }

    ChatDropZone {
        anchors.fill: parent
        panel: root.panel
    }

    ChatViewerSheet {
        parent: root
        width: root.width
        height: root.height
        panel: root.panel
    }
}
