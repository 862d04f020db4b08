import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Chat

// The chat's messages, oldest first, with the viewer's unsent ones below them. It follows the newest as the panel's
// follow part asks, gliding there, and offers "New messages" when the reader has scrolled away from it.
ListView {
    id: list

    required property var panel
    // Set once the first frame's rows are in place; what is made after that is an arrival.
    property bool shown: false

    objectName: "party.chat.list"
    clip: true
    spacing: 8
    topMargin: 8
    bottomMargin: 8
    boundsBehavior: Flickable.StopAtBounds
    model: list.panel.messages
    ScrollBar.vertical: ScrollBar {
        onPressedChanged: list.panel.follow.setReaderScrolling(pressed || list.moving)
    }

    // Set while a glide measures where it will end: the list passes there and back in one step, which is
    // no move of the list's.
    property bool measuring: false
    function reportGeometry() {
        if (list.measuring)
            return
        list.panel.follow.setScrollGeometry(list.contentHeight + list.topMargin + list.bottomMargin,
                                            list.contentY - list.originY + list.topMargin, list.height)
    }
    onContentYChanged: reportGeometry()
    // Rows replaced above the view move the content's origin, and with it the end.
    onOriginYChanged: reportGeometry()
    onContentHeightChanged: reportGeometry()
    onHeightChanged: reportGeometry()
    Component.onCompleted: {
        Qt.callLater(list.positionViewAtEnd)
        Qt.callLater(() => list.shown = true)
    }

    header: ChatListStatus {
        width: list.width
        panel: list.panel
    }

    delegate: ChatMessageRow {
        id: row
        required property string key
        required property string identifier
        required property string accessibilityLabel
        panel: list.panel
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
        topPadding: list.panel.pending.count > 0 ? 8 : 0
        spacing: 8
        Repeater {
            model: list.panel.pending
            delegate: PendingSendRow {
                panel: list.panel
                width: parent.width
                // Not the sends already waiting when the chat opens: only new ones arrive.
                arrives: list.shown && list.panel.animateArrivals && Theme.animationsEnabled
            }
        }
    }

    // Rows come and go on the bouncy spring once the first history has loaded; until then, and under
    // reduced motion, they simply appear. An arrival below the view is made only as the list glides to
    // it, too late for the view's own add transition: the row plays its arrival when it is made.
    property var arrivals: ({})
    Connections {
        target: list.panel.messages
        function onRowsInserted(parent, first, last) {
            const arriving = {}
            if (list.shown && list.panel.animateArrivals && Theme.animationsEnabled) {
                for (let i = first; i <= last; ++i)
                    arriving[list.panel.messages.keyAt(i)] = true
            }
            list.arrivals = arriving
        }
    }
    remove: Transition {
        enabled: list.panel.animateArrivals && Theme.animationsEnabled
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
        enabled: list.panel.animateArrivals && Theme.animationsEnabled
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
        list.panel.follow.setReaderScrolling(true)
    }
    onMovementEnded: list.panel.follow.setReaderScrolling(list.ScrollBar.vertical.pressed)

    Connections {
        target: list.panel.follow
        function onScrollRequested(key, pending) {
            Qt.callLater(function() {
                list.glide(function() {
                    if (pending) {
                        list.positionViewAtEnd()
                        return
                    }
                    const index = list.panel.messages.indexOfKey(key)
                    if (index >= 0)
                        list.positionViewAtIndex(index, list.panel.pending.count > 0 ? ListView.Contain : ListView.End)
                    if (index === list.panel.messages.count - 1 && list.panel.pending.count === 0)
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
        visible: list.panel.follow.showsNewMessages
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
        onClicked: list.panel.follow.useNewMessages()
    }
}
