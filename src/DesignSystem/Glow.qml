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
    // One entry per ring, innermost first: its reach beyond the shape, its width and its colour.
    readonly property var ringData: {
        if (root.glowColor.a <= 0 || root.strength <= 0)
            return []
        const step = root.radius / root.rings
        let result = []
        for (let i = 0; i < root.rings; ++i) {
            // Falls off like a Gaussian's tail over the reach.
            const falloff = Math.exp(-3 * Math.pow((i + 0.5) / root.rings, 2))
            result.push({
                reach: (i + 1) * step, width: Math.ceil(step),
                outerWidth: root.width + 2 * (i + 1) * step, outerHeight: root.height + 2 * (i + 1) * step,
                radius: root.cornerRadius + (i + 1) * step,
                color: Qt.rgba(root.glowColor.r, root.glowColor.g, root.glowColor.b,
                               root.glowColor.a * root.strength * falloff)
            })
        }
        return result
    }

    Repeater {
        model: root.ringData

        Rectangle {
            required property var modelData

            x: -modelData.reach
            y: -modelData.reach
            width: modelData.outerWidth
            height: modelData.outerHeight
            radius: modelData.radius
            color: "transparent"
            border.width: modelData.width
            border.color: modelData.color
        }
    }
}
