import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Home
import Hv.CreateHang
import Hv.PartyList
import Hv.Parties
import Hv.AppViews

// The main window's signed-in content: the home of the signed-in user with the sheets and the ring overlay it
// lays over itself. The models come and go with the home and its sheets, so each view is loaded only while its
// model exists.
Item {
    id: root

    required property MainWindowHome host
    // The windows' shared call part; without it (views tested alone) the home shows no call.
    property CallSurfaces calls: null

    objectName: "app.home"
    // The home paints every point of its area (the toolbar, the opaque columns or the call over them).
    readonly property bool coversWindow: homeView.item !== null

    // Whether the window has drawn a frame of the home; what it does not show at once is made after that.
    property bool homeDrawn: false
    FrameSwapWatch {
        active: !root.homeDrawn && homeView.item !== null
        onSwapped: root.homeDrawn = true
    }

    // Under the home's toolbar, which paints over it: the call screen's first drawing, done once while the home
    // is still (see CallScreenWarmUp). Only while a call can show here. The home's first frame counts: a home that
    // draws nothing after it is still from there.
    readonly property CallScreenWarmUp warmUp: root.calls !== null ? root.host.callScreenWarmUp : null
    FrameSwapWatch {
        active: root.warmUp !== null && root.warmUp.pending && homeView.item !== null
        onSwapped: root.warmUp.frameSwapped()
    }
    Loader {
        objectName: "app.home.callScreenWarmUp"
        x: 0
        y: 4
        active: root.warmUp !== null && root.warmUp.wanted
        sourceComponent: CallScreenWarmUpScene {
            step: root.warmUp.step
            onDrawn: (step, steps) => root.warmUp.drawn(step, steps)
        }
    }

    Loader {
        id: homeView
        anchors.fill: parent
        active: root.host.home !== null
        sourceComponent: HomeView {
            home: root.host.home
            callSurfaceID: "mac.main"
            // The window's New Hang command answers Ctrl+N.
            newHangShortcutEnabled: false
            ringOverlay: ringOverlayView
            createHangSheet: createHangSheetView
            profileSheet: profileSheetView
            friendInviteSheet: friendInviteSheetView
            profileAvatar: profileAvatarView
            callSurface: root.calls !== null ? callSurfaceView : null
        }
    }

    // The call screen's QML (the surface and all it shows: the grid, the games, the chat, the music) is read by URL
    // rather than named here, so that a launch does not read it with the home: it is read after the home's first
    // frame, on the engine's loader thread, and a call finds it read. A call that comes sooner waits for the rest of
    // the read, no longer than the launch used to take for it.
    readonly property url callSurfaceUrl: "qrc:/Hv/AppViews/CallSurfaceView.qml"
    property Component callSurfaceRead: null
    onHomeDrawnChanged: {
        if (root.homeDrawn && root.calls !== null && root.callSurfaceRead === null)
            root.callSurfaceRead = Qt.createComponent(root.callSurfaceUrl, Component.Asynchronous)
    }
    Component {
        id: callSurfaceView
        Loader {
            Component.onCompleted: setSource(root.callSurfaceUrl, { calls: root.calls, surfaceID: "mac.main" })
        }
    }

    Component {
        id: ringOverlayView
        // Made once the home has drawn its first frame, over the frames after it, rather than before that frame:
        // a ring waiting at launch shows a few frames later.
        Loader {
            active: root.host.ring !== null && root.homeDrawn
            asynchronous: true
            sourceComponent: IncomingRingOverlay { model: root.host.ring }
        }
    }
    Component {
        id: createHangSheetView
        Loader {
            active: root.host.createSheet !== null
            sourceComponent: CreatePartySheet { sheet: root.host.createSheet }
        }
    }
    Component {
        id: profileSheetView
        Loader {
            active: root.host.profileSheet !== null
            sourceComponent: ProfileSheet { sheet: root.host.profileSheet }
        }
    }
    Component {
        id: friendInviteSheetView
        Item {
            Spinner {
                objectName: "app.friendInvite.loading"
                anchors.centerIn: parent
                // Only while the sheet is open and waits for its invite: the closed sheet keeps this item, and a
                // spinner left running where nobody sees it still redraws the window at every frame.
                visible: root.host.inviteShare === null
                running: visible
            }
            Loader {
                anchors.fill: parent
                active: root.host.inviteShare !== null
                sourceComponent: FriendInviteShareSheet { sheet: root.host.inviteShare }
            }
        }
    }
    // The photo kept on this machine, else the generated face; the home sets the size, and a new version (after
    // the profile sheet) builds it anew so that a new photo shows.
    Component {
        id: profileAvatarView
        Item {
            property string name: root.host.home ? root.host.home.account.name : ""
            property string userID: root.host.home ? root.host.home.account.userID : ""
            property real size: 40
            property int version
            implicitWidth: size
            implicitHeight: size
            ProfilePhotoAvatar {
                anchors.fill: parent
                name: parent.name
                userId: parent.userID
                photos: root.host.photos
                size: parent.size
            }
        }
    }
}
