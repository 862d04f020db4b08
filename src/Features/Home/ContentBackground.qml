import QtQuick
import QtQuick.Shapes
import Hv.DesignSystem

// The detail column's backdrop: the window colour with a faint accent glow from the top-leading corner,
// stronger in the dark appearance.
Rectangle {
    id: root

    readonly property real glowOpacity: Theme.contentGlowOpacity

    color: Theme.windowBackground
    clip: true

    Shape {
        anchors.fill: parent

        ShapePath {
            strokeWidth: -1
            fillGradient: RadialGradient {
                centerX: 0
                centerY: 0
                centerRadius: 620
                focalX: 0
                focalY: 0
                GradientStop { position: 0; color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, root.glowOpacity) }
                GradientStop { position: 1; color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0) }
            }
            PathLine { x: root.width; y: 0 }
            PathLine { x: root.width; y: root.height }
            PathLine { x: 0; y: root.height }
            PathLine { x: 0; y: 0 }
        }
    }
}
