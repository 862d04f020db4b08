import QtQuick
import Hv.PartySession

// The ring light: a bright soft band along every edge of the window, in the chosen temperature. The glow
// is drawn as nested bands fading inwards (the software renderer has no blur); intensity scales only the
// opacity. It takes no input, so clicks reach the controls beneath.
Item {
    id: root

    required property PartySessionModel session

    readonly property color tone: root.session.ringLight.color
    readonly property real intensity: root.session.ringLight.intensity

    objectName: "party.ringLight.overlay"
    visible: root.session.ringLight.isOn
    enabled: false
    Accessible.ignored: true

    Repeater {
        model: 13

        Rectangle {
            required property int index

            anchors.fill: parent
            color: "transparent"
            border.width: 26 - index * 2
            border.color: Qt.rgba(root.tone.r, root.tone.g, root.tone.b, root.intensity * 0.9 / 13)
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 7
        border.color: Qt.rgba(root.tone.r, root.tone.g, root.tone.b, root.intensity)
    }
}
