import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.PartySession

// One participant: live video, else a bot's face or initials on the participant's colour. Rounded tiles (the grid) carry
// the speaking ring and their own mute badge at the bottom leading corner; the single tile of solo and
// full bleed is square and shows its badge 12 points from the top leading corner, below the host's control there.
Item {
    id: root

    required property string displayName
    required property bool isViewer
    required property int index
    required property var video
    required property bool hasVideo
    required property bool showsMuted
    required property bool isSpeaking
    required property bool mirrored
    required property bool rounded
    required property string initials
    // A bot participant's face image, drawn in place of the initials while there is no video.
    required property string botFaceSource
    required property string accessibilityText
    required property string muteBadgeId
    // Draws a stream; the host's video surface (a component with a `handle` property, a `cornerRadius` one it
    // rounds its picture's corners by, and a `showsPicture` one that holds once a picture fills it).
    property Component videoSurface: null
    // How far down the host's own control reaches in the top leading corner; the single tile's badge keeps below it.
    property real leadingCornerClearance: 0
    // The colour behind a rounded tile, painted outside its corners (see CornerMask); none by default.
    property color backdrop: "transparent"
    // Set while the tile covers the whole stage over the call's backdrop (CallAmbientBackground, whose gradient runs
    // down `stageHeight`): the tint is then drawn as it looks over the backdrop, opaque, and the backdrop under it
    // can leave the scene instead of being filled again beneath the tile at every frame of the window.
    property bool tintOverBackdrop: false
    property real stageHeight: root.height

    readonly property color tint: Theme.avatarColor(root.displayName)
    // A picture fills the whole tile: what lies beneath it never shows.
    readonly property bool showsPicture: video.item !== null && video.item.showsPicture === true

    // 28 on a tile of ordinary size; the tiles of a small window keep their corners in proportion rather
    // than turning into pills.
    readonly property real cornerRadius: root.rounded ? Math.min(28, Math.min(root.width, root.height) / 4) : 0

    objectName: "party.participant." + root.index
    Accessible.role: Accessible.Grouping
    Accessible.name: root.accessibilityText

    Item {
        id: face

        anchors.fill: parent
        clip: true

        // Under a picture the tint would be drawn again at every new frame of the video without ever showing.
        Rectangle {
            id: tintFill

            readonly property real topAlpha: root.isViewer ? 0.55 : 0.4
            readonly property real bottomAlpha: 0.25

            // The tint at `t` down the tile laid over the backdrop's colour at that height: both run linearly, so
            // their mix bends a little, and five stops follow it within a fraction of a colour step.
            function overBackdrop(t) {
                const a = tintFill.topAlpha + t * (tintFill.bottomAlpha - tintFill.topAlpha)
                const down = Math.max(0, Math.min(1, (root.y + t * root.height) / Math.max(1, root.stageHeight)))
                const top = Theme.nearBlack
                const bottom = Theme.callBackground
                return Qt.rgba(root.tint.r * a + (top.r + down * (bottom.r - top.r)) * (1 - a),
                               root.tint.g * a + (top.g + down * (bottom.g - top.g)) * (1 - a),
                               root.tint.b * a + (top.b + down * (bottom.b - top.b)) * (1 - a), 1)
            }

            objectName: "party.tint." + root.index
            anchors.fill: parent
            radius: root.cornerRadius
            visible: !root.showsPicture
            gradient: root.tintOverBackdrop ? opaqueTint : translucentTint

            Gradient {
                id: translucentTint
                orientation: Gradient.Vertical
                GradientStop { position: 0; color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, tintFill.topAlpha) }
                GradientStop { position: 1; color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, tintFill.bottomAlpha) }
            }
            Gradient {
                id: opaqueTint
                orientation: Gradient.Vertical
                GradientStop { position: 0; color: tintFill.overBackdrop(0) }
                GradientStop { position: 0.25; color: tintFill.overBackdrop(0.25) }
                GradientStop { position: 0.5; color: tintFill.overBackdrop(0.5) }
                GradientStop { position: 0.75; color: tintFill.overBackdrop(0.75) }
                GradientStop { position: 1; color: tintFill.overBackdrop(1) }
            }
        }

        Image {
            id: botFace
            objectName: "party.botFace." + root.index
            anchors.fill: parent
            visible: !root.hasVideo && status === Image.Ready
            source: root.hasVideo ? "" : root.botFaceSource
            fillMode: Image.PreserveAspectCrop
            asynchronous: false
            smooth: true
            Accessible.ignored: true
        }

        Label {
            anchors.centerIn: parent
            visible: !root.hasVideo && !botFace.visible
            text: root.initials
            color: Qt.rgba(1, 1, 1, 0.9)
            font.family: Theme.fontFamily
            font.pixelSize: Math.max(18, Math.min(root.width, root.height) * 0.22)
            font.bold: true
            Accessible.ignored: true
        }

        Loader {
            id: video

            objectName: "party.video." + root.index
            anchors.fill: parent
            // A hidden tile (the viewer's own while the corner preview shows it) holds no surface: a surface
            // takes every frame of its stream and asks the window to draw again for each.
            active: root.hasVideo && root.videoSurface !== null && root.visible
            sourceComponent: root.videoSurface
            // The viewer sees the front camera as in a mirror.
            transform: Scale {
                origin.x: root.width / 2
                xScale: root.mirrored ? -1 : 1
            }
            onLoaded: {
                item.handle = Qt.binding(() => root.video)
                // A live picture rounds itself: nothing painted over its corners can match what lies behind them.
                if ("cornerRadius" in item)
                    item.cornerRadius = Qt.binding(() => root.cornerRadius)
            }
        }
    }

    CornerMask {
        anchors.fill: parent
        // A bot's face fills the tile's square bounds; the mask rounds its corners as the gradient's are.
        visible: root.rounded && botFace.visible && root.backdrop.a > 0
        radius: root.cornerRadius
        color: root.backdrop
    }

    Rectangle {
        objectName: "party.speakingRing." + root.index
        anchors.fill: parent
        visible: root.rounded
        radius: root.cornerRadius
        color: "transparent"
        border.width: 2.5
        border.color: Qt.rgba(1, 1, 1, 0.9)
        opacity: root.isSpeaking ? 1 : 0
        Behavior on opacity {
            enabled: Theme.animationsEnabled
            NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
        }
    }

    MuteBadge {
        x: root.rounded ? 8 : 12
        y: root.rounded ? root.height - height - 8 : Math.max(12, root.leadingCornerClearance)
        visible: root.showsMuted
        identifier: root.muteBadgeId
    }
}
