import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Onboarding

// Five overlapping bubbles pop in left to right, the name and the promise, and "Get started".
Item {
    id: root

    required property SignInFlow flow
    // Set when the screen comes into view; drives the bubbles' arrival.
    property bool landed: false

    objectName: "onboarding.welcome"
    Component.onCompleted: root.landed = true

    ColumnLayout {
        anchors.fill: parent
        spacing: 24

        Item { Layout.fillHeight: true }

        Row {
            objectName: "onboarding.welcome.bubbles"
            Layout.alignment: Qt.AlignHCenter
            spacing: -18

            Repeater {
                model: 5
                delegate: Item {
                    id: bubble
                    required property int index
                    objectName: "onboarding.welcome.bubble" + index
                    width: 64
                    height: 64
                    // The leftmost bubble lies on top.
                    z: -index
                    scale: root.landed ? 1 : 0.3
                    opacity: root.landed ? 1 : 0

                    Behavior on scale {
                        enabled: Theme.animationsEnabled && !Theme.reduceMotion
                        SequentialAnimation {
                            PauseAnimation { duration: 70 * bubble.index }
                            NumberAnimation { duration: Theme.bouncySpring.duration; easing: Theme.bouncySpring.easing }
                        }
                    }
                    Behavior on opacity {
                        enabled: Theme.animationsEnabled && !Theme.reduceMotion
                        SequentialAnimation {
                            PauseAnimation { duration: 70 * bubble.index }
                            NumberAnimation { duration: Theme.bouncySpring.duration; easing: Theme.bouncySpring.easing }
                        }
                    }

                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: Theme.avatarPalette[bubble.index]
                    }
                    Symbol {
                        anchors.centerIn: parent
                        name: "person.fill"
                        size: 28
                        color: Qt.rgba(1, 1, 1, 0.95)
                    }
                    // Separates the overlapping bubbles.
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: "transparent"
                        border.width: 3.5
                        border.color: Theme.windowBackground
                    }
                }
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 4
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Hovella")
                font: Theme.largeTitleFont
                color: Theme.label
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Video hangs\nwith your people.")
                font: Theme.largeTitleFont
                color: Theme.secondaryLabel
            }
        }

        // Why a launch came up signed out when it could not read the stored sign-in (a keyring left locked).
        Label {
            objectName: "onboarding.welcome.error"
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            visible: root.flow.hasError
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.flow.errorText
            textFormat: Text.PlainText
            font: Theme.subheadlineFont
            color: Theme.errorText
        }

        Item { Layout.fillHeight: true }

        // Why the user is signed out when they did not sign out themselves.
        Label {
            objectName: "onboarding.welcome.sessionEnded"
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            visible: root.flow.sessionEndedNotice !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.flow.sessionEndedNotice
            textFormat: Text.PlainText
            font: Theme.calloutFont
            color: Theme.secondaryLabel
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        BubbleButton {
            objectName: "onboarding.continue"
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.bottomMargin: 8
            text: qsTr("Get started")
            onClicked: root.flow.getStarted()
        }
    }
}
