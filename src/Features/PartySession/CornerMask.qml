import QtQuick

// Rounds a tile's corners over a plain backdrop by painting the backdrop's colour outside the rounded
// outline. The software renderer cannot clip children to a rounded rectangle, and video surfaces do not
// round themselves, so this stands in for the clip where the colour behind the tile is known.
// Only the four corner squares are painted: a canvas keeps an image of its whole size and a texture of it, so one
// over the whole tile held a megabyte or more twice over for a few hundred pixels of colour.
Item {
    id: root

    property real radius: 28
    property color color: "black"
    // The outline's corner radius: no more than half the tile's shorter side, as a rounded rectangle's.
    readonly property real cornerSize: Math.min(root.radius, root.width / 2, root.height / 2)

    enabled: false
    Accessible.ignored: true

    Repeater {
        model: root.cornerSize > 0 ? 4 : 0

        // Corner 0 is the top leading one, 1 the top trailing, 2 the bottom leading, 3 the bottom trailing.
        Canvas {
            id: corner

            required property int index
            readonly property bool atTrailingEdge: corner.index % 2 === 1
            readonly property bool atBottomEdge: corner.index >= 2

            objectName: "party.cornerMask." + corner.index
            x: corner.atTrailingEdge ? root.width - corner.width : 0
            y: corner.atBottomEdge ? root.height - corner.height : 0
            width: root.cornerSize
            height: root.cornerSize
            onWidthChanged: requestPaint()
            onVisibleChanged: if (visible) requestPaint()
            onAvailableChanged: requestPaint()

            Connections {
                target: root
                function onColorChanged() { corner.requestPaint() }
            }

            // The square less the quarter disc of the outline, whose centre is the square's inner corner.
            onPaint: {
                const ctx = getContext("2d")
                const r = corner.width
                const cx = corner.atTrailingEdge ? 0 : r
                const cy = corner.atBottomEdge ? 0 : r
                ctx.reset()
                ctx.fillStyle = root.color
                ctx.fillRule = Qt.OddEvenFill
                ctx.beginPath()
                ctx.rect(0, 0, r, r)
                ctx.moveTo(cx + r, cy)
                ctx.arc(cx, cy, r, 0, 2 * Math.PI)
                ctx.closePath()
                ctx.fill()
            }
        }
    }
}
