import QtQuick
import Hv.DesignSystem
import Hv.PartySession

// Over the viewer's own video: a tap shows or hides the camera flip button, a pinch zooms the camera.
Item {
    id: root

    required property PartySessionModel session
    readonly property alias isPinching: gestures.isPinching

    SelfCameraGestureState {
        id: gestures

        session: root.session
    }

    TapHandler {
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: gestures.tapped()
    }

    PinchHandler {
        target: null
        onActiveChanged: gestures.setPinchActive(active)
        onActiveScaleChanged: gestures.pinchScaleChanged(activeScale)
    }

    SquishyButton {
        objectName: "party.flip"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        width: 40
        height: 40
        visible: gestures.showFlipControl
        Accessible.name: qsTr("Switch camera")
        onClicked: gestures.flip()

        background: GlassSurface {
            radius: width / 2
            reduced: root.session.reduceGlass || Theme.reduceTransparency
        }
        contentItem: Symbol {
            name: "arrow.triangle.2.circlepath.camera"
            size: 16
            color: "white"
        }
    }
}
