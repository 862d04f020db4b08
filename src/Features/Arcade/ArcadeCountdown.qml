import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Arcade

// The time left to the current deadline on the server's clock: a pill with the timer symbol and "0:42" (coral in
// the last ten seconds, else `tint`), read as "Time remaining", and, when `showsBar`, a bar whose full length is
// the phase's `windowSeconds` that shrinks to a stub and turns coral in the last five. It ticks only while shown
// and a deadline runs, so a still game draws nothing.
Column {
    id: root

    required property ArcadePanelModel panel
    property bool showsBar: false
    property bool showsPill: true
    // The phase's whole length: the bar is full with this much left, however late a state arrives.
    property real windowSeconds: 0
    property color tint: "white"
    property color barTint: Theme.accent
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
        id: pill

        objectName: root.showsPill ? "party.arcade.timer" : ""
        anchors.right: parent.right
        visible: root.showsPill
        text: root.panel.clockText(root.seconds)
        textFormat: Text.PlainText
        font: Theme.subheadlineSemiboldFont
        color: root.panel.pillUrgent(root.seconds) ? Theme.coral : root.tint
        leftPadding: 12 + clock.width + 4
        rightPadding: 12
        topPadding: 6
        bottomPadding: 6
        Accessible.name: qsTr("Time remaining")
        Accessible.description: pill.text
        background: Rectangle { radius: height / 2; color: Qt.rgba(1, 1, 1, 0.08) }

        Symbol {
            id: clock

            anchors.verticalCenter: parent.verticalCenter
            x: 12
            name: "timer"
            size: 13
            color: pill.color
            Accessible.ignored: true
        }
    }

    Rectangle {
        objectName: root.showsBar ? "party.arcade.timerBar" : ""
        visible: root.showsBar
        width: root.width
        height: 6
        radius: 3
        color: Qt.rgba(1, 1, 1, 0.1)
        Accessible.ignored: true

        Rectangle {
            height: parent.height
            radius: 3
            width: root.panel.barFillWidth(root.seconds, root.windowSeconds, parent.width)
            color: root.panel.barUrgent(root.seconds) ? Theme.coral : root.barTint
        }
    }
}
