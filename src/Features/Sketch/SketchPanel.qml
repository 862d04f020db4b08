import QtQuick
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade
import Hv.Sketch

// The Sketch game on the game stage: the End control for players, then the phase's view (word choice or waiting,
// the live turn, the turn end, the podium), replaced as a whole at each new phase or turn, and the confetti of
// the viewer's own right guess. Every rule is the panel model's; this renders it and forwards input.
FocusScope {
    id: root

    required property DrawingPanelModel panel
    required property DrawingGameStore store

    // On the in-call game stage, which draws the sheet and its tint; alone, the panel draws its own.
    property bool onStage: false
    // A short sheet (the mini call window's): a smaller board minimum and tighter rows.
    readonly property bool compact: root.height > 0 && root.height < 340
    readonly property color tint: root.panel.frame.stageTint === "" ? "transparent" : Theme[root.panel.frame.stageTint]

    objectName: "party.sketch.panel"

    // The phase's first control takes the focus, else the panel itself; End is never where the keyboard lands.
    // How the focus came in last: a new phase keeps the ring where a keyboard brought it.
    property int focusReason: Qt.OtherFocusReason

    function takeFocus(reason) {
        if (reason !== undefined)
            root.focusReason = reason
        const first = StageRules.firstControl(phase.item)
        if (first !== null)
            first.forceActiveFocus(root.focusReason)
        else
            root.forceActiveFocus(Qt.OtherFocusReason)
        return true
    }
    visible: root.panel.frame.visible
    implicitWidth: 560
    implicitHeight: 620

    // Reduce motion (the desktop's setting or HOVELLA_REDUCE_MOTION) turns the celebration and the countdown off.
    Binding { target: root.panel.celebration; property: "reduceMotion"; value: Theme.reduceMotion }

    ColumnLayout {
        anchors.fill: parent
        spacing: root.compact ? 4 : 8

        SquishyButton {
            objectName: "party.sketch.close"
            Layout.alignment: Qt.AlignRight
            visible: root.panel.frame.endVisible
            enabled: !root.store.busy
            text: qsTr("End")
            font: Theme.subheadlineSemiboldFont
            foreground: "white"
            leftPadding: 16; rightPadding: 16
            topPadding: root.compact ? 5 : 8; bottomPadding: root.compact ? 5 : 8
            background: Rectangle {
                radius: height / 2
                color: Qt.rgba(1, 1, 1, 0.14)
                FocusRing { cornerRadius: height / 2; visible: parent.parent.visualFocus }
            }
            Accessible.name: qsTr("End the game for everyone")
            onClicked: root.panel.end()
        }

        Rectangle {
            id: stage
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 28
            color: root.onStage ? "transparent" : Qt.rgba(0.09, 0.09, 0.11, 0.94)
            border.color: root.onStage ? "transparent" : Qt.rgba(1, 1, 1, 0.08)
            clip: !root.onStage

            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                visible: !root.onStage
                color: root.tint
                opacity: 0.16
                Behavior on color { ColorAnimation { duration: Theme.animationsEnabled && !Theme.reduceMotion ? 250 : 0 } }
            }

            // A phase taller than a short sheet (the mini call window's) scrolls, its bar on screen.
            GameScroll {
                id: phaseScroll
                anchors.fill: parent
                anchors.margins: root.onStage ? 0 : 20
                neededHeight: phase.item ? phase.item.implicitHeight : 0

                Loader {
                    id: phase
                    width: phaseScroll.contentWidth
                    height: phaseScroll.contentHeight
                    sourceComponent: {
                        switch (root.panel.phaseView) {
                        case DrawingPanelModel.Choose: return chooseView
                        case DrawingPanelModel.Waiting: return waitingView
                        case DrawingPanelModel.Live: return liveView
                        case DrawingPanelModel.TurnEnd: return turnEndView
                        case DrawingPanelModel.Podium: return podiumView
                        }
                        return null
                    }
                    onItemChanged: if (phase.item !== null && root.activeFocus) Qt.callLater(root.takeFocus, undefined)
                    property string key: root.panel.frame.stageKey
                    onKeyChanged: {
                        phaseScroll.flickable.contentY = 0
                        if (Theme.animationsEnabled && !Theme.reduceMotion)
                            entering.restart()
                    }
                    NumberAnimation { id: entering; target: phase; property: "opacity"; from: 0; to: 1; duration: 220 }
                }
            }

            ConfettiOverlay {
                anchors.fill: parent
                running: root.panel.celebration.celebrating
            }
        }
    }

    Component {
        id: chooseView
        SketchChoose { panel: root.panel; store: root.store; compact: root.compact }
    }

    Component {
        id: waitingView
        SketchWaiting { panel: root.panel; compact: root.compact }
    }

    Component {
        id: liveView
        SketchLive { panel: root.panel; store: root.store; compact: root.compact }
    }

    Component {
        id: turnEndView
        SketchTurnEnd { panel: root.panel; compact: root.compact }
    }

    Component {
        id: podiumView
        SketchPodium { panel: root.panel; store: root.store }
    }
}
