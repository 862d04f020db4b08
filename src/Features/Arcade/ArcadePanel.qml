import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// The running arcade game's sheet: the title pill, End for players, the hide button, and the panel of the game's
// kind (or the podium), which shows the scores where its phase has them. The sheet rises from the bottom edge as it
// comes (with reduce motion it fades in). A new scene slides in from the trailing edge as the old one slides out
// to the leading edge; with reduce motion both fade. A scene taller than a short sheet (the mini call window's,
// the smallest main window's) scrolls, its bar on screen. Dragging the sheet down past 90 points hides it; the
// game goes on. It keeps the keyboard in the scene: a new scene takes over the focus the old one had, and Escape
// hides the sheet.
FocusScope {
    id: root

    required property ArcadeStore store
    property real containerHeight: 600
    readonly property color tint: arcade.keptHeader.tint !== "" ? Theme[arcade.keptHeader.tint] : Theme.accent
    property real dragOffset: 0
    readonly property real dragDistance: Math.max(0, root.dragOffset)
    // A short sheet (the mini call window's): the panels take their compact layouts.
    readonly property bool compact: root.height > 0 && root.height < 300
    // Where the sheet stands in its entrance and its exit: 1 on screen, 0 below the bottom edge (or, with reduce
    // motion, transparent).
    property real entrance: 1
    // The sheet is on its way out: its last picture goes down with it.
    property bool departing: false

    signal dismissed()

    objectName: "party.arcade.panel"
    implicitHeight: StageRules.sheetHeight(root.containerHeight, arcade.scene.heightShare)
    visible: arcade.scene.hasGame || root.departing
    Accessible.role: Accessible.Pane
    Accessible.name: arcade.keptHeader.title
    Keys.onEscapePressed: root.dismissed()

    // The scene's first control takes the focus, else the sheet itself (a scene with nothing to press).
    // How the focus came in last: a new scene keeps the ring where a keyboard brought it.
    property int focusReason: Qt.OtherFocusReason

    function takeFocus(reason) {
        if (reason !== undefined)
            root.focusReason = reason
        const first = StageRules.firstControl(stage.sceneItem)
        if (first !== null) {
            first.forceActiveFocus(root.focusReason)
            // A control of our own that draws its ring itself (the dial) hears whether a key brought the focus.
            if (first.ringHidden !== undefined)
                first.ringHidden = !StageRules.keyboardFocus(root.focusReason)
        }
        else
            root.forceActiveFocus(Qt.OtherFocusReason)
        return true
    }

    ArcadePanelModel {
        id: arcade

        store: root.store
    }

    Component.onCompleted: {
        if (Theme.animationsEnabled || Theme.reduceMotion)
            entering.restart()
    }
    NumberAnimation {
        id: entering

        target: root
        property: "entrance"
        from: 0
        to: 1
        duration: Theme.reduceMotion ? 200 : 360
        easing.type: Easing.OutCubic
    }

    // The sheet goes as it came: down past the bottom edge as it fades (only fading with reduce motion), showing
    // its last picture of the scene, then `done` runs. Its host calls this before it lets go of the sheet; it is
    // called before the game's state is gone from the scene, so the picture is the game's last frame.
    function leave(done) {
        if (root.departing)
            return
        root.departing = true
        // The picture stays; the scene goes before the game's state it reads does.
        stage.holdLastFrame()
        entering.stop()
        leavingSheet.done = done
        leavingSheet.restart()
    }
    SequentialAnimation {
        id: leavingSheet

        property var done: null

        NumberAnimation {
            target: root
            property: "entrance"
            to: 0
            duration: Theme.reduceMotion ? 200 : 300
            easing.type: Easing.InCubic
        }
        ScriptAction {
            script: {
                const done = leavingSheet.done
                leavingSheet.done = null
                if (done)
                    done()
            }
        }
    }

    Item {
        id: sheet

        objectName: "party.arcade.sheet"
        width: root.width
        height: root.height
        y: root.dragDistance + (Theme.reduceMotion ? 0 : (1 - root.entrance) * root.height)
        opacity: root.entrance

        ArcadeSheetBackdrop { tint: root.tint }

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: root.compact ? 10 : 16
            anchors.bottomMargin: 8
            spacing: root.compact ? 8 : 12

            ArcadeSheetTitleBar {
                Layout.fillWidth: true
                panel: arcade
                tint: root.tint
                onHideClicked: root.dismissed()
            }

            ArcadeSceneStage {
                id: stage

                Layout.fillWidth: true
                Layout.fillHeight: true
                panel: arcade
                departing: root.departing
                compact: root.compact
                onSceneItemChanged: if (stage.sceneItem !== null && root.activeFocus) Qt.callLater(root.takeFocus, undefined)
            }
        }

        Confetti {
            anchors.fill: parent
            running: !Theme.reduceMotion && ((arcade.podium && arcade.podium.celebrating)
                                             || (arcade.quip && arcade.quip.celebrating))
        }

        DragHandler {
            id: drag

            target: null
            xAxis.enabled: false
            dragThreshold: 10
            onTranslationChanged: root.dragOffset = drag.translation.y
            onActiveChanged: {
                if (drag.active) {
                    return
                }
                if (StageRules.dismisses(root.dragOffset, drag.centroid.velocity.y, 90)) {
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
        duration: 260
        easing.type: Easing.OutBack
    }
}
