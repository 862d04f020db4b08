import QtQuick

// A blurred drop shadow of a rounded rectangle without shaders (the software renderer has none): stacked
// rounded rectangles that grow by `blur` in steps, whose alphas add up to `shadowColor`'s in the middle.
// Put it behind the shape, filling the same area. A shadow over moving pictures sets `cached`: it is then drawn
// once into a texture of its own, which each frame of the window shows, instead of blending every one of its layers
// again at every frame.
Item {
    id: root

    property color shadowColor: "black"
    property real cornerRadius: 0
    property real blur: 8
    property real offsetX: 0
    property real offsetY: 0
    property bool cached: false
    readonly property int steps: Math.max(1, Math.min(6, Math.ceil(root.blur / 2)))
    // How far the outermost layer reaches beyond the shape, in whole pixels: the room the cached texture keeps.
    readonly property int reach: Math.ceil(root.blur / 2 + Math.max(Math.abs(root.offsetX), Math.abs(root.offsetY)))
    // One entry per layer: its outset from the shape and its colour.
    readonly property var layers: {
        if (root.shadowColor.a <= 0)
            return []
        const alpha = 1 - Math.pow(1 - root.shadowColor.a, 1 / root.steps)
        const layerColor = Qt.rgba(root.shadowColor.r, root.shadowColor.g, root.shadowColor.b, alpha)
        let result = []
        for (let i = 0; i < root.steps; ++i) {
            const spread = root.blur * (i + 0.5) / root.steps - root.blur / 2
            result.push({
                x: root.offsetX - spread, y: root.offsetY - spread,
                width: root.width + 2 * spread, height: root.height + 2 * spread,
                radius: Math.max(0, root.cornerRadius + spread), color: layerColor
            })
        }
        return result
    }

    // The shape's area with the shadow's reach around it, so that a texture of it holds the whole shadow.
    Item {
        x: -root.reach
        y: -root.reach
        width: root.width + 2 * root.reach
        height: root.height + 2 * root.reach
        layer.enabled: root.cached

        Repeater {
            model: root.layers

            Rectangle {
                required property var modelData

                x: modelData.x + root.reach
                y: modelData.y + root.reach
                width: modelData.width
                height: modelData.height
                radius: modelData.radius
                color: modelData.color
            }
        }
    }
}
