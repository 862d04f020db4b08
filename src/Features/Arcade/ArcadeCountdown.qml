import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Arcade

// The time left to the current deadline on the server's clock: a pill ("0:42", coral in the last ten seconds)
// and, when `showsBar`, a bar that shrinks to a stub and turns coral in the last five. It ticks only while shown
// and a deadline runs, so a still game draws nothing.
Column {
    id: root

    required property ArcadePanelModel panel
    property bool showsBar: false
    property real seconds: root.panel.secondsLeft()

    spacing: 6

    Timer {
        interval: 250
        repeat: true
        triggeredOnStart: true
        running: root.visible && root.panel.scene.hasDeadline
        onTriggered: root.seconds = root.panel.secondsLeft()
    }
    Connections {
        target: root.panel
        function onSceneChanged() { root.seconds = root.panel.secondsLeft() }
    }

    Label {
        objectName: "party.arcade.timer"
        anchors.right: parent.right
        text: root.panel.clockText(root.seconds)
        font: Theme.title3MonospacedDigitFont
        color: root.panel.pillUrgent(root.seconds) ? Theme.coral : "white"
        leftPadding: 10
        rightPadding: 10
        topPadding: 4
        bottomPadding: 4
        Accessible.name: qsTr("%1 left").arg(text)
        background: Rectangle { radius: height / 2; color: Qt.rgba(1, 1, 1, 0.1) }
    }

    Rectangle {
        visible: root.showsBar
        width: root.width
        height: 6
        radius: 3
        color: Qt.rgba(1, 1, 1, 0.1)

        Rectangle {
            height: parent.height
            radius: 3
            width: root.panel.barFillWidth(root.seconds, root.panel.windowSeconds(), parent.width)
            color: root.panel.barUrgent(root.seconds) ? Theme.coral : Theme.accent
        }
    }
}
