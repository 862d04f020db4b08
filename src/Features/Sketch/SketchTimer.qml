import QtQuick
import Hv.DesignSystem
import Hv.Arcade
import Hv.Sketch

// The turn timer: a ring that empties as the phase runs out on the server's clock, the seconds in its middle.
// It ticks ten times a second only while it is shown.
Item {
    id: root

    required property DrawingPanelModel panel

    // A smaller ring on a short sheet.
    property bool compact: false

    implicitWidth: root.compact ? 28 : 38
    implicitHeight: root.compact ? 28 : 38
    objectName: "party.sketch.timer"
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Time remaining")
    Accessible.description: ring.text

    SketchTimerRing {
        id: ring
        anchors.fill: parent
        total: root.panel.frame.timerTotal
        secondsLeft: root.panel.secondsLeft()
        accent: Theme.accent
        coral: Theme.coral
    }
    Text {
        anchors.centerIn: parent
        text: ring.text
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.bold: true
        color: ring.urgent ? StageRules.textTint(Theme.coral) : "white"
        Accessible.ignored: true
    }
    Timer {
        interval: 100
        repeat: true
        running: root.visible && root.panel.frame.timerVisible
        onTriggered: ring.secondsLeft = root.panel.secondsLeft()
    }
    Connections {
        target: root.panel
        function onFrameChanged() { ring.secondsLeft = root.panel.secondsLeft() }
    }
}
