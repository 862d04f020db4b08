import QtQuick
import QtQuick.Controls

// A game scene on a sheet that may be shorter than the scene: the scene gets the whole height when it fits and the
// height it needs when it does not, and then scrolls. While there is more than fits, the scroll bar stays on
// screen and a shade lies on the edge that hides more, so a player sees that the scene goes on; a control the
// keyboard moves to scrolls into sight.
Item {
    id: root

    // The height the scene needs at least; it stretches to the sheet's height when that is taller.
    property real neededHeight: 0
    // The scene's items; they are laid out in `contentWidth` × `contentHeight`.
    default property alias content: flick.flickableData
    readonly property alias contentHeight: flick.contentHeight
    readonly property real contentWidth: flick.width
    readonly property bool scrolls: flick.contentHeight > flick.height + 0.5
    readonly property alias flickable: flick

    Flickable {
        id: flick

        objectName: "party.game.scroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: Math.max(height, Math.ceil(root.neededHeight))
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        interactive: root.scrolls
        // The bar stands in the sheet's margin beside the scene, never over its controls.
        ScrollBar.vertical: ScrollBar {
            objectName: "party.game.scrollBar"
            parent: root
            x: root.width + 3
            y: 0
            height: root.height
            policy: root.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        // Keeps what the keyboard moved to in sight, with a little room around it.
        function reveal(item) {
            if (!root.scrolls)
                return
            const at = item.mapToItem(flick.contentItem, 0, 0)
            const margin = 12
            if (at.y - margin < flick.contentY)
                flick.contentY = Math.max(0, at.y - margin)
            else if (at.y + item.height + margin > flick.contentY + flick.height)
                flick.contentY = Math.min(flick.contentHeight - flick.height, at.y + item.height + margin - flick.height)
        }
        function holds(item) {
            for (let at = item; at !== null; at = at.parent) {
                if (at === flick.contentItem)
                    return true
            }
            return false
        }
    }

    // Only the keyboard's moves scroll: a scene that comes up with a control focused starts at its top.
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const focused = root.Window.window ? root.Window.window.activeFocusItem : null
            if (focused === null || !flick.holds(focused))
                return
            const byKeyboard = focused.visualFocus === true || focused.focusReason === Qt.TabFocusReason
                               || focused.focusReason === Qt.BacktabFocusReason
            if (byKeyboard)
                flick.reveal(focused)
        }
    }

    // The shade over an edge that hides more of the scene.
    Rectangle {
        objectName: "party.game.moreAbove"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 18
        visible: root.scrolls && flick.contentY > 1
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.35) }
            GradientStop { position: 1; color: "transparent" }
        }
    }
    Rectangle {
        objectName: "party.game.moreBelow"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 22
        visible: root.scrolls && flick.contentY < flick.contentHeight - flick.height - 1
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.4) }
        }
    }
}
