import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// One scene at a time; a new key builds the kind's panel afresh. The old one leaves as a picture of its last frame:
// `leaving` keeps one of the scene, out of sight behind the clip, and freezes it when the key changes, before the
// new scene draws. A scene that needs more height than the sheet has scrolls.
GameScroll {
    id: stage

    required property ArcadePanelModel panel
    // The sheet is on its way out: the picture of the last frame stays, and no new scene is built.
    required property bool departing
    // A short sheet (the mini call window's): the panels take their compact layouts.
    property bool compact: false
    // The game's panel (or the podium) on the stage now; null between scenes.
    readonly property alias sceneItem: scene.item

    // Freezes the picture of the scene's last frame where the scene stands and lets the scene go, before the
    // game's state it reads does.
    function holdLastFrame() {
        leaving.live = false
        leaving.x = 0
        leaving.opacity = 1
        sceneFrame.opacity = 0
        scene.active = false
    }

    neededHeight: scene.item ? scene.item.implicitHeight : 0

    ShaderEffectSource {
        id: leaving

        objectName: "party.arcade.leavingScene"
        readonly property bool sliding: slideOut.running

        x: stage.contentWidth
        width: stage.contentWidth
        height: stage.contentHeight
        sourceItem: scene
        live: !leaving.sliding && !stage.departing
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

            property string key: stage.panel.scene.sceneKey

            anchors.fill: parent
            sourceComponent: !stage.panel.scene.hasGame ? null
                           : stage.panel.scene.showsPodium ? podiumScene
                           : stage.panel.kind === ArcadePanelModel.HeadsUp ? headsUpScene
                           : stage.panel.kind === ArcadePanelModel.Trivia ? triviaScene
                           : stage.panel.kind === ArcadePanelModel.Quip ? quipScene : wavelengthScene
            onKeyChanged: {
                // A sheet on its way out keeps its last picture and builds no scene.
                if (stage.departing)
                    return
                // The old scene goes as the new one comes: sliding away, or, with reduce motion, fading where it
                // stands. Without either the new scene is simply there.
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

    Component { id: headsUpScene; HeadsUpPanel { panel: stage.panel; compact: stage.compact } }
    Component { id: triviaScene; TriviaPanel { panel: stage.panel; compact: stage.compact } }
    Component { id: quipScene; QuipPanel { panel: stage.panel; compact: stage.compact } }
    Component { id: wavelengthScene; WavelengthPanel { panel: stage.panel; compact: stage.compact } }
    // The podium takes its compact steps on any sheet too short for the full ones (the smallest main window's).
    Component { id: podiumScene; ArcadePodium { panel: stage.panel; compact: stage.compact || stage.height < 360 } }
}
