import QtQuick
import Hv.DesignSystem
import Hv.Onboarding

// "Never miss a ring": asked once, skippable for good, never blocking.
GateScreen {
    id: root

    required property NotificationsGateModel model

    objectName: "gate.notifications"
    permission: PlatformActions.Notifications
    title: qsTr("Never miss a ring")
    askMessage: qsTr("Get incoming call alerts when Hovella isn't frontmost.")
    blockedMessage: ""
    allowTitle: qsTr("Enable notifications")
    blocked: false
    idPrefix: "gate.notifications"
    secondaryTitle: qsTr("Not now")
    hasSecondary: true
    onAllowClicked: root.model.allow()
    onSecondaryClicked: root.model.skip()
}
