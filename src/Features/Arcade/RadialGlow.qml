import QtQuick

// A round glow of `tint`, strongest at the centre and clear at the edge.
Canvas {
    id: root

    property color tint: "white"
    property real strength: 0.3

    onTintChanged: root.requestPaint()
    onStrengthChanged: root.requestPaint()
    onPaint: {
        const ctx = root.getContext("2d")
        ctx.reset()
        const r = Math.min(root.width, root.height) / 2
        const g = ctx.createRadialGradient(root.width / 2, root.height / 2, 10, root.width / 2, root.height / 2, r)
        g.addColorStop(0, Qt.rgba(root.tint.r, root.tint.g, root.tint.b, root.strength))
        g.addColorStop(1, Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0))
        ctx.fillStyle = g
        ctx.fillRect(0, 0, root.width, root.height)
    }
}
