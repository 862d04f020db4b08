import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Hv.DesignSystem

// The friends strip's last bubble: a dashed ring with a plus that starts a friend invite, a spinner in its place
// while the invite is being prepared.
SquishyButton {
    id: root

    required property bool loading

    objectName: "home.friend.invite"
    padding: 0
    enabled: !root.loading
    Accessible.name: root.loading ? qsTr("Preparing friend invite") : qsTr("Invite friends")
    contentItem: Column {
        spacing: 8
        width: 88
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64
            height: 64
            Rectangle {
                anchors.fill: parent
                radius: 32
                color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
            }
            // A dashed ring inside the edge: 6 on, 5 off (the pattern counts in line widths).
            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeColor: Theme.accent
                    strokeWidth: 2
                    strokeStyle: ShapePath.DashLine
                    dashPattern: [3, 2.5]
                    capStyle: ShapePath.FlatCap
                    joinStyle: ShapePath.MiterJoin
                    fillColor: "transparent"
                    startX: 63
                    startY: 32
                    PathAngleArc { centerX: 32; centerY: 32; radiusX: 31; radiusY: 31; startAngle: 0; sweepAngle: 360 }
                }
            }
            Spinner {
                anchors.centerIn: parent
                visible: root.loading
                running: visible
            }
            Symbol {
                anchors.centerIn: parent
                visible: !root.loading
                name: "plus"
                size: 24
                color: Theme.green
            }
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Invite")
            font: Theme.subheadlineSemiboldFont
            color: Theme.secondaryLabel
        }
    }
}
