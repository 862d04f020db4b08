import QtQuick
import Hv.DesignSystem

// A chat row's arrival: it fades in and grows from 0.7 out of its transform origin, on the bouncy spring.
ParallelAnimation {
    id: root

    required property Item target

    NumberAnimation {
        target: root.target
        property: "opacity"
        from: 0
        to: 1
        duration: Theme.bouncySpring.duration
        easing: Theme.bouncySpring.easing
    }
    NumberAnimation {
        target: root.target
        property: "scale"
        from: 0.7
        to: 1
        duration: Theme.bouncySpring.duration
        easing: Theme.bouncySpring.easing
    }
}
