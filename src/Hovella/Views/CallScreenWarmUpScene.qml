import QtQuick
import Hv.DesignSystem
import Hv.PartySession
import Hv.AppViews

// What the call screen's first frame draws that the home never does, one step a frame, the dearest first: a call
// control (its glass and outlined symbol); the corner tile's cached shadow; a tile's picture in the format a call's
// video comes in.
// The GL driver compiles each material's shaders at its first draw, most of a second in all on a software
// rasteriser; drawn while the home is still, under what the home paints over it, that is not spent on the wait for
// the first call's picture. Says `drawn(step, steps)` once the window has shown a frame that holds the step, at once
// where the scene graph draws without shaders.
Item {
    id: root

    required property int step
    readonly property int steps: 3

    signal drawn(int step, int steps)

    readonly property bool compiles: root.GraphicsInfo.api !== GraphicsInfo.Software
                                     && root.GraphicsInfo.api !== GraphicsInfo.Unknown

    implicitWidth: 48
    implicitHeight: 44
    Accessible.ignored: true

    Component.onCompleted: {
        if (!root.compiles)
            Qt.callLater(() => root.drawn(root.steps - 1, root.steps))
    }

    WarmUpStepWatch {
        // The picture counts once its frame has reached the view.
        step: root.compiles && (root.step !== 2 || output.hasPicture) ? root.step : -1
        onSwapped: step => root.drawn(step, root.steps)
    }

    CallVideoItem {
        id: output
        visible: root.step === 2
        width: 48
        height: 36
    }
    WarmUpVideoFrame {
        video: output
    }

    CallControlButton {
        visible: root.step === 0
        diameter: 36
        symbolName: "mic.fill"
        focusPolicy: Qt.NoFocus
        hoverEnabled: false
        Accessible.ignored: true
    }

    // As the corner tile's, over a picture.
    SoftShadow {
        visible: root.step === 1
        x: 12
        y: 4
        width: 20
        height: 20
        cached: true
        blur: 14
        offsetY: 6
        shadowColor: Qt.rgba(0, 0, 0, 0.35)
    }
}
