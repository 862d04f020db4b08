import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Home

// The signed-in home of the main window: toolbar, sidebar, detail and inspector, with the live call surface,
// the incoming ring and the mini call button laid over them. The root view hosts it; the sheets and the call
// surface are other areas' views, handed in as components.
Item {
    id: root

    required property HomeController home
    //! The identity of this window's call surface ("mac.main"); a new value makes a new surface.
    required property string callSurfaceID
    //! The live call surface; laid over the home while the controller wants it.
    property Component callSurface
    //! The incoming-ring overlay; shown while the user is in no hang.
    property Component ringOverlay
    //! The create-hang sheet, profile sheet and friend invite share sheet, shown while the home asks for them.
    property Component createHangSheet
    property Component profileSheet
    property Component friendInviteSheet
    //! The signed-in user's avatar; it gets `name`, `userID`, `size` and `version` (raised after every visit to
    //! the profile sheet). The initials avatar by default.
    property Component profileAvatar: defaultAvatar
    //! Off where the window's own New Hang command already answers the same keys: two shortcuts on one key
    //! cancel each other out.
    property bool newHangShortcutEnabled: true

    readonly property int minimumWidth: 900
    readonly property int minimumHeight: 560

    objectName: "mac.home"
    implicitWidth: 1280
    implicitHeight: 800
    Component.onCompleted: root.home.start()

    Component {
        id: defaultAvatar
        PlayfulAvatar {
            property string userID
            property int version
            name: root.home.account.name
        }
    }

    Shortcut {
        enabled: root.newHangShortcutEnabled
        sequences: [StandardKey.New]
        context: Qt.WindowShortcut
        onActivated: root.home.hangPicker.open()
    }

    HomeToolbar {
        id: toolbar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        z: 2
        home: root.home
        profileAvatar: root.profileAvatar
        titleInset: sidebar.width + 20
    }

    // The three columns.
    SplitView {
        id: split
        objectName: "mac.home.columns"
        // Hidden once the call covers them, so that neither Tab nor a screen reader finds what is under the call.
        visible: !callSlot.presented
        anchors.top: toolbar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        orientation: Qt.Horizontal

        handle: Rectangle {
            implicitWidth: 1
            color: Theme.dark ? "#3a3a3c" : "#d9d9d9"
        }

        HomeSidebar {
            id: sidebar
            SplitView.minimumWidth: 210
            SplitView.preferredWidth: 248
            SplitView.maximumWidth: 320
            home: root.home
        }

        ContentBackground {
            id: detail
            objectName: "mac.home.detailColumn"
            SplitView.fillWidth: true
            SplitView.minimumWidth: 360

            OfflineBanner {
                id: offline
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                z: 1
                home: root.home
            }

            // The pages not shown at launch are made when first shown.
            FirstUseLoader {
                anchors.fill: parent
                anchors.topMargin: offline.height
                wanted: root.home.chrome.detailKind === HomeKinds.OverviewShown
                visible: wanted
                sourceComponent: OverviewDetail { home: root.home }
            }
            FirstUseLoader {
                anchors.fill: parent
                anchors.topMargin: offline.height
                wanted: root.home.chrome.detailKind === HomeKinds.PartyShown
                visible: wanted
                sourceComponent: PartyDetail { home: root.home }
            }
            FirstUseLoader {
                anchors.fill: parent
                anchors.topMargin: offline.height
                wanted: root.home.chrome.detailKind === HomeKinds.FriendShown
                visible: wanted
                sourceComponent: FriendDetail { home: root.home }
            }
            FirstUseLoader {
                anchors.fill: parent
                anchors.topMargin: offline.height
                wanted: root.home.chrome.detailKind === HomeKinds.SelectionGone
                visible: wanted
                sourceComponent: UnavailablePlaceholder {
                    objectName: "mac.home.unavailable"
                    symbol: "person.2.slash"
                    title: qsTr("Hang Unavailable")
                    message: qsTr("It may have changed on another device.")
                }
            }
        }

        HomeInspector {
            SplitView.minimumWidth: 270
            SplitView.preferredWidth: 310
            SplitView.maximumWidth: 380
            visible: root.home.navigation.inspectorPresented
            home: root.home
        }
    }

    // The live call surface covers the columns; the toolbar stays. It is made shortly before it shows, fully
    // transparent and taking no input, so that its screen is built and its tiles hold the call's first pictures when
    // the controller presents it; then it shows whole at once, since a fade from nothing would hide the other's
    // picture for the fade's length.
    Loader {
        id: callSlot
        readonly property bool presented: callSlot.active && root.home.chrome.showCallSurface
        objectName: "mac.home.call"
        anchors.fill: split
        z: 3
        active: root.home.chrome.prepareCallSurface && root.callSurface !== null
        enabled: callSlot.presented
        opacity: callSlot.presented ? 1 : 0
        sourceComponent: root.callSurface
    }

    Loader {
        objectName: "mac.home.ringOverlay"
        anchors.fill: parent
        z: 4
        active: root.home.chrome.showRingOverlay && root.ringOverlay !== null
        sourceComponent: root.ringOverlay
    }

    // Made the first time a call moves to the mini window.
    FirstUseLoader {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 18
        z: 5
        wanted: root.home.chrome.showMiniCallButton
        visible: wanted
        sourceComponent: HangActionButton {
            objectName: "mac.home.miniCall"
            text: qsTr("Open Mini Call")
            symbol: "rectangle.inset.filled"
            help: qsTr("Bring Mini Call forward")
            onClicked: root.home.bringMiniCallForward()
        }
    }

    // Sheets: each takes the keyboard focus while it is open and gives it back when it closes. Each is made the
    // first time it opens.
    FirstUseLoader {
        wanted: root.home.hangPicker.presented && root.createHangSheet !== null
        sourceComponent: Sheet {
            parent: root
            objectName: "mac.home.createHangSheet"
            title: qsTr("Start a hang")
            width: Math.min(580, root.width - 40)
            height: Math.min(620, root.height - 40)
            visible: root.home.hangPicker.presented && root.createHangSheet !== null
            onClosed: if (root.home.hangPicker.presented) root.home.hangPicker.dismiss()
            contentItem: Loader { sourceComponent: root.createHangSheet }
        }
    }
    FirstUseLoader {
        wanted: root.home.sheets.profilePresented && root.profileSheet !== null
        sourceComponent: Sheet {
            parent: root
            objectName: "mac.home.profileSheet"
            title: qsTr("Profile")
            width: 440
            height: 360
            visible: root.home.sheets.profilePresented && root.profileSheet !== null
            onClosed: if (root.home.sheets.profilePresented) root.home.sheets.dismissProfile()
            contentItem: Loader { sourceComponent: root.profileSheet }
        }
    }
    FirstUseLoader {
        wanted: root.home.sheets.friendInvitePresented && root.friendInviteSheet !== null
        sourceComponent: Sheet {
            parent: root
            objectName: "mac.home.friendInviteSheet"
            title: qsTr("Add a friend")
            width: 440
            height: 200
            visible: root.home.sheets.friendInvitePresented && root.friendInviteSheet !== null
            onClosed: if (root.home.sheets.friendInvitePresented) root.home.sheets.dismissFriendInvite()
            contentItem: Loader { sourceComponent: root.friendInviteSheet }
        }
    }
}
