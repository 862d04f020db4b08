import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.PartySession

// The members being rung: a wiggling avatar for each of the first three still ringing, a count of the
// rest, and a ring-again chip for each who declined or missed it.
Item {
    id: root

    required property PartySessionModel session
    //! Whether the ringing chips wiggle: not while something opaque lies over the row, where no step would show.
    property bool wiggles: true

    implicitWidth: chips.count > 0 ? row.implicitWidth + 12 : 0
    implicitHeight: 44
    visible: chips.count > 0

    GlassSurface {
        anchors.fill: parent
        radius: height / 2
        reduced: root.session.reduceGlass || Theme.reduceTransparency
    }

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 8

        Repeater {
            id: chips

            model: root.session.ringChips.chips

            delegate: Item {
                id: chip

                required property string userId
                required property bool ringing
                required property string displayName
                required property string accessibilityLabel
                required property string identifier

                objectName: chip.identifier
                width: 32
                height: 32
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                // A ringing chip is a text for screen readers, a declined or missed one a button that rings again:
                // two faces, since an item that handles Press offers it whatever its role.
                Accessible.ignored: true

                Item {
                    objectName: chip.identifier + ".ringing"
                    anchors.fill: parent
                    visible: chip.ringing
                    Accessible.role: Accessible.StaticText
                    Accessible.name: chip.accessibilityLabel
                    Accessible.ignored: !visible
                }
                Item {
                    objectName: chip.identifier + ".again"
                    anchors.fill: parent
                    visible: !chip.ringing
                    Accessible.role: Accessible.Button
                    Accessible.name: chip.accessibilityLabel
                    Accessible.ignored: !visible
                    Accessible.onPressAction: root.session.ringChips.ringAgain(chip.userId)
                }

                PlayfulAvatar {
                    id: avatar

                    anchors.fill: parent
                    name: chip.displayName
                    size: 32
                    // A declined or missed ring fades to a greyer avatar, still fully opaque.
                    saturation: chip.ringing ? 1 : 0.35
                    Accessible.ignored: true

                    // The wiggle of a ring going out, once every 1.1 s. It turns the avatar on the scene graph's
                    // own animation, and only while it moves: between wiggles nothing runs, so nothing is drawn,
                    // nor while the chip is hidden (the chrome tapped away), where each turn would still redraw.
                    SequentialAnimation {
                        id: wiggle

                        RotationAnimator { target: avatar; to: -11; duration: 80; easing.type: Easing.InOutCubic }
                        RotationAnimator { target: avatar; to: 9; duration: 90; easing.type: Easing.InOutCubic }
                        RotationAnimator { target: avatar; to: -6; duration: 90; easing.type: Easing.InOutCubic }
                        RotationAnimator { target: avatar; to: 4; duration: 90; easing.type: Easing.InOutCubic }
                        RotationAnimator { target: avatar; to: 0; duration: 120; easing.type: Easing.InOutCubic }
                    }
                    Timer {
                        objectName: chip.identifier + ".wiggle"
                        interval: 1100
                        repeat: true
                        triggeredOnStart: true
                        running: chip.ringing && chip.visible && root.wiggles && Theme.animationsEnabled
                                 && !Theme.reduceMotion
                        onTriggered: wiggle.restart()
                        onRunningChanged: {
                            if (!running) {
                                wiggle.stop()
                                avatar.rotation = 0
                            }
                        }
                    }
                }

                Rectangle {
                    anchors.fill: parent
                    visible: !chip.ringing
                    radius: width / 2
                    color: Qt.rgba(0, 0, 0, 0.35)

                    Symbol {
                        anchors.centerIn: parent
                        name: "bell.fill"
                        size: 12
                        color: "white"
                    }
                }

                TapHandler {
                    enabled: !chip.ringing
                    gesturePolicy: TapHandler.ReleaseWithinBounds
                    onTapped: root.session.ringChips.ringAgain(chip.userId)
                }
            }
        }

        Label {
            anchors.verticalCenter: parent.verticalCenter
            visible: text !== ""
            text: root.session.ringChips.row.moreRingingText
            textFormat: Text.PlainText
            font: Theme.subheadlineSemiboldFont
            color: Qt.rgba(1, 1, 1, 0.7)
            Accessible.name: root.session.ringChips.row.moreRingingLabel
        }
    }
}
