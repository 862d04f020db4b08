import QtQuick
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Onboarding

// The signed-out flow: welcome, phone number, code. The flow's state and rules live in `flow`; this view
// frames the current screen and animates the change of screen.
Item {
    id: root

    required property SignInFlow flow

    objectName: "onboarding.view"

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    Item {
        id: stage
        anchors.centerIn: parent
        width: Math.min(480, root.width - 48)
        height: Math.min(440, root.height - 48)

        Loader {
            id: current
            anchors.fill: parent
            // A new place for each visit: the code screen's state starts afresh (the flow resets it too).
            sourceComponent: root.flow.step === SignInFlow.Welcome ? welcome
                           : root.flow.step === SignInFlow.Phone ? phone : code
            onLoaded: {
                if (!Theme.animationsEnabled)
                    return
                item.opacity = 0
                item.y = 12
                enter.restart()
            }
        }
        ParallelAnimation {
            id: enter
            NumberAnimation { target: current.item; property: "opacity"; to: 1
                duration: Theme.standardSpring.duration; easing: Theme.standardSpring.easing }
            NumberAnimation { target: current.item; property: "y"; to: 0
                duration: Theme.standardSpring.duration; easing: Theme.standardSpring.easing }
        }
    }

    Component { id: welcome; WelcomeStep { flow: root.flow } }
    Component { id: phone; PhoneAuthStep { flow: root.flow } }
    Component { id: code; CodeAuthStep { flow: root.flow } }
}
