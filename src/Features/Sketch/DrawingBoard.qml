import QtQuick
import Hv.Sketch

// The shared board at 4:3 across the width it is given. Only the drawer's board gets the pen and takes input.
Item {
    id: root

    required property DrawingGameStore store
    property bool drawer: false

    implicitWidth: 480
    implicitHeight: width * 3 / 4

    DrawingCanvasItem {
        id: board
        objectName: "party.sketch.canvas"
        anchors.centerIn: parent
        width: Math.min(root.width, root.height * 4 / 3)
        height: width * 3 / 4
        model: root.store.canvas
        pen: root.drawer ? root.store.pen : null
        Accessible.role: Accessible.Canvas
        Accessible.name: root.drawer ? qsTr("Drawing canvas") : qsTr("The drawing")
    }
}
