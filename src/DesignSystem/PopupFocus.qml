import QtQuick
import QtQuick.Templates as T

// The keyboard focus of a popup, so that a keyboard or screen-reader user can use it: when `popup` opens it takes
// the focus (to `initialFocus`, else to its first control in Tab order), Tab and Shift+Tab go round inside it
// (a popup fences the Tab chain in while it holds the focus), and when it closes the focus goes back to the control
// that had it before (or to `returnFocus`), with the focus ring if that control showed one.
QtObject {
    id: root

    required property T.Popup popup
    //! The control to focus first; null takes the first control in Tab order. A new one while the popup is open
    //! takes the focus too (a sheet whose next phase brings its own button).
    property Item initialFocus: null
    //! Where the focus goes when the popup closes, for a popup whose answer takes away the control that opened it
    //! (a question asked once); null gives it back to that control.
    property Item returnFocus: null

    property Item previous: null
    property bool previousShowedRing: false

    onInitialFocusChanged: if (root.popup.opened && root.initialFocus !== null) Qt.callLater(root.focusInside)

    function focusInside() {
        if (!root.popup.opened || !root.popup.contentItem)
            return
        const first = root.initialFocus !== null && root.initialFocus.visible && root.initialFocus.enabled
                ? root.initialFocus : root.firstControl(root.popup.contentItem)
        // The focus ring shows where a keyboard opened the popup, not under the pointer that opened it.
        if (first !== null)
            first.forceActiveFocus(root.previousShowedRing ? Qt.TabFocusReason : Qt.PopupFocusReason)
        else
            root.popup.contentItem.forceActiveFocus(Qt.PopupFocusReason)
    }

    // The first item under `item` that Tab would stop at: visible, enabled and taking focus on Tab.
    function firstControl(item) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (!child.visible || !child.enabled)
                continue
            if (child.activeFocusOnTab)
                return child
            const inner = root.firstControl(child)
            if (inner !== null)
                return inner
        }
        return null
    }

    readonly property Connections hooks: Connections {
        target: root.popup

        function onAboutToShow() {
            const window = root.popup.parent ? root.popup.parent.Window.window : null
            const focused = window ? window.activeFocusItem : null
            root.previous = focused
            root.previousShowedRing = focused !== null && focused.visualFocus === true
        }
        function onOpened() {
            // Content loaded with the popup may not be laid out yet.
            Qt.callLater(root.focusInside)
        }
        function onClosed() {
            const usable = item => item !== null && item.visible && item.enabled
            const back = usable(root.returnFocus) ? root.returnFocus : root.previous
            root.previous = null
            if (usable(back))
                back.forceActiveFocus(root.previousShowedRing ? Qt.TabFocusReason : Qt.OtherFocusReason)
        }
    }
}
