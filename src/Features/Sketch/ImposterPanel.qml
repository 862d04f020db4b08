import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade
import Hv.Sketch

// The Imposter game on the game stage: the End control for players, the intro each player walks through (3, 2,
// 1, the role card, the clue order), the clue round, the vote and the reveal. Every rule is the panel model's.
FocusScope {
    id: root

    required property ImposterPanelModel panel

    // On the in-call game stage, which draws the sheet and its tint; alone, the panel draws its own.
    property bool onStage: false
    readonly property color tint: root.panel.frame.stageTint === "" ? "transparent" : Theme[root.panel.frame.stageTint]
    // The scenes' quiet ink, which GameSheetSecondary and the category header draw in too.
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.6)
    // A short sheet (the mini call window's): tighter rows.
    readonly property bool compact: root.height > 0 && root.height < 260

    objectName: "party.game.panel"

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
    implicitWidth: 520
    implicitHeight: 560

    // Reduce motion (the desktop's setting or HOVELLA_REDUCE_MOTION) turns the celebration and the countdown off.
    Binding { target: root.panel; property: "reduceMotion"; value: Theme.reduceMotion }

    // The intro starts each time the panel comes on screen with a game to show.
    Component.onCompleted: if (root.panel) root.panel.appear()
    onPanelChanged: if (root.panel) root.panel.appear()
    Component.onDestruction: if (root.panel) root.panel.disappear()

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        SquishyButton {
            objectName: "party.game.close"
            Layout.alignment: Qt.AlignRight
            visible: root.panel.frame.endVisible
            enabled: !root.panel.frame.busy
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

            // A scene taller than a short sheet (the mini call window's) scrolls, its bar on screen.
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
                        switch (root.panel.scene) {
                        case ImposterPanelModel.Word: return wordStage
                        case ImposterPanelModel.Order: return orderStage
                        case ImposterPanelModel.Live: return clueRound
                        case ImposterPanelModel.Voting: return votingView
                        case ImposterPanelModel.Reveal: return revealView
                        }
                        return null
                    }
                    onItemChanged: if (phase.item !== null && root.activeFocus) Qt.callLater(root.takeFocus, undefined)
                    property int key: root.panel.scene
                    onKeyChanged: {
                        phaseScroll.flickable.contentY = 0
                        if (Theme.animationsEnabled && !Theme.reduceMotion)
                            entering.restart()
                    }
                    NumberAnimation { id: entering; target: phase; property: "opacity"; from: 0; to: 1; duration: 220 }
                }
            }
        }
    }

    // The scenes in the order the round plays them.
    Component { id: wordStage; ImposterWordScene { panel: root.panel; secondary: root.secondary } }
    Component { id: orderStage; ImposterOrderScene { panel: root.panel; secondary: root.secondary } }
    Component { id: clueRound; ImposterClueScene { panel: root.panel; secondary: root.secondary } }
    Component { id: votingView; ImposterVotingScene { panel: root.panel } }
    Component { id: revealView; ImposterRevealScene { panel: root.panel } }
}
