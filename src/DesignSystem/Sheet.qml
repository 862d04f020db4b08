import QtQuick
import QtQuick.Templates as T
import Hv.DesignSystem

// A modal sheet with rounded corners, centred over the view that declares it and dimming what is behind it. It
// takes the keyboard focus when it opens, keeps Tab inside, closes with Escape and gives the focus back
// (PopupFocus); screen readers read it as a dialog named `title`, which it does not draw: the content shows its
// own heading.
T.Dialog {
    id: root

    //! The control to focus when the sheet opens; null takes the first control in Tab order.
    property Item initialFocus: null
    //! Where the focus goes when the sheet closes; null gives it back to the control that had it (PopupFocus).
    property Item returnFocus: null
    property color fill: Theme.windowBackground
    property real cornerRadius: 14

    // Over the declaring view rather than the whole window, so that a window's menu bar stays in sight.
    anchors.centerIn: parent
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    modal: true
    focus: true
    padding: 0
    closePolicy: T.Popup.CloseOnEscape

    background: Rectangle {
        radius: root.cornerRadius
        color: root.fill
        border.width: 1
        border.color: Theme.separator

        // The body again inside the rounded, antialiased edge, as a plain opaque rectangle of the same colour:
        // the renderer then leaves out whatever lies under the sheet (the dimming, a call's video that redraws
        // the window with each new frame) instead of drawing it and blending the sheet over it.
        Rectangle {
            anchors.fill: parent
            // Clear of the corners' curve (it comes within 0.3 of the radius of each edge) and of the border.
            anchors.margins: Math.ceil(root.cornerRadius * 0.3) + 1
            color: root.fill
            antialiasing: false
            visible: root.fill.a === 1
        }
    }
    // Dims what is behind so that the sheet stands out, in the dark appearance too.
    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, Theme.dark ? 0.5 : 0.3)
    }

    // The toolkit's dialog does not name itself after its title: name the item screen readers find.
    Component.onCompleted: {
        if (root.contentItem && root.contentItem.parent)
            root.contentItem.parent.Accessible.name = Qt.binding(() => root.title)
    }

    readonly property PopupFocus keyboard: PopupFocus {
        popup: root
        initialFocus: root.initialFocus
        returnFocus: root.returnFocus
    }
}
