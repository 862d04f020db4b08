import QtQuick

// A blurred drop shadow of a rounded rectangle without shaders (the software renderer has none): stacked
// rounded rectangles that grow by `blur` in steps, whose alphas add up to `color`'s in the middle. Put it
// behind the shape, filling the same area.
Item {
    id: root

    property color shadowColor: "black"
    property real cornerRadius: 0
    property real blur: 8
    property real offsetX: 0
    property real offsetY: 0
    readonly property int steps: Math.max(1, Math.min(6, Math.ceil(root.blur / 2)))

    Repeater {
        model: root.shadowColor.a > 0 ? root.steps : 0

        Rectangle {
            required property int index
            readonly property real spread: root.blur * (index + 0.5) / root.steps - root.blur / 2

            x: root.offsetX - spread
            y: root.offsetY - spread
            width: root.width + 2 * spread
            height: root.height + 2 * spread
            radius: Math.max(0, root.cornerRadius + spread)
            color: Qt.rgba(root.shadowColor.r, root.shadowColor.g, root.shadowColor.b, 1 - Math.pow(1 - root.shadowColor.a, 1 / root.steps))
        }
    }
}
