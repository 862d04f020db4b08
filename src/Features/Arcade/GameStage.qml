import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Arcade

// A dark sheet rising from the bottom of the call: a grabber, an optional glow in a game's colour, and a downward
// drag that hides it past 80 points (or a flick that would carry past 220). The content fills it under the grabber.
Item {
    id: root

    // A game's colour for the glow at the top; transparent draws none.
    property color tint: "transparent"
    // The sheet's height as a share of `containerHeight`.
    property real heightRatio: 0.6
    property real containerHeight: 600
    // What a screen reader calls the sheet: the game it holds.
    property string title: qsTr("Game")
    // How far the sheet is pulled down; the host follows it.
    readonly property real dragDistance: Math.max(0, root.dragOffset)
    property real dragOffset: 0
    default property alias content: body.data

    // A short sheet (the mini call window's) keeps narrower edges, so its game has the room.
    readonly property bool compact: root.height > 0 && root.height < 300

    signal dismissed()

    implicitHeight: StageRules.sheetHeight(root.containerHeight, root.heightRatio)
    Accessible.role: Accessible.Pane
    Accessible.name: root.title

    Item {
        id: sheet

        width: root.width
        height: root.height
        y: root.dragDistance

        Rectangle {
            anchors.fill: parent
            radius: 28
            color: Qt.rgba(0.16, 0.14, 0.21, 1)
            border.color: Qt.rgba(1, 1, 1, 0.08)
            border.width: 1
            clip: true

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 1
                height: parent.height / 2
                radius: 27
                visible: root.tint.a > 0
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.25) }
                    GradientStop { position: 1; color: "transparent" }
                }
            }
        }

        Rectangle {
            id: grabber

            anchors.horizontalCenter: parent.horizontalCenter
            y: 8
            width: 36
            height: 5
            radius: 2.5
            color: Qt.rgba(1, 1, 1, 0.25)
        }

        Item {
            id: body

            anchors.fill: parent
            anchors.topMargin: root.compact ? 17 : 21
            anchors.leftMargin: root.compact ? 12 : 16
            anchors.rightMargin: root.compact ? 12 : 16
            anchors.bottomMargin: root.compact ? 8 : 16
        }

        DragHandler {
            id: drag

            target: null
            yAxis.enabled: true
            xAxis.enabled: false
            dragThreshold: 10
            onTranslationChanged: root.dragOffset = drag.translation.y
            onActiveChanged: {
                if (drag.active) {
                    return
                }
                if (StageRules.dismisses(root.dragOffset, drag.centroid.velocity.y, 80)) {
                    root.dismissed()
                } else {
                    springBack.restart()
                }
            }
        }
    }

    NumberAnimation {
        id: springBack

        target: root
        property: "dragOffset"
        to: 0
        duration: Theme.animationsEnabled ? 260 : 0
        easing.type: Easing.OutBack
    }

    // The keyboard's way to hide the sheet, as the drag is the pointer's.
    Keys.onEscapePressed: root.dismissed()
}
