import QtQuick
import Hv.DesignSystem

// The background of a text-only button: nothing to see, except the focus outline while the keyboard is on the
// button, so that a keyboard user can tell where Tab went.
Item {
    id: root

    FocusRing {
        cornerRadius: 6
        visible: root.parent !== null && root.parent.visualFocus === true
    }
}
