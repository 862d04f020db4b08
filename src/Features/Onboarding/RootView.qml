import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Onboarding

// The main window's content: exactly one screen, chosen by `router` from the session and the gates. A change
// of screen fades the new one in (onboarding and gate screens also drop in by 12 points).
Item {
    id: root

    required property RootRouter router
    required property ContactsSourcePrompt contactsPrompt
    // The signed-in content. Loaded with `router` and `homeStack` set when it declares them.
    property Component homeComponent: signedInPlaceholder

    objectName: "root.view"

    AmbientBackground { anchors.fill: parent }

    // The whole routed window waits for the version check when the router has a gate; without one it shows at once.
    AppVersionGate {
        anchors.fill: parent
        model: root.router.versionGate
        content: Component {
            Item {
                Loader {
                    id: screen
                    anchors.fill: parent
                    sourceComponent: {
                        switch (root.router.screen) {
                        case RootRouter.Loading: return loading
                        case RootRouter.SignIn: return signIn
                        case RootRouter.PhoneStep: return phoneStep
                        case RootRouter.NameStep: return nameStep
                        case RootRouter.ContactsGate: return contactsGate
                        case RootRouter.FirstFriends: return firstFriends
                        case RootRouter.NotificationsGate: return notificationsGate
                        case RootRouter.Home: return root.homeComponent
                        }
                        return loading
                    }
                    onLoaded: {
                        if (root.router.screen === RootRouter.Home) {
                            if (item.hasOwnProperty("router"))
                                item.router = root.router
                            if (item.hasOwnProperty("homeStack"))
                                item.homeStack = Qt.binding(() => root.router.homeStack)
                        }
                        if (!Theme.animationsEnabled)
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

                // Shown only over a ready account: an invite opened earlier waits through sign-in.
                Loader {
                    id: invite
                    active: root.router.inviteSheet !== null
                    sourceComponent: FullAppInviteSheet {
                        parent: Overlay.overlay
                        sheet: root.router.inviteSheet
                        // Closed by the window while it should still show (Escape): the same as "Close".
                        onClosed: if (root.router.invitePresented) root.router.dismissInvite()
                        Component.onCompleted: if (root.router.invitePresented) open()
                    }
                }
                Connections {
                    target: root.router
                    function onInvitePresentedChanged() {
                        if (!invite.item)
                            return
                        if (root.router.invitePresented)
                            invite.item.open()
                        else
                            invite.item.close()
                    }
                }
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
    Component { id: signIn; OnboardingView { flow: root.router.signInFlow } }
    Component { id: phoneStep; PhoneStepView { step: root.router.phoneStep; router: root.router } }
    Component { id: nameStep; NameStepView { step: root.router.nameStep; router: root.router } }
    Component { id: contactsGate; ContactsGateView { model: root.router.contactsGate; prompt: root.contactsPrompt } }
    Component { id: firstFriends; FirstFriendsView { picker: root.router.firstFriends; router: root.router } }
    Component { id: notificationsGate; NotificationsGateView { model: root.router.notificationsGate } }
    Component { id: signedInPlaceholder; SignedInPlaceholder { router: root.router } }
}
