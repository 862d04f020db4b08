import QtQuick
import Hv.DesignSystem

// A quick squash and overshoot of `target` each time `trigger` changes (a counter ticking up): to `dip`,
// then `peak`, then back to 1 on three springs, 0.54 s in all. Never plays when shown, only on a change.
// It drives the target's `scale` (about its centre by default).
//   CatchBounce { target: badge; trigger: root.count; dip: 0.86; peak: 1.12 }
SequentialAnimation {
    id: root

    property Item target
    property int trigger
    property real dip: 0.9
    property real peak: 1.1

    onTriggerChanged: {
        if (!root.target)
            return
        if (Theme.animationsEnabled)
            root.restart()
        else
            root.target.scale = 1
    }

    NumberAnimation {
        target: root.target
        property: "scale"
        to: root.dip
        duration: Theme.catchBounceDip.duration
        easing: Theme.catchBounceDip.easing
    }
    NumberAnimation {
        target: root.target
        property: "scale"
        to: root.peak
        duration: Theme.catchBouncePeak.duration
        easing: Theme.catchBouncePeak.easing
    }
    NumberAnimation {
        target: root.target
        property: "scale"
        to: 1
        duration: Theme.catchBounceSettle.duration
        easing: Theme.catchBounceSettle.easing
    }
}
