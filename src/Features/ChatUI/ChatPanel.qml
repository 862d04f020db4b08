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
    readonly property Item messageField: input
    // Set once the first frame's rows are in place; what is made after that is an arrival.
    property bool shown: false
    Component.onCompleted: Qt.callLater(() => root.shown = true)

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

        ListView {
            id: list
            objectName: "party.chat.list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            topMargin: 8
            bottomMargin: 8
            boundsBehavior: Flickable.StopAtBounds
            model: root.panel.messages
            ScrollBar.vertical: ScrollBar {
                onPressedChanged: root.panel.follow.setReaderScrolling(pressed || list.moving)
            }

            // Set while a glide measures where it will end: the list passes there and back in one step, which is
            // no move of the list's.
            property bool measuring: false
            function reportGeometry() {
                if (list.measuring)
                    return
                root.panel.follow.setScrollGeometry(list.contentHeight + list.topMargin + list.bottomMargin,
                                                    list.contentY - list.originY + list.topMargin, list.height)
            }
            onContentYChanged: reportGeometry()
            // Rows replaced above the view move the content's origin, and with it the end.
            onOriginYChanged: reportGeometry()
            onContentHeightChanged: reportGeometry()
            onHeightChanged: reportGeometry()
            Component.onCompleted: Qt.callLater(list.positionViewAtEnd)

            header: Column {
                width: list.width
                spacing: 8

                Label {
                    objectName: "party.chat.clearedNotice"
                    visible: root.panel.listState.clearedNotice !== ""
                    width: parent.width
                    topPadding: 8
                    bottomPadding: 8
                    horizontalAlignment: Text.AlignHCenter
                    text: root.panel.listState.clearedNotice
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Qt.rgba(1, 1, 1, 0.6)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Item {
                    objectName: "party.chat.loading"
                    visible: root.panel.listState.showsLoading
                    width: parent.width
                    height: 48
                    Accessible.role: Accessible.Indicator
                    Accessible.name: qsTr("Loading chat…")
                    Spinner { anchors.centerIn: parent; running: parent.visible; width: 16; height: 16; color: "white" }
                }
                Column {
                    visible: root.panel.listState.loadError !== ""
                    width: parent.width
                    topPadding: 12
                    bottomPadding: 12
                    spacing: 8

                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 6
                        Symbol { name: "wifi.exclamationmark"; size: 14; color: Qt.rgba(1, 1, 1, 0.6) }
                        Label {
                            objectName: "party.chat.loadError"
                            text: root.panel.listState.loadError
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: Qt.rgba(1, 1, 1, 0.6)
                        }
                    }
                    SquishyButton {
                        objectName: "party.chat.retryLoad"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("Retry loading")
                        font: Theme.captionFont
                        foreground: "white"
                        leftPadding: 10
                        rightPadding: 10
                        background: Rectangle { radius: 6; color: Qt.rgba(1, 1, 1, 0.12) }
                        Accessible.description: qsTr("Attempts to load the chat history again")
                        onClicked: root.panel.retryLoading()
                    }
                }
            }

            delegate: ChatMessageRow {
                id: row
                required property string key
                required property string identifier
                required property string accessibilityLabel
                panel: root.panel
                x: 12
                width: list.width - 24
                // Arrivals grow out of the corner their bubble sits in.
                transformOrigin: row.isOutgoing ? Item.BottomRight : Item.BottomLeft
                objectName: row.identifier
                Component.onCompleted: {
                    if (list.arrivals[row.key]) {
                        delete list.arrivals[row.key]
                        arrival.start()
                    }
                }
                ArrivalMotion { id: arrival; target: row }
                Accessible.role: Accessible.ListItem
                Accessible.name: row.accessibilityLabel
            }

            footer: Column {
                x: 12
                width: list.width - 24
                topPadding: root.panel.pending.count > 0 ? 8 : 0
                spacing: 8
                Repeater {
                    model: root.panel.pending
                    delegate: PendingSendRow {
                        panel: root.panel
                        width: parent.width
                        // Not the sends already waiting when the chat opens: only new ones arrive.
                        arrives: root.shown && root.panel.animateArrivals && Theme.animationsEnabled
                    }
                }
            }

            // Rows come and go on the bouncy spring once the first history has loaded; until then, and under
            // reduced motion, they simply appear. An arrival below the view is made only as the list glides to
            // it, too late for the view's own add transition: the row plays its arrival when it is made.
            property var arrivals: ({})
            Connections {
                target: root.panel.messages
                function onRowsInserted(parent, first, last) {
                    const arriving = {}
                    if (root.shown && root.panel.animateArrivals && Theme.animationsEnabled) {
                        for (let i = first; i <= last; ++i)
                            arriving[root.panel.messages.keyAt(i)] = true
                    }
                    list.arrivals = arriving
                }
            }
            remove: Transition {
                enabled: root.panel.animateArrivals && Theme.animationsEnabled
                NumberAnimation {
                    properties: "opacity"; to: 0
                    duration: Theme.bouncySpring.duration; easing: Theme.bouncySpring.easing
                }
                NumberAnimation {
                    properties: "scale"; to: 0.7
                    duration: Theme.bouncySpring.duration; easing: Theme.bouncySpring.easing
                }
            }
            displaced: Transition {
                enabled: root.panel.animateArrivals && Theme.animationsEnabled
                NumberAnimation { properties: "y"; duration: Theme.bouncySpring.duration; easing: Theme.bouncySpring.easing }
                // A row displaced while it was still arriving ends whole.
                NumberAnimation { properties: "opacity,scale"; to: 1; duration: Theme.bouncySpring.duration }
            }

            // Moves to a row on the snappy spring instead of jumping: `position` puts the view where it should
            // end, and the glide starts from where it was. Under reduced motion it jumps.
            function glide(position) {
                glideAnimation.stop()
                const from = list.contentY
                if (!Theme.animationsEnabled) {
                    position()
                    return
                }
                list.measuring = true
                position()
                const to = list.contentY
                list.contentY = from
                list.measuring = false
                if (Math.abs(to - from) < 1)
                    return
                glideAnimation.from = from
                glideAnimation.to = to
                glideAnimation.start()
            }
            NumberAnimation {
                id: glideAnimation
                target: list
                property: "contentY"
                duration: Theme.snappySpring.duration
                easing: Theme.snappySpring.easing
            }
            // A hand on the list takes over from a glide.
            onMovementStarted: {
                glideAnimation.stop()
                root.panel.follow.setReaderScrolling(true)
            }
            onMovementEnded: root.panel.follow.setReaderScrolling(list.ScrollBar.vertical.pressed)

            Connections {
                target: root.panel.follow
                function onScrollRequested(key, pending) {
                    Qt.callLater(function() {
                        list.glide(function() {
                            if (pending) {
                                list.positionViewAtEnd()
                                return
                            }
                            const index = root.panel.messages.indexOfKey(key)
                            if (index >= 0)
                                list.positionViewAtIndex(index, root.panel.pending.count > 0 ? ListView.Contain : ListView.End)
                            if (index === root.panel.messages.count - 1 && root.panel.pending.count === 0)
                                list.positionViewAtEnd()
                        })
                    })
                }
            }

            SquishyButton {
                objectName: "party.chat.newMessages"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 8
                visible: root.panel.follow.showsNewMessages
                text: qsTr("New messages")
                font.family: Theme.captionFont.family
                font.pixelSize: Theme.captionFont.pixelSize
                font.weight: Font.Bold
                foreground: Theme.onAccent
                leftPadding: 12
                rightPadding: 12
                topPadding: 8
                bottomPadding: 8
                background: Rectangle {
                    radius: height / 2
                    color: Theme.accent
                }
                Accessible.description: qsTr("Moves to the newest chat message")
                onClicked: root.panel.follow.useNewMessages()
            }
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

        // The composer.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: composer.implicitHeight + 12

            Rectangle {
                id: composer
                x: 12
                y: 8
                width: parent.width - 24
                implicitHeight: Math.max(44, input.implicitHeight) + 8
                radius: Math.min(height / 2, 26)
                color: Qt.rgba(1, 1, 1, 0.1)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.08)

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    anchors.topMargin: 4
                    anchors.bottomMargin: 4
                    spacing: 8

                    SquishyButton {
                        objectName: "party.chat.attach"
                        visible: root.panel.allowAttach
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 44
                        Layout.alignment: Qt.AlignBottom
                        padding: 0
                        symbol: root.panel.showRecents ? "minus.circle.fill" : "plus.circle.fill"
                        symbolSize: 30
                        foreground: Qt.rgba(1, 1, 1, root.panel.showRecents ? 1 : 0.85)
                        Accessible.name: root.panel.showRecents ? qsTr("Hide photos") : qsTr("Attach photos")
                        onClicked: root.panel.toggleRecents()
                    }

                    ScrollView {
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(input.implicitHeight, 120)
                        Layout.alignment: Qt.AlignVCenter

                        TextArea {
                            id: input
                            objectName: "party.chat.input"
                            placeholderText: qsTr("Message")
                            placeholderTextColor: Theme.callPlaceholderText
                            color: "white"
                            font: Theme.bodyFont
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            background: null
                            focus: true
                            Accessible.name: qsTr("Message")
                            text: root.panel.composer.draft
                            onTextChanged: if (text !== root.panel.composer.draft) root.panel.composer.draft = text
                            // Enter sends; Shift+Enter starts a new line. Tab and Shift+Tab move on to Send and
                            // Attach photos, as in any other field, instead of typing a tab.
                            Keys.onPressed: (event) => {
                                if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                        && !(event.modifiers & Qt.ShiftModifier)) {
                                    root.panel.composer.submit()
                                    event.accepted = true
                                } else if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                                    const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
                                    const next = input.nextItemInFocusChain(forward)
                                    if (next)
                                        next.forceActiveFocus(Qt.TabFocusReason)
                                    event.accepted = true
                                }
                            }
                        }
                    }

                    SquishyButton {
                        objectName: "party.chat.send"
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 44
                        Layout.alignment: Qt.AlignBottom
                        padding: 0
                        enabled: root.panel.composer.canSend
                        symbol: "arrow.up.circle.fill"
                        symbolSize: 30
                        foreground: Qt.rgba(1, 1, 1, root.panel.composer.canSend ? 1 : 0.25)
                        Accessible.name: qsTr("Send")
                        onClicked: root.panel.composer.submit()
                    }
                }
            }
        }
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: root.panel.composer.canSend
        onActivated: root.panel.composer.submit()
    }

    // Files dragged from the file manager are staged like picked ones.
    DropArea {
        id: drop
        anchors.fill: parent
        enabled: root.panel.allowAttach
        onEntered: (event) => { event.accepted = event.hasUrls }
        onDropped: (event) => {
            root.panel.stageFiles(event.urls)
            event.acceptProposedAction()
        }
        Rectangle {
            anchors.fill: parent
            visible: drop.containsDrag
            color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.18)
            border.width: 2
            border.color: Theme.accent
            Label {
                anchors.centerIn: parent
                text: qsTr("Drop photos or videos to attach")
                color: "white"
                font: Theme.bodySemiboldFont
            }
        }
    }

    Popup {
        id: viewerSheet
        objectName: "party.chat.viewer"
        parent: root
        x: 0
        y: 0
        width: root.width
        height: root.height
        // Over the chat only: the rest of the window (Leave, the call's controls) stays in reach, and a press
        // there puts the viewer away.
        modal: false
        dim: false
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        focus: true
        visible: root.panel.attachments.viewer !== null
        onClosed: root.panel.attachments.closeViewer()
        background: Rectangle { color: "black" }
        // Loaded by its address rather than named here: the viewer's video player imports the multimedia module,
        // which then loads with the first attachment opened, not with the call screen.
        contentItem: Loader {
            id: viewerLoader
            readonly property var shown: root.panel.attachments.viewer
            function follow() {
                if (viewerLoader.shown !== null)
                    viewerLoader.setSource(Qt.resolvedUrl("AttachmentViewer.qml"), { viewer: viewerLoader.shown })
                else
                    viewerLoader.source = ""
            }
            focus: true
            onShownChanged: viewerLoader.follow()
            Component.onCompleted: viewerLoader.follow()
        }

        // Escape closes it too; the button is for the pointer.
        SquishyButton {
            objectName: "party.chat.viewer.close"
            parent: viewerSheet.contentItem
            z: 2
            anchors.top: parent ? parent.top : undefined
            anchors.right: parent ? parent.right : undefined
            anchors.margins: 10
            padding: 0
            symbol: "xmark.circle.fill"
            symbolSize: 26
            foreground: Qt.rgba(1, 1, 1, 0.85)
            Accessible.name: qsTr("Close")
            onClicked: viewerSheet.close()
        }
    }
}
