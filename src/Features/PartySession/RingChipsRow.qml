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

    // The wiggle's keyframes, [ms, degrees], eased in and out between them, and the step it is drawn at.
    readonly property var wiggleKeys: [[0, 0], [80, -11], [170, 9], [260, -6], [350, 4], [470, 0]]
    readonly property int wiggleLength: root.wiggleKeys[root.wiggleKeys.length - 1][0]
    readonly property int wiggleStep: 30
    function wiggleAngle(at: real): real {
        for (let i = 1; i < root.wiggleKeys.length; ++i) {
            const from = root.wiggleKeys[i - 1]
            const to = root.wiggleKeys[i]
            if (at <= to[0]) {
                const p = (at - from[0]) / (to[0] - from[0])
                const eased = p < 0.5 ? 4 * p * p * p : 1 - Math.pow(2 - 2 * p, 3) / 2
                return from[1] + (to[1] - from[1]) * eased
            }
        }
        return 0
    }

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

                    // The wiggle of a ring going out, once every 1.1 s: the avatar turns through the row's keyframes
                    // a step every 30 ms rather than at every refresh of the screen. Each step redraws the whole
                    // window (the scene graph repaints all of it on every frame), and a turn of a few degrees of a
                    // 32 px chip reads the same at half the frames. Between wiggles nothing runs, so nothing is drawn,
                    // nor while the chip is hidden (the chrome tapped away), where a step would still redraw.
                    Timer {
                        id: wiggle

                        property int step: 0

                        interval: root.wiggleStep
                        repeat: true
                        onTriggered: {
                            wiggle.step += 1
                            const at = wiggle.step * root.wiggleStep
                            avatar.rotation = root.wiggleAngle(at)
                            if (at >= root.wiggleLength)
                                wiggle.stop()
                        }
                    }
                    Timer {
                        objectName: chip.identifier + ".wiggle"
                        interval: 1100
                        repeat: true
                        triggeredOnStart: true
                        running: chip.ringing && chip.visible && root.wiggles && Theme.animationsEnabled
                                 && !Theme.reduceMotion
                        onTriggered: {
                            wiggle.step = 0
                            wiggle.restart()
                        }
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
