import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.CreateHang

// The picked people, overlapping, then "+ you". The row grows in from its leading edge when the first
// person is picked and each bubble comes and goes scaling about its centre.
ListView {
    id: crew

    required property CreatePartyPicks picks
    readonly property bool shown: crew.picks.crew.count > 0
    readonly property bool animated: Theme.animationsEnabled && !Theme.reduceMotion

    objectName: "parties.crew"
    visible: opacity > 0
    opacity: shown ? 1 : 0
    scale: shown ? 1 : 0.95
    transformOrigin: Item.Left
    orientation: ListView.Horizontal
    interactive: false
    spacing: -16
    model: crew.picks.crew

    Behavior on opacity {
        enabled: crew.animated
        NumberAnimation { duration: Theme.bouncySpring.duration }
    }
    Behavior on scale {
        enabled: crew.animated
        NumberAnimation { duration: Theme.bouncySpring.duration; easing: Theme.bouncySpring.easing }
    }

    delegate: CrewBubble {
        required property string userId
        objectName: "parties.crew." + position
        // Never above the row: while the row comes into the layout its height is still 0, and a bubble
        // centred on that would lie over the title.
        y: Math.max(0, (crew.height - height) / 2)
        onClicked: crew.picks.removeFromCrewKey(userId)
    }

    add: Transition {
        enabled: crew.animated
        NumberAnimation { property: "scale"; from: 0.5; to: 1; duration: Theme.bouncySpring.duration; easing: Theme.bouncySpring.easing }
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.bouncySpring.duration }
    }
    remove: Transition {
        enabled: crew.animated
        NumberAnimation { property: "scale"; to: 0.5; duration: Theme.bouncySpring.duration; easing: Theme.bouncySpring.easing }
        NumberAnimation { property: "opacity"; to: 0; duration: Theme.bouncySpring.duration }
    }
    displaced: Transition {
        enabled: crew.animated
        NumberAnimation { property: "x"; duration: Theme.bouncySpring.duration; easing: Theme.bouncySpring.easing }
        // A bubble caught mid-entry still ends whole.
        NumberAnimation { properties: "scale,opacity"; to: 1; duration: Theme.bouncySpring.duration }
    }

    footer: Item {
        width: you.implicitWidth + 12
        height: crew.height
        Label {
            id: you
            objectName: "parties.crew.you"
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("+ you")
            font: Theme.subheadlineSemiboldFont
            color: Theme.secondaryLabel
            opacity: crew.shown ? 1 : 0
            Behavior on opacity {
                enabled: crew.animated
                NumberAnimation { duration: Theme.bouncySpring.duration }
            }
        }
    }
}
