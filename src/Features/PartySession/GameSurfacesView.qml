import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Arcade
import Hv.PartySession
import Hv.Sketch

// The game rows of the bottom chrome: the "Game ongoing" pill that brings a hidden game back, the game error
// notice, and the game stage with the running game's panel or the picker. The stage reaches the sides and the
// bottom of the screen, past the chrome's own 8-point inset.
//
// The stage holds the keyboard while it shows: the picker or a game's panel takes the focus when it comes (the
// control that opened it goes with the controls bar), a new panel in its place takes it over, and when the stage
// empties the focus goes back to the control that had it before the stage came, once that control shows again.
Column {
    id: root

    required property PartySessionModel session
    readonly property GameSurfaces games: root.session.games
    // The screen's height, which the sheets take their share of.
    property real containerHeight: 600
    readonly property bool chatOpen: root.session.panels.isChatOpen

    spacing: 12

    // What the stage shows: the panel of the game in front, else the picker. A sheet that can leave with its own
    // motion (the arcade's) does so before the stage lets go of it; the chat takes the stage at once.
    readonly property Component wantedComponent: root.chatOpen ? null
                           : root.stageKind === GameStoreHost.Arcade ? arcadeStage
                           : root.stageKind === GameStoreHost.Drawing ? drawingStage
                           : root.stageKind === GameStoreHost.Imposter ? imposterStage
                           : root.games.showsPicker ? pickerStage : null
    // The panel of the game in front; -1, no kind, while no game has the stage.
    readonly property int stageKind: root.games.stageGame ? root.games.stageGame.stageKind : -1
    property Component shownComponent: null
    // A sheet on its way out still holds the stage; the controls bar comes back once it has gone.
    property bool sheetLeaving: false

    Component.onCompleted: root.shownComponent = root.wantedComponent

    onWantedComponentChanged: {
        if (root.wantedComponent === root.shownComponent || root.sheetLeaving)
            return
        const sheet = shown.item
        if (sheet !== null && !root.chatOpen && (Theme.animationsEnabled || Theme.reduceMotion)
                && typeof sheet.leave === "function") {
            root.sheetLeaving = true
            sheet.leave(() => {
                root.sheetLeaving = false
                root.shownComponent = root.wantedComponent
            })
            return
        }
        root.shownComponent = root.wantedComponent
    }

    // The control that had the focus before the stage came; it gets it back when the stage goes.
    property Item focusBeforeStage: null
    property bool focusBeforeStageShowedRing: false
    // The newest control outside the stage to hold the focus.
    property Item lastFocusOutside: null
    property bool lastFocusOutsideShowedRing: false

    function stageHolds(item) {
        for (let at = item; at !== null; at = at.parent) {
            if (at === stage)
                return true
        }
        return false
    }

    // The stage's item takes the focus: its own first control when it names one, else its first in Tab order. The
    // focus ring shows where a keyboard opened the stage, not under the pointer that did.
    function focusStage() {
        const item = shown.item
        if (!item || !item.visible)
            return
        const reason = root.focusBeforeStageShowedRing ? Qt.TabFocusReason : Qt.OtherFocusReason
        if (typeof item.takeFocus === "function" && item.takeFocus(reason))
            return
        const first = StageRules.firstControl(item)
        if (first !== null)
            first.forceActiveFocus(reason)
        else
            item.forceActiveFocus(Qt.OtherFocusReason)
    }

    function giveFocusBack() {
        // Another panel may have taken the stage meanwhile: the focus stays with it.
        if (shown.item !== null)
            return
        const back = root.focusBeforeStage
        root.focusBeforeStage = null
        if (back !== null && back.visible && back.enabled)
            back.forceActiveFocus(root.focusBeforeStageShowedRing ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }

    Connections {
        target: root.Window.window

        function onActiveFocusItemChanged() {
            const window = root.Window.window
            const focused = window.activeFocusItem
            // What held the focus while the stage was empty; a control that hides hands it to the window's root.
            if (shown.item === null && focused !== null && focused !== window.contentItem && !root.stageHolds(focused)) {
                root.lastFocusOutside = focused
                root.lastFocusOutsideShowedRing = focused.visualFocus === true
            }
        }
    }

    SquishyButton {
        objectName: "party.game.ongoing"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.games.notices.showsOngoingPill && !root.chatOpen
        leftPadding: 12
        rightPadding: 12
        topPadding: 6
        bottomPadding: 6
        symbol: root.games.notices.activeGameSymbol
        text: qsTr("Game ongoing")
        font: Theme.subheadlineFont
        foreground: Qt.rgba(1, 1, 1, 0.9)
        Accessible.description: qsTr("Brings the game back up")
        onClicked: root.games.resumeGame()
        background: Rectangle {
            radius: height / 2
            color: Qt.rgba(0.16, 0.16, 0.18, 0.8)
            FocusRing { cornerRadius: height / 2; visible: parent.parent.visualFocus }
        }
    }

    Label {
        objectName: "party.game.error"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, root.width)
        visible: root.games.notices.errorText !== ""
        text: root.games.notices.errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.captionFont
        color: Qt.rgba(1, 1, 1, 0.7)
        leftPadding: 12
        rightPadding: 12
        topPadding: 8
        bottomPadding: 8
        background: Rectangle { radius: height / 2; color: Qt.rgba(0.16, 0.16, 0.18, 0.8) }
    }

    // The stage: the panel of the game in front, else the picker. Drawing and imposter panels join by their kind.
    Item {
        id: stage

        width: root.width
        // The sheet overhangs the chrome's bottom inset.
        height: shown.item ? shown.item.implicitHeight - 8 : 0
        visible: !root.chatOpen && shown.item !== null

        Loader {
            id: shown

            x: -8
            width: stage.width + 16
            height: shown.item ? shown.item.implicitHeight : 0
            sourceComponent: root.shownComponent
            onItemChanged: {
                if (shown.item !== null) {
                    if (root.focusBeforeStage === null) {
                        root.focusBeforeStage = root.lastFocusOutside
                        root.focusBeforeStageShowedRing = root.lastFocusOutsideShowedRing
                    }
                    // The item is laid out on the next turn of the event loop.
                    Qt.callLater(root.focusStage)
                } else {
                    // The controls bar shows again once the stage has gone.
                    Qt.callLater(root.giveFocusBack)
                }
            }
        }
    }

    Component {
        id: arcadeStage

        ArcadePanel {
            store: root.games.stageGame ? root.games.stageGame.store : null
            containerHeight: root.containerHeight
            onDismissed: root.games.hideGameSurface()
        }
    }

    // Sketch and Imposter keep the store they came up with: the stage swaps the component when the game changes.
    Component {
        id: drawingStage

        GameStage {
            id: drawing

            property QtObject host: null
            readonly property string tintName: drawing.host ? drawing.host.panel.frame.stageTint : ""

            tint: drawing.tintName !== "" ? Theme[drawing.tintName] : "transparent"
            objectName: "party.sketch.sheet"
            title: StageRules.gameTitle("sketch")
            heightRatio: 0.55
            containerHeight: root.containerHeight
            onDismissed: root.games.hideGameSurface()
            Component.onCompleted: drawing.host = root.games.stageGame

            function takeFocus(reason) { return sketchPanel.takeFocus(reason) }

            SketchPanel {
                id: sketchPanel
                anchors.fill: parent
                onStage: true
                visible: drawing.host !== null
                panel: drawing.host ? drawing.host.panel : null
                store: drawing.host ? drawing.host.store : null
            }
        }
    }

    Component {
        id: imposterStage

        GameStage {
            id: imposter

            property QtObject host: null
            readonly property string tintName: imposter.host ? imposter.host.panel.frame.stageTint : ""

            tint: imposter.tintName !== "" ? Theme[imposter.tintName] : "transparent"
            objectName: "party.imposter.sheet"
            title: StageRules.gameTitle("imposter")
            heightRatio: 0.5
            containerHeight: root.containerHeight
            onDismissed: root.games.hideGameSurface()
            Component.onCompleted: imposter.host = root.games.stageGame

            function takeFocus(reason) { return imposterPanel.takeFocus(reason) }

            ImposterPanel {
                id: imposterPanel
                anchors.fill: parent
                onStage: true
                visible: imposter.host !== null
                panel: imposter.host ? imposter.host.panel : null
            }
        }
    }

    Component {
        id: pickerStage

        GamePickerPanel {
            picker: root.games.picker
            containerHeight: root.containerHeight
            onDismissed: root.games.closeGamePicker()
        }
    }
}
