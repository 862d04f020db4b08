import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Wavelength: the psychic sees the target and writes one clue while the others wait; the guessers turn the dial
// (pointer or arrow keys) and lock it while the psychic watches who has; the reveal shows every needle against
// the target and who scored.
ColumnLayout {
    id: root

    required property ArcadePanelModel panel
    readonly property WavelengthPanelModel game: root.panel.wavelength
    readonly property int phase: root.game.phase
    readonly property int role: root.game.role
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.6)
    // A short sheet (the mini call window) keeps the dial big enough to turn: the turn's line and the notes give
    // way, and the clue card takes one line.
    property bool compact: false
    // Counts every change of the needles' rows, for the dial that draws them.
    property int needleRevision: 0

    objectName: root.phase === WavelengthPanelModel.Clue ? "party.arcade.wavelength.clue"
              : root.phase === WavelengthPanelModel.Guessing ? "party.arcade.wavelength.guessing"
              : "party.arcade.wavelength.reveal"
    spacing: root.compact ? 8 : root.phase === WavelengthPanelModel.Reveal ? 12 : 16

    // The turn and its timer.
    RowLayout {
        Layout.fillWidth: true
        visible: !root.compact
        spacing: 8

        Symbol {
            name: "dial.medium.fill"
            size: 13
            color: Theme.purple
            Accessible.ignored: true
        }
        Label {
            Layout.fillWidth: true
            text: root.game.header.turnText
            font: Theme.subheadlineFont
            color: root.secondary
        }
        ArcadeCountdown {
            visible: root.game.header.timerVisible
            tint: "white"
            panel: root.panel
        }
    }

    // Whose clue, and the clue itself in the game's colour; on a short sheet the countdown shares its line.
    RowLayout {
        objectName: "party.arcade.wavelength.clueCard"
        Layout.fillWidth: true
        visible: root.phase === WavelengthPanelModel.Guessing || root.phase === WavelengthPanelModel.Reveal
        spacing: 8
        Accessible.role: Accessible.StaticText
        Accessible.name: root.game.header.clueCardTitle + ": " + root.game.header.clueText

        Column {
            Layout.fillWidth: true
            spacing: 2

            Label {
                width: parent.width
                visible: !root.compact
                horizontalAlignment: Text.AlignHCenter
                text: root.game.header.clueCardTitle
                font: Theme.subheadlineFont
                color: root.secondary
                Accessible.ignored: true
            }
            Label {
                objectName: "party.arcade.wavelength.clueText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.game.header.clueText
                font: StageRules.gameTitleFont
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: Math.round(StageRules.gameTitleFont.pixelSize / 2)
                elide: Text.ElideRight
                color: StageRules.textTint(Theme.purple)
                Accessible.ignored: true
            }
        }
        ArcadeCountdown {
            visible: root.compact && root.game.header.timerVisible
            panel: root.panel
        }
    }

    // The dial, as wide as the sheet in a 1.75 to 1 frame, its end words in the corners. It never shrinks below
    // the height at which it can be read and turned: the scene scrolls first. It shows the focus ring only when
    // the keyboard brought the focus, and reads to a screen reader as a slider with the value it shows.
    // (A plain item: a control would set its own accessible role over the slider's.)
    Item {
        id: dialArea

        objectName: "party.arcade.wavelength.dial"
        // What a screen reader reads as the slider's value: what the dial shows.
        readonly property int value: root.game.dial.hasShownValue ? root.game.dial.shownValue : 0
        readonly property int minimumValue: 0
        readonly property int maximumValue: 100
        readonly property int stepSize: 1
        // No ring while the focus came from a press on the dial (or was handed over by no key): the ring shows once
        // the keyboard moves the dial or brings the focus back.
        property bool ringHidden: false
        readonly property bool visualFocus: dialArea.activeFocus && !dialArea.ringHidden

        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: root.compact ? 110 : 150
        activeFocusOnTab: root.game.dial.interactive
        onActiveFocusChanged: if (!dialArea.activeFocus) dialArea.ringHidden = false
        // A constant role: the bridge picks the kind of accessible object, one with a value or not, once.
        Accessible.role: Accessible.Slider
        Accessible.name: qsTr("Dial from %1 to %2").arg(root.game.dial.left).arg(root.game.dial.right)
        Accessible.description: root.game.dial.description
        Accessible.onIncreaseAction: if (root.game.dial.interactive) root.game.dialValue = Math.min(100, Math.round(root.game.dialValue) + 1)
        Accessible.onDecreaseAction: if (root.game.dial.interactive) root.game.dialValue = Math.max(0, Math.round(root.game.dialValue) - 1)
        Keys.onLeftPressed: {
            dialArea.ringHidden = false
            root.game.dialValue = Math.max(0, Math.round(root.game.dialValue) - 1)
        }
        Keys.onRightPressed: {
            dialArea.ringHidden = false
            root.game.dialValue = Math.min(100, Math.round(root.game.dialValue) + 1)
        }

        WavelengthDialItem {
            id: dial

            objectName: "party.arcade.wavelength.needles"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            width: Math.min(parent.width, parent.height * 1.75)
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
                    out.push({ value: rows.value(i, "value"), color: rows.value(i, "colour"), label: rows.value(i, "label") })
                }
                return out
            }
            onValueChosen: value => {
                // A pointer takes the focus without the ring, which is the keyboard's.
                dialArea.ringHidden = true
                dialArea.forceActiveFocus(Qt.MouseFocusReason)
                root.game.dialValue = value
            }

            // Each needle's caption beyond its tip (or, for close guesses, inside the track), in its colour.
            Repeater {
                model: root.game.needles

                delegate: Label {
                    id: caption

                    required property int index
                    required property real value
                    required property color colour
                    required property string label
                    readonly property point at: {
                        dial.width; dial.height; dial.needles // the place moves with the dial's size and the others
                        return dial.captionPoint(caption.index)
                    }

                    objectName: "party.arcade.wavelength.caption." + caption.index
                    visible: caption.label !== ""
                    x: caption.at.x - caption.width / 2
                    y: caption.at.y - caption.height / 2
                    text: caption.label
                    font.family: Theme.fontFamily
                    font.pixelSize: 10
                    font.bold: true
                    // On a dark dot of its own: inside the track it would stand on the band's colours.
                    color: caption.colour
                    padding: 2
                    background: Rectangle { radius: height / 2; color: Qt.rgba(0.07, 0.06, 0.11, 0.9) }
                    Accessible.ignored: true
                }
            }

            // The end words share the dial's width: each takes at most half of it, less the gap between them.
            EndTag {
                objectName: "party.arcade.wavelength.leftEnd"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                widest: (dial.width - 8) / 2
                text: root.game.dial.left
                tint: Theme.purple
            }
            EndTag {
                objectName: "party.arcade.wavelength.rightEnd"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                widest: (dial.width - 8) / 2
                text: root.game.dial.right
                tint: Theme.blue
            }
        }
        FocusRing {
            cornerRadius: 12
            visible: dialArea.visualFocus
        }
    }

    // The psychic's clue: where the target is, and one clue for it.
    Label {
        Layout.fillWidth: true
        visible: !root.compact && root.role === WavelengthPanelModel.Psychic && root.phase === WavelengthPanelModel.Clue
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("Give a clue that lives exactly HERE on the dial.")
        font: Theme.subheadlineFont
        color: root.secondary
    }
    RowLayout {
        Layout.fillWidth: true
        visible: root.role === WavelengthPanelModel.Psychic && root.phase === WavelengthPanelModel.Clue
        spacing: 8

        ArcadeTextField {
            id: clueField

            objectName: "party.arcade.wavelength.clueField"
            Layout.fillWidth: true
            placeholderText: qsTr("One perfect clue\u2026")
            text: root.game.clueDraft
            font: Theme.bodySemiboldFont
            leftPadding: 12
            rightPadding: 12
            onTextEdited: root.game.clueDraft = text
            onAccepted: root.game.sendClue()
            Accessible.name: qsTr("Your clue")
            background: Rectangle {
                radius: height / 2
                color: Qt.rgba(1, 1, 1, 0.07)
                border.width: 1
                border.color: clueField.activeFocus ? Qt.rgba(Theme.purple.r, Theme.purple.g, Theme.purple.b, 0.7)
                                                    : Qt.rgba(1, 1, 1, 0.1)
            }
        }
        SquishyButton {
            id: sendClue

            objectName: "party.arcade.wavelength.sendClue"
            implicitWidth: 40
            implicitHeight: 40
            padding: 0
            squishScale: 0.94
            enabled: root.game.sendClueEnabled
            Accessible.name: qsTr("Send clue")
            onClicked: root.game.sendClue()
            contentItem: Item {}
            background: Rectangle {
                radius: 20
                color: Theme.accent

                Symbol {
                    anchors.centerIn: parent
                    name: "arrow.up"
                    size: 17
                    color: Theme.onAccent
                    Accessible.ignored: true
                }
                FocusRing {
                    cornerRadius: 20
                    visible: sendClue.visualFocus
                }
            }
        }
    }

    // Everyone else while the psychic writes.
    Column {
        objectName: "party.arcade.wavelength.waiting"
        Layout.fillWidth: true
        visible: root.role !== WavelengthPanelModel.Psychic && root.phase === WavelengthPanelModel.Clue
        spacing: 8

        PlayfulAvatar {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !root.compact
            name: root.game.header.psychicAvatarName
            size: 44
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.game.header.waitingTitle
            font: Theme.bodySemiboldFont
            color: "white"
        }
        Label {
            width: parent.width
            visible: !root.compact
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Only they can see where the target hides.")
            font: Theme.subheadlineFont
            color: root.secondary
        }
    }

    // A guesser's lock.
    BubbleButton {
        objectName: "party.arcade.wavelength.lock"
        Layout.fillWidth: true
        visible: root.role === WavelengthPanelModel.Guesser && root.phase === WavelengthPanelModel.Guessing
        text: root.game.dial.lockLabel
        // A deeper purple than the game's, for the white label to read on.
        tint: Qt.darker(Theme.purple, 1.35)
        enabled: root.game.dial.lockEnabled
        onClicked: root.game.lock()
    }

    // The psychic sees who has locked in; a watcher only watches.
    ArcadeReadyDots {
        Layout.alignment: Qt.AlignHCenter
        visible: root.role === WavelengthPanelModel.Psychic && root.phase === WavelengthPanelModel.Guessing
        dots: root.game.readyDots
        label: root.game.dial.lockStatusLabel
    }
    Label {
        objectName: "party.arcade.wavelength.watching"
        Layout.fillWidth: true
        visible: root.role === WavelengthPanelModel.Watcher && root.phase === WavelengthPanelModel.Guessing
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("Watching this round")
        font: Theme.subheadlineFont
        color: root.secondary
    }

    // The reveal's gains, highest first, then the psychic's; with many players the scene scrolls to them.
    Column {
        id: results

        objectName: "party.arcade.wavelength.results"
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        visible: root.phase === WavelengthPanelModel.Reveal && root.game.results.count > 0
        spacing: 4

        Repeater {
            model: root.game.results

            delegate: RowLayout {
                id: gain

                required property int index
                required property string avatarName
                required property string name
                required property string points
                required property bool scored

                objectName: "party.arcade.wavelength.result." + gain.index
                width: results.width
                spacing: 8
                Accessible.role: Accessible.StaticText
                Accessible.name: gain.name + "  " + gain.points

                PlayfulAvatar {
                    name: gain.avatarName
                    size: 22
                }
                Label {
                    Layout.fillWidth: true
                    text: gain.name
                    font: Theme.subheadlineFont
                    color: "white"
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
                Label {
                    objectName: "party.arcade.wavelength.result." + gain.index + ".points"
                    text: gain.points
                    font: Theme.subheadlineSemiboldFont
                    color: gain.scored ? Theme.accent : root.secondary
                    Accessible.ignored: true
                }
            }
        }
    }

    // One end of the dial: its word on a capsule of its colour, shrinking before it is cut.
    component EndTag: Label {
        id: tag

        property color tint
        // The most the tag may take: 130 points of text, and never more than its share of the dial.
        property real widest: 130 + leftPadding + rightPadding

        // Sized by the text at full size: the fitted text's own width would follow the fit down.
        width: Math.min(tagMetrics.advanceWidth + 2 + leftPadding + rightPadding, 130 + leftPadding + rightPadding, widest)

        TextMetrics {
            id: tagMetrics
            text: tag.text
            font: Theme.subheadlineSemiboldFont
        }
        leftPadding: 8
        rightPadding: 8
        topPadding: 4
        bottomPadding: 4
        horizontalAlignment: Text.AlignHCenter
        font: Theme.subheadlineSemiboldFont
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.round(Theme.subheadlineSemiboldFont.pixelSize * 0.6)
        elide: Text.ElideRight
        color: StageRules.textTint(tag.tint)
        Accessible.ignored: true
        background: Rectangle { radius: height / 2; color: Qt.rgba(tag.tint.r, tag.tint.g, tag.tint.b, 0.15) }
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
