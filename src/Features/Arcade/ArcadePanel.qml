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
    // The header as the game last showed it: a sheet that leaves after its game has gone keeps its face.
    property string shownTitle: ""
    property string shownSymbol: ""
    property string shownTint: ""
    readonly property color tint: root.shownTint !== "" ? Theme[root.shownTint] : Theme.accent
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
    Accessible.name: root.shownTitle
    Keys.onEscapePressed: root.dismissed()

    // The scene's first control takes the focus, else the sheet itself (a scene with nothing to press).
    // How the focus came in last: a new scene keeps the ring where a keyboard brought it.
    property int focusReason: Qt.OtherFocusReason

    function takeFocus(reason) {
        if (reason !== undefined)
            root.focusReason = reason
        const first = StageRules.firstControl(scene.item)
        if (first !== null) {
            first.forceActiveFocus(root.focusReason)
            // A control of our own that draws its ring itself (the dial) hears whether a key brought the focus.
            if (first.ringHidden !== undefined)
                first.ringHidden = [Qt.TabFocusReason, Qt.BacktabFocusReason, Qt.ShortcutFocusReason].indexOf(root.focusReason) < 0
        }
        else
            root.forceActiveFocus(Qt.OtherFocusReason)
        return true
    }

    ArcadePanelModel {
        id: arcade

        store: root.store
        onHeaderChanged: root.keepHeader()
    }
    function keepHeader() {
        if (arcade.header.title !== "") {
            root.shownTitle = arcade.header.title
            root.shownSymbol = arcade.header.symbol
            root.shownTint = arcade.header.tint
        }
    }

    Component.onCompleted: {
        root.keepHeader()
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
        leaving.live = false
        leaving.x = 0
        leaving.opacity = 1
        sceneFrame.opacity = 0
        // The picture stays; the scene goes before the game's state it reads does.
        scene.active = false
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

        // The sheet's background: dark, lit in the game's colour from the top-trailing and bottom-leading corners.
        Rectangle {
            anchors.fill: parent
            anchors.bottomMargin: -32 // square bottom corners: the sheet sits on the window's edge
            radius: 32
            clip: true
            color: Qt.rgba(0.1, 0.09, 0.14, 1)
            border.color: Qt.rgba(1, 1, 1, 0.08)
            border.width: 1

            Rectangle {
                x: parent.width - width / 2
                y: -height / 2
                width: 920
                height: 920
                radius: 460
                color: "transparent"
                RadialGlow { anchors.fill: parent; tint: root.tint; strength: 0.32 }
            }
            Rectangle {
                x: -width / 2
                y: parent.height - 32 - height / 2
                width: 840
                height: 840
                radius: 420
                color: "transparent"
                RadialGlow { anchors.fill: parent; tint: root.tint; strength: 0.16 }
            }
            // A faint light from the top edge down to the middle.
            Rectangle {
                objectName: "party.arcade.topLight"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: (parent.height - 32) / 2
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.05) }
                    GradientStop { position: 1; color: "transparent" }
                }
            }
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: root.compact ? 10 : 16
            anchors.bottomMargin: 8
            spacing: root.compact ? 8 : 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                // The kind's symbol and title on a capsule of its colour.
                Label {
                    objectName: "party.arcade.title"
                    leftPadding: 12 + titleSymbol.width + 6
                    rightPadding: 12
                    topPadding: 6
                    bottomPadding: 6
                    text: root.shownTitle
                    font: Theme.subheadlineSemiboldFont
                    color: StageRules.textTint(root.tint)
                    background: Rectangle { radius: height / 2; color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.16) }

                    Symbol {
                        id: titleSymbol

                        objectName: "party.arcade.titleSymbol"
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        name: root.shownSymbol
                        size: 13
                        color: root.tint
                        Accessible.ignored: true
                    }
                }
                Item { Layout.fillWidth: true }
                SquishyButton {
                    objectName: "party.arcade.close"
                    visible: arcade.header.showsEnd
                    enabled: arcade.header.endEnabled
                    text: qsTr("End")
                    font: Theme.subheadlineSemiboldFont
                    foreground: Qt.rgba(1, 1, 1, 0.9)
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 6
                    bottomPadding: 6
                    Accessible.name: qsTr("End the game for everyone")
                    onClicked: arcade.end()
                    background: Rectangle {
                        radius: height / 2
                        color: Qt.rgba(1, 1, 1, 0.08)
                        FocusRing { cornerRadius: height / 2; visible: parent.parent.visualFocus }
                    }
                }
                SquishyButton {
                    objectName: "party.arcade.minimize"
                    implicitWidth: 30
                    implicitHeight: 30
                    symbol: "chevron.down"
                    symbolSize: 13
                    foreground: Qt.rgba(1, 1, 1, 0.9)
                    Accessible.name: qsTr("Hide the game")
                    onClicked: root.dismissed()
                    background: Rectangle {
                        radius: 15
                        color: Qt.rgba(1, 1, 1, 0.08)
                        FocusRing { cornerRadius: 15; visible: parent.parent.visualFocus }
                    }
                }
            }

            // One scene at a time; a new key builds the kind's panel afresh. The old one leaves as a picture of its
            // last frame: `leaving` keeps one of the scene, out of sight behind the clip, and freezes it when the
            // key changes, before the new scene draws. A scene that needs more height than the sheet has scrolls.
            GameScroll {
                id: stage

                Layout.fillWidth: true
                Layout.fillHeight: true
                neededHeight: scene.item ? scene.item.implicitHeight : 0

                ShaderEffectSource {
                    id: leaving

                    objectName: "party.arcade.leavingScene"
                    readonly property bool sliding: slideOut.running

                    x: stage.contentWidth
                    width: stage.contentWidth
                    height: stage.contentHeight
                    sourceItem: scene
                    live: !leaving.sliding && !root.departing
                    hideSource: false
                    enabled: false
                    Accessible.ignored: true
                }

                // The scene moves and fades in its frame, so the picture of it is always taken at full strength.
                Item {
                    id: sceneFrame

                    width: stage.contentWidth
                    height: stage.contentHeight

                    Loader {
                        id: scene

                        property string key: arcade.scene.sceneKey

                        anchors.fill: parent
                        sourceComponent: !arcade.scene.hasGame ? null
                                       : arcade.scene.showsPodium ? podiumScene
                                       : arcade.kind === ArcadePanelModel.HeadsUp ? headsUpScene
                                       : arcade.kind === ArcadePanelModel.Trivia ? triviaScene
                                       : arcade.kind === ArcadePanelModel.Quip ? quipScene : wavelengthScene
                        onItemChanged: if (scene.item !== null && root.activeFocus) Qt.callLater(root.takeFocus, undefined)
                        onKeyChanged: {
                            // A sheet on its way out keeps its last picture and builds no scene.
                            if (root.departing)
                                return
                            // The old scene goes as the new one comes: sliding away, or, with reduce motion, fading
                            // where it stands. Without either the new scene is simply there.
                            if (scene.item !== null && (Theme.animationsEnabled || Theme.reduceMotion))
                                slideOut.restart()
                            scene.active = false
                            scene.active = true
                            stage.flickable.contentY = 0
                            if (Theme.animationsEnabled) {
                                slideIn.restart()
                            } else if (Theme.reduceMotion) {
                                fadeIn.restart()
                            } else {
                                sceneFrame.x = 0
                                sceneFrame.opacity = 1
                            }
                        }
                    }

                    NumberAnimation { id: fadeIn; target: sceneFrame; property: "opacity"; from: 0; to: 1; duration: 200 }
                    ParallelAnimation {
                        id: slideIn

                        NumberAnimation { target: sceneFrame; property: "x"; from: stage.contentWidth; to: 0; duration: 320; easing.type: Easing.OutCubic }
                        NumberAnimation { target: sceneFrame; property: "opacity"; from: 0; to: 1; duration: 220 }
                    }
                }
                SequentialAnimation {
                    id: slideOut

                    ParallelAnimation {
                        NumberAnimation { target: leaving; property: "x"; from: 0; to: Theme.reduceMotion ? 0 : -stage.contentWidth; duration: 320; easing.type: Easing.OutCubic }
                        NumberAnimation { target: leaving; property: "opacity"; from: 1; to: 0; duration: 220 }
                    }
                    // Back out of sight, following the scene again.
                    ScriptAction {
                        script: {
                            leaving.x = Qt.binding(() => stage.contentWidth)
                            leaving.opacity = 1
                        }
                    }
                }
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

    Component { id: headsUpScene; HeadsUpPanel { panel: arcade; compact: root.compact } }
    Component { id: triviaScene; TriviaPanel { panel: arcade; compact: root.compact } }
    Component { id: quipScene; QuipPanel { panel: arcade; compact: root.compact } }
    Component { id: wavelengthScene; WavelengthPanel { panel: arcade; compact: root.compact } }
    // The podium takes its compact steps on any sheet too short for the full ones (the smallest main window's).
    Component { id: podiumScene; ArcadePodium { panel: arcade; compact: root.compact || stage.height < 360 } }
}
