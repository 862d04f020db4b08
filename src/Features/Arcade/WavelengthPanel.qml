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
    // Counts every change of the needles' rows, for the dial that draws them.
    property int needleRevision: 0

    objectName: "party.arcade.wavelength"
    spacing: 10

    RowLayout {
        Layout.fillWidth: true
        visible: !root.compact

        Label {
            Layout.fillWidth: true
            text: root.game.header.turnText
            font: Theme.subheadlineSemiboldFont
            color: Qt.rgba(1, 1, 1, 0.7)
        }
        ArcadeCountdown {
            visible: root.game.header.timerVisible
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
            text: root.game.header.clueCardTitle + (root.compact ? " " : "\n") + root.game.header.clueText
            font: root.compact ? Theme.bodySemiboldFont : Theme.title2Font
            color: "white"
        }
        ArcadeCountdown {
            visible: root.compact && root.game.header.timerVisible
            panel: root.panel
        }
    }

    Item {
        id: dialArea

        objectName: "party.arcade.wavelength.dial"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 60
        activeFocusOnTab: root.game.dial.interactive
        Accessible.role: Accessible.Slider
        Accessible.name: qsTr("Dial between %1 and %2").arg(root.game.dial.left).arg(root.game.dial.right)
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
            hasTarget: root.game.dial.hasTarget
            target: root.game.dial.target
            hasLocalValue: root.game.dial.showsLocalValue
            localValue: root.game.dialValue
            interactive: root.game.dial.interactive
            needles: {
                root.needleRevision // the rows' values, not only their count
                const rows = root.game.needles
                const out = []
                for (let i = 0; i < rows.count; ++i) {
                    out.push({ value: rows.value(i, "value"), color: Theme[rows.value(i, "colourName")] })
                }
                return out
            }
            onValueChosen: value => {
                dialArea.forceActiveFocus()
                root.game.dialValue = value
            }
        }

        Label {
            anchors.left: dial.left
            anchors.top: dial.bottom
            text: root.game.dial.left
            font: Theme.subheadlineSemiboldFont
            color: Theme.blue
        }
        Label {
            anchors.right: dial.right
            anchors.top: dial.bottom
            text: root.game.dial.right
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
        visible: root.game.role === WavelengthPanelModel.Psychic && root.game.phase === WavelengthPanelModel.Clue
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
        visible: root.game.role === WavelengthPanelModel.Guesser && root.game.phase === WavelengthPanelModel.Guessing
        text: root.game.dial.lockLabel
        enabled: root.game.dial.lockEnabled
        onClicked: root.game.lock()
    }

    ArcadeReadyDots {
        Layout.alignment: Qt.AlignHCenter
        visible: !root.compact && root.game.phase === WavelengthPanelModel.Guessing
        dots: root.game.readyDots
        label: root.game.dial.lockStatusLabel
    }

    // The reveal's gains.
    Flow {
        Layout.fillWidth: true
        visible: root.game.phase === WavelengthPanelModel.Reveal
        spacing: 6

        Repeater {
            model: root.game.results

            delegate: Label {
                id: gain

                required property string name
                required property string points
                required property bool scored

                text: gain.name + "  " + gain.points
                font: Theme.captionFont
                color: "white"
                leftPadding: 8
                rightPadding: 8
                topPadding: 3
                bottomPadding: 3
                background: Rectangle {
                    radius: height / 2
                    color: gain.scored ? Qt.rgba(Theme.green.r, Theme.green.g, Theme.green.b, 0.3) : Qt.rgba(1, 1, 1, 0.08)
                }
            }
        }
    }

    Connections {
        target: root.game
        function onClueFieldUnfocused() { clueField.focus = false }
    }
    Connections {
        target: root.game.needles
        function onDataChanged() { root.needleRevision++ }
        function onRowsInserted() { root.needleRevision++ }
        function onRowsRemoved() { root.needleRevision++ }
        function onRowsMoved() { root.needleRevision++ }
        function onModelReset() { root.needleRevision++ }
    }
}
