import QtQuick
import Hv.DesignSystem
import Hv.PartySession

// The viewer's own camera floating over a one-to-one call, in one of four corners. It follows a drag and
// settles in the corner nearest where the motion would come to rest, so a short fast flick crosses over.
Item {
    id: root

    required property PartySessionModel session
    // The viewer's own tile, which follows the engine and the intent live.
    required property sessionSelfTile tile
    property Component videoSurface: null

    // How far ahead the release velocity carries the tile, like a flick's natural deceleration.
    readonly property real flickProjection: 0.25

    SelfPiPState {
        id: pip

        areaWidth: root.width
        areaHeight: root.height
        bottomAvoidance: root.session.grid.selfPiPBottomAvoidance
        // The open chat panel takes the right edge: the tile keeps to the call beside it.
        trailingAvoidance: root.session.chat.trailingRoom(root.session.chat.panel !== null, root.width)
        isPinching: gestures.isPinching
    }

    Item {
        id: frame

        objectName: "party.selfPiP"
        x: pip.centreX - width / 2
        y: pip.centreY - height / 2
        width: pip.tileWidth
        height: pip.tileHeight

        Behavior on x {
            enabled: Theme.animationsEnabled && !drag.active
            SpringAnimation { spring: 4; damping: 0.35 }
        }
        Behavior on y {
            enabled: Theme.animationsEnabled && !drag.active
            SpringAnimation { spring: 4; damping: 0.35 }
        }

        // Over the other member's video, which draws the window again at every frame.
        SoftShadow {
            anchors.fill: parent
            cached: true
            cornerRadius: selfTile.cornerRadius
            blur: 14
            offsetY: 6
            shadowColor: Qt.rgba(0, 0, 0, 0.35)
        }

        VideoTile {
            id: selfTile

            objectName: "party.selfPiP.tile"
            anchors.fill: parent
            displayName: root.tile.displayName
            isViewer: true
            index: root.tile.index
            video: root.tile.video
            hasVideo: root.tile.hasVideo
            showsMuted: root.tile.showsMuted
            isSpeaking: root.tile.isSpeaking
            mirrored: root.tile.mirrored
            rounded: true
            initials: root.tile.initials
            botFaceSource: root.tile.botFaceSource
            accessibilityText: root.tile.accessibilityText
            muteBadgeId: root.tile.muteBadgeId
            videoSurface: root.videoSurface
        }

        // The live picture rounds its own corners, so the frame's thin edge follows the same outline over it.
        Rectangle {
            objectName: "party.selfPiP.border"
            anchors.fill: parent
            radius: selfTile.cornerRadius
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.25)
        }

        SelfCameraGestures {
            id: gestures

            anchors.fill: parent
            session: root.session
        }

        DragHandler {
            id: drag

            property vector2d velocity

            target: null
            enabled: !gestures.isPinching
            dragThreshold: 10
            onTranslationChanged: {
                drag.velocity = drag.centroid.velocity
                pip.dragChanged(drag.translation.x, drag.translation.y)
            }
            onActiveChanged: {
                if (!drag.active) {
                    pip.dragEnded(drag.translation.x + drag.velocity.x * root.flickProjection,
                                  drag.translation.y + drag.velocity.y * root.flickProjection)
                }
            }
        }
    }
}
