import QtQuick

// A blurred drop shadow of a rounded rectangle without shaders (the software renderer has none): stacked
// rounded rectangles that grow by `blur` in steps, whose alphas add up to `shadowColor`'s in the middle.
// Put it behind the shape, filling the same area.
Item {
    id: root

    property color shadowColor: "black"
    property real cornerRadius: 0
    property real blur: 8
    property real offsetX: 0
    property real offsetY: 0
    readonly property int steps: Math.max(1, Math.min(6, Math.ceil(root.blur / 2)))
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

    Repeater {
        model: root.layers

        Rectangle {
            required property var modelData

            x: modelData.x
            y: modelData.y
            width: modelData.width
            height: modelData.height
            radius: modelData.radius
            color: modelData.color
        }
    }
}
