import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Onboarding

// The main window's content: exactly one screen, chosen by `router` from the session and the gates. A change
// of screen fades the new one in (onboarding and gate screens also drop in by 12 points), except the launch's first.
Item {
    id: root

    required property RootRouter router
    required property ContactsSourcePrompt contactsPrompt
    // The signed-in content. Loaded with `router` and `homeStack` set when it declares them.
    property Component homeComponent: signedInPlaceholder

    objectName: "root.view"
    // A screen that paints all of its area itself (the home) says so with `coversWindow`; once it stands whole, the
    // backdrop beneath it is left out instead of being drawn again under each frame the window draws.
    property bool screenCoversWindow: false

    AmbientBackground {
        objectName: "root.backdrop"
        anchors.fill: parent
        visible: !root.screenCoversWindow
    }

    // The whole routed window waits for the version check when the router has a gate; without one it shows at once.
    AppVersionGate {
        anchors.fill: parent
        // The keyring notice takes its own room above the screens, so that it covers none of them.
        anchors.topMargin: keyringNotice.visible ? keyringNotice.height + 2 * Theme.space4 : 0
        model: root.router.versionGate
        content: Component {
            Item {
                Loader {
                    id: screen

                    // Each screen is compiled when it is first shown: a launch waits for the one it shows, not for
                    // every step after it. The screens' models follow the router as bindings once loaded.
                    readonly property int shown: root.router.screen
                    // Whether the screen the launch was for has been shown (the loading screen does not count).
                    property bool launched: false

                    function show() {
                        const url = name => Qt.resolvedUrl(name + ".qml")
                        const models = root.router.screens
                        switch (screen.shown) {
                        case RootRouter.SignIn:
                            screen.setSource(url("OnboardingView"), { flow: models.signInFlow })
                            return
                        case RootRouter.PhoneStep:
                            screen.setSource(url("PhoneStepView"), { step: models.phoneStep, router: root.router })
                            return
                        case RootRouter.NameStep:
                            screen.setSource(url("NameStepView"), { step: models.nameStep, router: root.router })
                            return
                        case RootRouter.ContactsGate:
                            screen.setSource(url("ContactsGateView"),
                                             { model: root.router.contactsGate, prompt: root.contactsPrompt })
                            return
                        case RootRouter.FirstFriends:
                            screen.setSource(url("FirstFriendsView"), { picker: models.firstFriends, router: root.router })
                            return
                        case RootRouter.NotificationsGate:
                            screen.setSource(url("NotificationsGateView"), { model: root.router.notificationsGate })
                            return
                        case RootRouter.Home:
                            screen.sourceComponent = root.homeComponent
                            return
                        }
                        screen.sourceComponent = loading
                    }

                    anchors.fill: parent
                    onShownChanged: screen.show()
                    Binding {
                        target: root
                        property: "screenCoversWindow"
                        value: screen.item !== null && screen.item.coversWindow === true && screen.item.opacity >= 1
                               && screen.item.y === 0
                    }
                    Component.onCompleted: screen.show()
                    onLoaded: {
                        switch (screen.shown) {
                        case RootRouter.SignIn:
                            item.flow = Qt.binding(() => root.router.screens.signInFlow)
                            break
                        case RootRouter.PhoneStep:
                            item.step = Qt.binding(() => root.router.screens.phoneStep)
                            break
                        case RootRouter.NameStep:
                            item.step = Qt.binding(() => root.router.screens.nameStep)
                            break
                        case RootRouter.ContactsGate:
                            item.model = Qt.binding(() => root.router.contactsGate)
                            break
                        case RootRouter.FirstFriends:
                            item.picker = Qt.binding(() => root.router.screens.firstFriends)
                            break
                        case RootRouter.NotificationsGate:
                            item.model = Qt.binding(() => root.router.notificationsGate)
                            break
                        case RootRouter.Home:
                            if (item.hasOwnProperty("router"))
                                item.router = root.router
                            if (item.hasOwnProperty("homeStack"))
                                item.homeStack = Qt.binding(() => root.router.homeStack)
                            break
                        }
                        // The launch's own screen shows whole in its first frame: the user is waiting for it, and a
                        // fade from nothing would hide it for the fade's length. Later changes of screen fade in.
                        const launchScreen = !screen.launched
                        if (screen.shown !== RootRouter.Loading)
                            screen.launched = true
                        if (!Theme.animationsEnabled || launchScreen)
                            return
                        const drops = root.router.screen !== RootRouter.Loading && root.router.screen !== RootRouter.Home
                        item.opacity = 0
                        item.y = drops ? 12 : 0
                        enter.restart()
                    }
                }
                ParallelAnimation {
                    id: enter
                    NumberAnimation { target: screen.item; property: "opacity"; to: 1
                        duration: Theme.standardSpring.duration; easing: Theme.standardSpring.easing }
                    NumberAnimation { target: screen.item; property: "y"; to: 0
                        duration: Theme.standardSpring.duration; easing: Theme.standardSpring.easing }
                }

                Component.onCompleted: root.router.appear()

                // Shown only over a ready account: an invite opened earlier waits through sign-in. Made the first time
                // it shows, not at every launch.
                Loader {
                    id: invite
                    property bool wanted: false
                    active: root.router.invite.sheet !== null && invite.wanted
                    Component.onCompleted: invite.wanted = root.router.invite.presented
                    sourceComponent: FullAppInviteSheet {
                        parent: Overlay.overlay
                        sheet: root.router.invite.sheet
                        // Closed by the window while it should still show (Escape): the same as "Close".
                        onClosed: if (root.router.invite.presented) root.router.invite.dismiss()
                        Component.onCompleted: if (root.router.invite.presented) open()
                    }
                }
                Connections {
                    target: root.router.invite
                    function onPresentedChanged() {
                        if (root.router.invite.presented)
                            invite.wanted = true
                        if (!invite.item)
                            return
                        if (root.router.invite.presented)
                            invite.item.open()
                        else
                            invite.item.close()
                    }
                }
            }
        }
    }

    // What the keyring could not do with the sign-in, over any screen until dismissed: without a notification
    // server on the desktop this is the only place the user learns it before the next launch. At the top, with the
    // screens moved down under it.
    GlassCard {
        id: keyringNotice
        objectName: "root.keyringNotice"
        visible: root.router.keyringNotice.message !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: Theme.space4
        width: Math.min(560, root.width - 2 * Theme.space4)
        padding: Theme.space3
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.router.keyringNotice.message

        Row {
            width: keyringNotice.availableWidth
            spacing: Theme.space2

            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle.fill"
                size: 18
                color: Theme.systemRed
            }
            Label {
                objectName: "root.keyringNotice.message"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 18 - dismissKeyringNotice.width - 2 * parent.spacing
                text: root.router.keyringNotice.message
                textFormat: Text.PlainText
                font: Theme.calloutFont
                color: Theme.label
                wrapMode: Text.Wrap
            }
            SquishyButton {
                id: dismissKeyringNotice
                objectName: "root.keyringNotice.dismiss"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Dismiss")
                font: Theme.calloutFont
                foreground: Theme.accentText
                // A click leaves the keyboard where it was (the screen's field): the card goes with the press.
                focusPolicy: Qt.TabFocus
                onClicked: root.router.keyringNotice.dismiss()
            }
        }
    }

    Component {
        id: loading
        Item {
            objectName: "root.loading"
            Spinner {
                anchors.centerIn: parent
                width: 48
                height: 48
                running: true
            }
        }
    }
    Component { id: signedInPlaceholder; SignedInPlaceholder { router: root.router } }
}
