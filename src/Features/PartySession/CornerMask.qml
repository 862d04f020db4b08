import QtQuick

// Rounds a tile's corners over a plain backdrop by painting the backdrop's colour outside the rounded
// outline. The software renderer cannot clip children to a rounded rectangle, and video surfaces do not
// round themselves, so this stands in for the clip where the colour behind the tile is known.
Canvas {
    id: root

    property real radius: 28
    property color color: "black"

    enabled: false
    Accessible.ignored: true
    onRadiusChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onVisibleChanged: if (visible) requestPaint()
    onAvailableChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        const w = width
        const h = height
        const r = Math.min(radius, w / 2, h / 2)
        ctx.reset()
        ctx.fillStyle = root.color
        ctx.fillRule = Qt.OddEvenFill
        ctx.beginPath()
        ctx.rect(0, 0, w, h)
        ctx.moveTo(r, 0)
        ctx.arcTo(0, 0, 0, r, r)
        ctx.lineTo(0, h - r)
        ctx.arcTo(0, h, r, h, r)
        ctx.lineTo(w - r, h)
        ctx.arcTo(w, h, w, h - r, r)
        ctx.lineTo(w, r)
        ctx.arcTo(w, 0, w - r, 0, r)
        ctx.closePath()
        ctx.fill()
    }
}
