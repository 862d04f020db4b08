import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Parties

// The whole window while someone rings: dark, whatever the desktop's appearance, with the caller's pulsing
// avatar and Decline and Join. Empty while nobody rings; comes and goes scaling from 1.04 and fading.
// While it rings the keyboard is the ring's: Join takes the focus, Tab and Shift+Tab go between Decline and Join
// only, and when the ring ends the focus goes back to where it was, if that is still on screen.
FocusScope {
    id: root

    required property IncomingRingModel model
    // What had the focus when the ring came.
    property Item focusBefore: null

    visible: content.opacity > 0

    function holds(item) {
        for (let up = item; up !== null; up = up.parent) {
            if (up === root)
                return true
        }
        return false
    }
    function takeFocus() {
        const current = root.Window.activeFocusItem
        root.focusBefore = current !== null && !root.holds(current) ? current : null
        accept.button.forceActiveFocus(Qt.OtherFocusReason)
    }
    function giveFocusBack() {
        const before = root.focusBefore
        root.focusBefore = null
        if (!root.activeFocus)
            return
        if (before !== null && before.visible && before.enabled && before.Window.window === root.Window.window)
            before.forceActiveFocus(Qt.OtherFocusReason)
        else
            root.focus = false
    }

    Component.onCompleted: if (root.model.present) root.takeFocus()
    Connections {
        target: root.model
        function onPresentChanged() {
            if (root.model.present)
                root.takeFocus()
            else
                root.giveFocusBack()
        }
    }

    Item {
        id: content

        anchors.fill: parent
        opacity: root.model.present ? 1 : 0
        scale: root.model.present ? 1 : 1.04
        transformOrigin: Item.Center

        // The model times the ring to the first frame that shows this fully.
        Component.onCompleted: root.model.setView(content)

        Behavior on opacity {
            enabled: Theme.animationsEnabled
            NumberAnimation { duration: 250; easing.type: Easing.OutQuad }
        }
        Behavior on scale {
            enabled: Theme.animationsEnabled
            NumberAnimation { duration: 250; easing.type: Easing.OutQuad }
        }

        CallAmbientBackground {
            anchors.fill: parent
        }

        // Stands in for a frosted layer: the backdrop is already dark, so a faint veil is enough.
        Rectangle {
            anchors.fill: parent
            color: Qt.alpha(Theme.nearBlack, 0.35)
        }

        // Swallows the pointer so that nothing behind the overlay reacts while it is shown.
        MouseArea {
            anchors.fill: parent
            enabled: root.model.present
            hoverEnabled: true
        }

        Column {
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -40
            spacing: Theme.space4

            PulsingAvatar {
                anchors.horizontalCenter: parent.horizontalCenter
                name: root.model.callerName
            }

            Label {
                objectName: "ring.title"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, root.width - 2 * Theme.space6)
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: root.model.callerName
                textFormat: Text.PlainText
                font: Theme.largeTitleFont
                color: "white"
            }

            Label {
                objectName: "ring.subtitle"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, root.width - 2 * Theme.space6)
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: root.model.overlaySubtitle
                textFormat: Text.PlainText
                font: Theme.subheadlineFont
                color: Qt.alpha("white", 0.7)
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 32
            spacing: 32

            RingActionButton {
                id: decline
                buttonName: "ring.decline"
                nextInTab: accept.button
                symbol: "phone.down.fill"
                tint: Theme.systemRed
                foreground: "white"
                label: qsTr("Decline")
                hint: root.model.declineHint
                onActivated: root.model.decline()
            }

            RingActionButton {
                id: accept
                buttonName: "ring.accept"
                nextInTab: decline.button
                symbol: "phone.fill"
                tint: Theme.accent
                foreground: Theme.onAccent
                label: qsTr("Join")
                hint: root.model.acceptHint
                onActivated: root.model.accept()
            }
        }
    }
}
