import QtQuick

// A soft glow around a rounded shape, drawn as concentric outlines whose alpha falls off outwards (no
// shaders, so it looks the same on every renderer and in screenshots). Fill the shape's area with it and
// put it behind the shape.
Item {
    id: root

    property color glowColor: "white"
    // How far the glow reaches beyond the shape, in pixels.
    property real radius: 22
    property real cornerRadius: 0
    property real strength: 0.6
    readonly property int rings: Math.max(1, Math.min(12, Math.round(root.radius / 2)))

    Repeater {
        model: root.glowColor.a > 0 && root.strength > 0 ? root.rings : 0

        Rectangle {
            required property int index
            readonly property real step: root.radius / root.rings
            readonly property real reach: (index + 1) * step
            // Falls off like a Gaussian's tail over the reach.
            readonly property real falloff: Math.exp(-3 * Math.pow((index + 0.5) / root.rings, 2))

            x: -reach
            y: -reach
            width: root.width + 2 * reach
            height: root.height + 2 * reach
            radius: root.cornerRadius + reach
            color: "transparent"
            border.width: Math.ceil(step)
            border.color: Qt.rgba(root.glowColor.r, root.glowColor.g, root.glowColor.b,
                                  root.glowColor.a * root.strength * falloff)
        }
    }
}
