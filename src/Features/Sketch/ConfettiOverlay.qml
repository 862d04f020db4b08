import QtQuick
import Hv.DesignSystem
import Hv.Sketch

// One confetti burst while `running`; a new burst each time it turns on. Never takes the pointer.
Item {
    id: root

    property bool running: false

    visible: root.running
    enabled: false
    Accessible.ignored: true

    SketchConfettiBurst {
        id: burst
        anchors.fill: parent
        colours: Theme.avatarPalette
        NumberAnimation on elapsed {
            id: flight
            running: false
            from: 0
            to: 1.6
            duration: 1600
        }
    }
    onRunningChanged: if (root.running) flight.restart()
}
