import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Wavelength: the psychic sees the target and writes one clue; the guessers turn the dial (pointer or arrow keys)
// and lock it; the reveal shows every needle against the target and who scored.
ColumnLayout {
    id: root

    required property ArcadePanelModel panel
    readonly property WavelengthPanelModel game: root.panel.wavelength
    // A short sheet (the mini call window) keeps the dial big enough to turn.
    readonly property bool compact: root.height < 260

    objectName: "party.arcade.wavelength"
    spacing: 10

    RowLayout {
        Layout.fillWidth: true
        visible: !root.compact

        Label {
            Layout.fillWidth: true
            text: root.game.turnText
            font: Theme.subheadlineSemiboldFont
            color: Qt.rgba(1, 1, 1, 0.7)
        }
        ArcadeCountdown {
            visible: root.game.timerVisible
            panel: root.panel
        }
    }

    // The clue; on a short sheet the countdown shares its line.
    RowLayout {
        Layout.fillWidth: true

        Label {
            objectName: "party.arcade.wavelength.clue"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.game.clueCardTitle + (root.compact ? " " : "\n") + root.game.clueText
            font: root.compact ? Theme.bodySemiboldFont : Theme.title2Font
            color: "white"
        }
        ArcadeCountdown {
            visible: root.compact && root.game.timerVisible
            panel: root.panel
        }
    }

    Item {
        id: dialArea

        objectName: "party.arcade.wavelength.dial"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 60
        activeFocusOnTab: root.game.dialInteractive
        Accessible.role: Accessible.Slider
        Accessible.name: qsTr("Dial between %1 and %2").arg(root.game.left).arg(root.game.right)
        Accessible.description: Math.round(root.game.dialValue).toString()
        Keys.onLeftPressed: root.game.dialValue = Math.max(0, Math.round(root.game.dialValue) - 1)
        Keys.onRightPressed: root.game.dialValue = Math.min(100, Math.round(root.game.dialValue) + 1)

        WavelengthDialItem {
            id: dial

            objectName: "party.arcade.wavelength.needles"
            // The end labels sit under the dial, inside the area.
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            width: Math.min(parent.width, (parent.height - 22) * 1.75)
            height: width / 1.75
            hasTarget: root.game.hasTarget
            target: root.game.target
            hasLocalValue: root.game.showsLocalValue
            localValue: root.game.dialValue
            interactive: root.game.dialInteractive
            needles: root.game.needles.map(n => ({ value: n.value, color: Theme[n.colourName] }))
            onValueChosen: value => {
                dialArea.forceActiveFocus()
                root.game.dialValue = value
            }
        }

        Label {
            anchors.left: dial.left
            anchors.top: dial.bottom
            text: root.game.left
            font: Theme.subheadlineSemiboldFont
            color: Theme.blue
        }
        Label {
            anchors.right: dial.right
            anchors.top: dial.bottom
            text: root.game.right
            font: Theme.subheadlineSemiboldFont
            color: Theme.coral
        }
        FocusRing {
            cornerRadius: 12
            visible: dialArea.activeFocus
        }
    }

    // The psychic's clue.
    RowLayout {
        Layout.fillWidth: true
        visible: root.game.youArePsychic && root.game.phase === "clue"
        spacing: 8

        ArcadeTextField {
            id: clueField

            objectName: "party.arcade.wavelength.clueField"
            Layout.fillWidth: true
            placeholderText: qsTr("One-word clue")
            text: root.game.clueDraft
            onTextEdited: root.game.clueDraft = text
            onAccepted: root.game.sendClue()
            Accessible.name: qsTr("Your clue")
        }
        BubbleButton {
            objectName: "party.arcade.wavelength.sendClue"
            text: qsTr("Send")
            enabled: root.game.sendClueEnabled
            onClicked: root.game.sendClue()
        }
    }

    // A guesser's lock.
    BubbleButton {
        objectName: "party.arcade.wavelength.lock"
        Layout.fillWidth: true
        visible: root.game.role === "guesser" && root.game.phase === "guessing"
        text: root.game.lockLabel
        enabled: root.game.lockEnabled
        onClicked: root.game.lock()
    }

    Label {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        visible: !root.compact && root.game.lockStatusLabel !== "" && root.game.phase === "guessing"
        text: root.game.lockStatusLabel
        font: Theme.captionFont
        color: Qt.rgba(1, 1, 1, 0.7)
    }

    // The reveal's gains.
    Flow {
        Layout.fillWidth: true
        visible: root.game.phase === "reveal"
        spacing: 6

        Repeater {
            model: root.game.results

            delegate: Label {
                required property var modelData

                text: modelData.name + "  " + modelData.points
                font: Theme.captionFont
                color: "white"
                leftPadding: 8
                rightPadding: 8
                topPadding: 3
                bottomPadding: 3
                background: Rectangle {
                    radius: height / 2
                    color: modelData.scored ? Qt.rgba(Theme.green.r, Theme.green.g, Theme.green.b, 0.3) : Qt.rgba(1, 1, 1, 0.08)
                }
            }
        }
    }

    Connections {
        target: root.game
        function onClueFieldUnfocused() { clueField.focus = false }
    }
}
