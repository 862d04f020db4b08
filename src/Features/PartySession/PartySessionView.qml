import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Arcade
import Hv.PartySession
import Hv.Music

// The screen of a live hang, back to front: the video grid over the call background, the status row with
// the ring chips and the add-people button, the bottom chrome (error banner, the alone notice, the ring
// light panel, the controls bar), the self preview tile, the ring light, and the sheets. Always dark.
Item {
    id: root

    required property PartySessionModel session
    // Draws one video stream; the host passes its video surface (a component with a `handle` property).
    property Component videoSurface: null
    // Width the host keeps for its own button in the top-leading corner; the status row starts after it.
    property real leadingChromeInset: 0

    objectName: "party.session"
    implicitWidth: 900
    implicitHeight: 640

    onWidthChanged: root.session.stage.setSize(root.width, root.height)
    onHeightChanged: root.session.stage.setSize(root.width, root.height)
    Component.onCompleted: root.session.stage.setSize(root.width, root.height)

    // A tile that covers the whole stage (solo and full bleed, resting in place) with its picture, or with its tint
    // drawn over the backdrop's colours, hides the backdrop, which would otherwise be filled again beneath it at every
    // frame: each new picture of its video, each step of a ring chip's wiggle.
    readonly property bool stageCovered: {
        root.tileItemsRevision // read again as tiles come and go
        for (let i = 0; i < tileRepeater.count; ++i) {
            const tile = tileRepeater.itemAt(i)
            if (tile && tile.coversStage)
                return true
        }
        return false
    }
    property int tileItemsRevision: 0

    CallAmbientBackground {
        objectName: "party.backdrop"
        anchors.fill: parent
        visible: !root.stageCovered
    }

    // A tap on the call area hides or shows the chrome; tiles that take taps themselves come first.
    MouseArea {
        objectName: "party.grid"
        anchors.fill: parent
        onClicked: root.session.stage.toggleChrome()
    }

    Repeater {
        id: tileRepeater

        model: root.session.tiles
        onItemAdded: root.tileItemsRevision += 1
        onItemRemoved: root.tileItemsRevision += 1

        delegate: VideoTile {
            id: tile

            required property bool shown
            required property double frameX
            required property double frameY
            required property double frameWidth
            required property double frameHeight
            readonly property bool spansStage: tile.visible && tile.x <= 0 && tile.y <= 0
                                               && tile.x + tile.width >= root.width
                                               && tile.y + tile.height >= root.height
            // A square tile over the whole stage paints every point of it: its picture, or its tint drawn as it
            // looks over the backdrop.
            readonly property bool coversStage: tile.spansStage && (tile.showsPicture || tile.tintOverBackdrop)
            tintOverBackdrop: tile.spansStage && !tile.rounded
            stageHeight: root.height

            x: tile.frameX
            y: tile.frameY
            width: tile.frameWidth
            height: tile.frameHeight
            visible: tile.shown
            videoSurface: root.videoSurface
            // The host's button holds the corner above the single tile's badge, as it does beside the status row.
            leadingCornerClearance: root.leadingChromeInset
            // The ambient background's colour at the tile's height.
            backdrop: Qt.tint(Theme.nearBlack, Qt.rgba(Theme.callBackground.r, Theme.callBackground.g,
                                                       Theme.callBackground.b,
                                                       Math.max(0, Math.min(1, (tile.frameY + tile.frameHeight / 2) / Math.max(1, root.height)))))

            Behavior on x { enabled: Theme.animationsEnabled; SpringAnimation { spring: 3; damping: 0.4 } }
            Behavior on y { enabled: Theme.animationsEnabled; SpringAnimation { spring: 3; damping: 0.4 } }

            SelfCameraGestures {
                anchors.fill: parent
                visible: tile.isViewer
                enabled: tile.isViewer
                session: root.session
            }
        }
    }

    // ---- top chrome ----
    Item {
        id: topChrome

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: Math.max(16, root.leadingChromeInset)
        anchors.rightMargin: 16
        anchors.topMargin: 16
        height: 44
        opacity: root.session.chrome.isChromeShown ? 1 : 0
        visible: opacity > 0

        Behavior on opacity { enabled: Theme.animationsEnabled; NumberAnimation { duration: 220 } }

        CallStatusCapsule {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            session: root.session
        }

        Row {
            id: trailingChrome

            anchors.right: parent.right
            anchors.top: parent.top
            spacing: 8

            RingChipsRow {
                id: ringChipsRow

                visible: root.session.ringChips.row.shows && implicitWidth > 0
                session: root.session
                // Under the open chat a wiggle would redraw the window for steps nobody sees.
                wiggles: !root.session.chat.coversTrailingChrome(
                             root.session.panels.isChatOpen && root.session.chat.panel !== null, root.width,
                             topChrome.x + trailingChrome.x + ringChipsRow.x)
            }

            // While a game takes the stage, which leaves the full controls bar out.
            Loader {
                active: root.session.chrome.showsCompactControls
                visible: active
                sourceComponent: CompactCallControls { session: root.session }
            }

            CallControlButton {
                objectName: "party.invite"
                visible: root.session.chrome.showsAddPeopleButton
                diameter: 44
                symbolSize: 18
                symbolName: "person.badge.plus"
                reduceGlass: root.session.reduceGlass
                Accessible.name: qsTr("Add people")
                onClicked: root.session.invite.present()
            }
        }
    }

    // ---- bottom chrome ----
    Column {
        id: bottomChrome

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        leftPadding: 8
        rightPadding: 8
        bottomPadding: 8
        spacing: 12
        opacity: root.session.chrome.isChromeShown ? 1 : 0
        visible: opacity > 0

        Behavior on opacity { enabled: Theme.animationsEnabled; NumberAnimation { duration: 220 } }
        onHeightChanged: root.session.stage.setBottomChromeHeight(bottomChrome.visible ? bottomChrome.height : 88)
        onVisibleChanged: root.session.stage.setBottomChromeHeight(bottomChrome.visible ? bottomChrome.height : 88)

        PartyActionErrorBanner {
            width: Math.min(parent.width - 16, 560)
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.session.chrome.showsActionErrorBanner
            message: root.session.chrome.actionError
            identifier: "party.session.chrome.actionError"
        }

        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width - 16, 420)
            active: root.session.panels.showsMusicStrip && root.session.nowPlaying !== null
            visible: active
            sourceComponent: NowPlayingStrip { strip: root.session.nowPlaying }
        }

        Label {
            // One of the two forms carries the identifier: the one on screen.
            objectName: visible ? "party.alone" : ""
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.session.chrome.aloneNotice === SessionKinds.Guest
            text: qsTr("Only you here so far.")
            font: Theme.subheadlineFont
            color: Qt.rgba(1, 1, 1, 0.8)
            leftPadding: 12
            rightPadding: 12
            topPadding: 6
            bottomPadding: 6
            background: Rectangle { radius: height / 2; color: Qt.rgba(0.16, 0.16, 0.18, 0.8) }
        }

        SquishyButton {
            objectName: visible ? "party.alone" : ""
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.session.chrome.aloneNotice === SessionKinds.Member
            leftPadding: 12
            rightPadding: 12
            topPadding: 6
            bottomPadding: 6
            Accessible.name: qsTr("Just you here — invite someone")
            Accessible.description: qsTr("Opens the invite sheet")
            onClicked: root.session.invite.present()

            background: Rectangle { radius: height / 2; color: Qt.rgba(0.16, 0.16, 0.18, 0.8) }
            contentItem: Label {
                textFormat: Text.StyledText
                text: qsTr("Just you here — ") + "<b>" + qsTr("invite someone") + "</b>"
                font: Theme.subheadlineFont
                color: Qt.rgba(1, 1, 1, 0.8)
            }
        }

        GameSurfacesView {
            id: gameSurfaces

            width: parent.width - 16
            session: root.session
            containerHeight: root.height
        }

        RingLightPanel {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.session.ringLight.showsPanel
            session: root.session
        }

        CallControlsBar {
            width: parent.width - 16
            // Unknown until the screen has been laid out, so the bar does not start small and grow.
            stageHeight: root.height > 0 ? root.height : NaN
            visible: !root.session.chrome.isGameStageShown && !gameSurfaces.sheetLeaving
            session: root.session
        }
    }

    // ---- self preview tile, over a one-to-one call ----
    Loader {
        anchors.fill: parent
        anchors.topMargin: 44
        active: root.session.grid.showsSelfPiP
        visible: !root.session.chat.coversSelfTile(root.session.chat.panel !== null, width)
        sourceComponent: SelfPiPTile {
            session: root.session
            tile: root.session.selfTile
            videoSurface: root.videoSurface
        }
    }

    RingLightOverlay {
        anchors.fill: parent
        session: root.session
    }

    // ---- the chat ----
    ChatSheet {
        anchors.fill: parent
        session: root.session
    }

    // ---- sheets ----
    CallInviteSheet {
        anchors.fill: parent
        session: root.session
    }

    CallMusicSheet {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: bottomChrome.visible ? bottomChrome.top : parent.bottom
        session: root.session
    }

    // ---- keyboard ----
    Shortcut { sequence: "Ctrl+D"; context: Qt.WindowShortcut; onActivated: root.session.controls.toggleMute() }
    Shortcut { sequence: "Ctrl+E"; context: Qt.WindowShortcut; onActivated: root.session.controls.toggleCamera() }
    Shortcut { sequence: "Ctrl+Shift+E"; context: Qt.WindowShortcut; onActivated: root.session.controls.toggleScreenShare() }
    Shortcut { sequence: "Ctrl+Shift+C"; context: Qt.WindowShortcut; onActivated: root.session.toggleChat() }
    // Ctrl+Shift+L belongs to the app's Leave Call command, which shares the window with this screen.
    Shortcut { sequence: "Ctrl+Shift+R"; context: Qt.WindowShortcut; onActivated: root.session.ringLight.toggle() }
    Shortcut { sequence: "Ctrl+Shift+I"; context: Qt.WindowShortcut; onActivated: root.session.invite.present() }
    Shortcut { sequence: "Ctrl+Shift+H"; context: Qt.WindowShortcut; onActivated: root.session.controls.leaveParty() }
}
