import QtQuick
import Hv.DesignSystem

// Shows and hides its content (a glyph) with a blur: appearing, it sharpens from a 4-pixel blur while it
// fades in; disappearing, it blurs to 4 pixels while it fades out. The blur is drawn by rendering the
// content at a lower resolution and scaling it up smoothly, which every scene graph renderer can do.
// The change runs on the snappy spring, or with `easeOut` on a plain ease-out over `duration`.
Item {
    id: root

    property bool shown: true
    // The blur radius in pixels; 0 when fully shown.
    property real blur: root.shown ? 0 : 4
    property bool easeOut: false
    property int duration: Theme.snappySpring.duration
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    opacity: root.shown ? 1 : 0
    visible: root.opacity > 0

    Behavior on opacity {
        enabled: Theme.animationsEnabled
        NumberAnimation { duration: root.duration; easing: root.easeOut ? easeOutCurve.easing : Theme.snappySpring.easing }
    }
    Behavior on blur {
        enabled: Theme.animationsEnabled
        NumberAnimation { duration: root.duration; easing: root.easeOut ? easeOutCurve.easing : Theme.snappySpring.easing }
    }
    // Only holds the ease-out curve; never runs.
    NumberAnimation { id: easeOutCurve; easing.type: Easing.OutQuad }

    Item {
        id: holder

        anchors.fill: parent
        layer.enabled: root.blur > 0.05
        layer.smooth: true
        layer.textureSize: Qt.size(Math.max(1, Math.round(root.width / (1 + root.blur))),
                                   Math.max(1, Math.round(root.height / (1 + root.blur))))
    }
}
