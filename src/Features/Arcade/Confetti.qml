import QtQuick
import Hv.DesignSystem
import Hv.Arcade

// A burst of confetti while `running`, for 1.5 s, drawn from the pieces the arcade's widgets lay out. Nothing is
// drawn with reduce motion; the owners do not start it then.
Canvas {
    id: root

    property bool running: false
    property real elapsed: 0
    readonly property var colours: Theme.avatarPalette

    visible: root.running
    enabled: false
    onRunningChanged: {
        root.elapsed = 0
        root.requestPaint()
    }

    Timer {
        interval: 16
        repeat: true
        running: root.running && root.visible && root.elapsed < 1.6
        onTriggered: {
            root.elapsed += interval / 1000
            root.requestPaint()
        }
    }

    onPaint: {
        const ctx = root.getContext("2d")
        ctx.reset()
        if (!root.running) {
            return
        }
        const pieces = ConfettiLayout.placements(root.elapsed, root.width, root.height)
        for (let i = 0; i < pieces.length; ++i) {
            const p = pieces[i]
            ctx.globalAlpha = p.opacity
            ctx.fillStyle = root.colours[p.colourIndex % root.colours.length]
            ctx.fillRect(p.x, p.y, p.width, p.height)
        }
    }
}
