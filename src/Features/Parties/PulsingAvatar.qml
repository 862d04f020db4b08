import QtQuick
import Hv.DesignSystem

// The caller's avatar with two rings that keep growing out of it and fading, the second 0.8 s behind the
// first. With reduced motion the rings stand still at the avatar's size, faint.
Item {
    id: root

    required property string name
    property real size: 108
    // Pulses while shown, unless the desktop asks for reduced motion.
    readonly property bool pulsing: !Theme.reduceMotion

    implicitWidth: root.size
    implicitHeight: root.size

    Repeater {
        model: 2

        delegate: Rectangle {
            id: ring

            required property int index

            objectName: "ring.pulse" + ring.index
            anchors.centerIn: parent
            width: root.size
            height: root.size
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: Qt.alpha(Theme.avatarColor(root.name), 0.5)
            scale: 1
            opacity: root.pulsing ? 0.8 : 0.3

            SequentialAnimation {
                running: root.pulsing && Theme.animationsEnabled && root.visible
                loops: Animation.Infinite

                PauseAnimation { duration: ring.index * 800 }
                ParallelAnimation {
                    NumberAnimation { target: ring; property: "scale"; from: 1; to: 1.7; duration: 1600; easing.type: Easing.OutQuad }
                    NumberAnimation { target: ring; property: "opacity"; from: 0.8; to: 0; duration: 1600; easing.type: Easing.OutQuad }
                }
                // Later rounds keep the spacing between the two rings without the first pause.
                PauseAnimation { duration: (1 - ring.index) * 800 }

                onRunningChanged: {
                    if (!running) {
                        ring.scale = 1;
                        ring.opacity = Qt.binding(() => root.pulsing ? 0.8 : 0.3);
                    }
                }
            }
        }
    }

    PlayfulAvatar {
        anchors.centerIn: parent
        name: root.name
        size: root.size
    }
}
