import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.CreateHang

// A row of people as bubbles that scrolls sideways (friends, or people the user may know); a bubble's click
// starts a hang with that person while no hang is being started.
ListView {
    id: root

    //! Whether a hang is being started: the bubbles wait for it.
    required property bool starting

    //! The person at `index` was clicked.
    signal picked(int index)

    orientation: ListView.Horizontal
    spacing: 12
    clip: true
    delegate: FriendBubble {
        required property int index
        required property string identifier
        objectName: identifier
        isOn: false
        enabled: !root.starting
        onClicked: root.picked(index)
    }
}
