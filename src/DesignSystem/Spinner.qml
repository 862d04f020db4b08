import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// The app's busy spinner. A turning item makes the window draw at every frame, so this one draws nothing and runs
// nothing while it is stopped or hidden (the stock spinner of the controls style went on turning in both cases),
// and under reduced motion it holds still as three dots instead of turning.
BusyIndicator {
    id: control

    //! The stroke and dots: the secondary label colour, or a light one on an accent-filled button.
    property color color: Theme.secondaryLabel
    //! Whether it turns now; false while stopped, hidden or under reduced motion.
    readonly property bool turning: control.running && control.visible && Theme.animationsEnabled

    implicitWidth: 28
    implicitHeight: 28
    padding: 0
    Accessible.name: qsTr("Working")

    contentItem: Item {
        id: face

        visible: control.running

        Loader {
            anchors.fill: parent
            active: control.turning
            sourceComponent: Canvas {
                id: arc

                // Painted once; the item turns, not the drawing.
                antialiasing: true
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d");
                    const size = Math.min(width, height);
                    const stroke = Math.max(1.5, size / 9);
                    ctx.reset();
                    ctx.strokeStyle = control.color;
                    ctx.lineWidth = stroke;
                    ctx.lineCap = "round";
                    ctx.beginPath();
                    ctx.arc(width / 2, height / 2, size / 2 - stroke, -Math.PI / 2, Math.PI);
                    ctx.stroke();
                }

                Connections {
                    target: control
                    function onColorChanged() { arc.requestPaint(); }
                }

                RotationAnimator on rotation {
                    from: 0
                    to: 360
                    duration: 900
                    loops: Animation.Infinite
                }
            }
        }

        // Made only while it runs: a stopped spinner, as every idle button carries one, builds nothing inside.
        Loader {
            anchors.centerIn: parent
            active: control.running
            sourceComponent: Row {
                objectName: "spinner.still"
                readonly property real dot: Math.max(3, Math.min(face.width, face.height) / 5)

                visible: !Theme.animationsEnabled
                spacing: dot / 2

                Repeater {
                    model: 3
                    Rectangle {
                        required property int index
                        width: parent.dot
                        height: parent.dot
                        radius: width / 2
                        antialiasing: true
                        color: control.color
                    }
                }
            }
        }
    }
}
