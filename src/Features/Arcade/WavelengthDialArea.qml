import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Arcade

// The dial, as wide as the sheet in a 1.75 to 1 frame, its end words in the corners. It shows the focus ring only
// when the keyboard brought the focus, and reads to a screen reader as a slider with the value it shows.
// (A plain item: a control would set its own accessible role over the slider's.)
Item {
    id: dialArea

    required property WavelengthPanelModel game

    objectName: "party.arcade.wavelength.dial"
    // What a screen reader reads as the slider's value: what the dial shows.
    readonly property int value: dialArea.game.dial.hasShownValue ? dialArea.game.dial.shownValue : 0
    readonly property int minimumValue: 0
    readonly property int maximumValue: 100
    readonly property int stepSize: 1
    // No ring while the focus came from a press on the dial (or was handed over by no key): the ring shows once
    // the keyboard moves the dial or brings the focus back.
    property bool ringHidden: false
    readonly property bool visualFocus: dialArea.activeFocus && !dialArea.ringHidden

    activeFocusOnTab: dialArea.game.dial.interactive
    onActiveFocusChanged: if (!dialArea.activeFocus) dialArea.ringHidden = false
    // A constant role: the bridge picks the kind of accessible object, one with a value or not, once.
    Accessible.role: Accessible.Slider
    Accessible.name: qsTr("Dial from %1 to %2").arg(dialArea.game.dial.left).arg(dialArea.game.dial.right)
    Accessible.description: dialArea.game.dial.description
    Accessible.onIncreaseAction: dialArea.game.stepDial(1)
    Accessible.onDecreaseAction: dialArea.game.stepDial(-1)
    Keys.onLeftPressed: {
        dialArea.ringHidden = false
        dialArea.game.stepDial(-1)
    }
    Keys.onRightPressed: {
        dialArea.ringHidden = false
        dialArea.game.stepDial(1)
    }

    WavelengthDialItem {
        id: dial

        objectName: "party.arcade.wavelength.needles"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        width: Math.min(parent.width, parent.height * 1.75)
        height: width / 1.75
        hasTarget: dialArea.game.dial.hasTarget
        target: dialArea.game.dial.target
        hasLocalValue: dialArea.game.dial.showsLocalValue
        localValue: dialArea.game.dialValue
        interactive: dialArea.game.dial.interactive
        needles: dialArea.game.dial.needles
        onValueChosen: value => {
            // A pointer takes the focus without the ring, which is the keyboard's.
            dialArea.ringHidden = true
            dialArea.forceActiveFocus(Qt.MouseFocusReason)
            dialArea.game.dialValue = value
        }

        // Each needle's caption beyond its tip (or, for close guesses, inside the track), in its colour.
        Repeater {
            model: dialArea.game.needles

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
                textFormat: Text.PlainText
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
        WavelengthEndTag {
            objectName: "party.arcade.wavelength.leftEnd"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            widest: (dial.width - 8) / 2
            text: dialArea.game.dial.left
            tint: Theme.purple
        }
        WavelengthEndTag {
            objectName: "party.arcade.wavelength.rightEnd"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            widest: (dial.width - 8) / 2
            text: dialArea.game.dial.right
            tint: Theme.blue
        }
    }
    FocusRing {
        cornerRadius: 12
        visible: dialArea.visualFocus
    }
}
