import QtQuick
import Hv.DesignSystem

// The backdrop of ordinary windows: a top-to-bottom gradient from the window background to the under-page
// background, or the plain window background when the user reduces transparency. Fill the window with it.
Item {
    id: root

    Rectangle {
        objectName: "ambient.plain"
        anchors.fill: parent
        color: Theme.windowBackground
        visible: Theme.reduceTransparency
    }

    Rectangle {
        objectName: "ambient.gradient"
        anchors.fill: parent
        visible: !Theme.reduceTransparency
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.windowBackground }
            GradientStop { position: 1; color: Theme.underPageBackground }
        }
    }
}
