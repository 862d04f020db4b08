import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.PartySession

// The call controls at the foot of the screen: more, camera, mute, chat and leave in one row from 380
// points of width (two rows below), a drawer of game, music, screen sharing and ring light above them,
// and the camera and screen-sharing errors under them. On a low stage (the mini call window) the controls
// are 44 points and one row fits from 268. It only reports presses.
Item {
    id: root

    // A sentence under the controls lies over the camera's picture: a plate dark enough to hold its colour at
    // 4.5:1 even over a white picture keeps it readable whatever the video behind it, and a measure of its own
    // keeps it to a few lines instead of one that runs the window's width.
    component CallNotice: Label {
        id: notice
        //! An error, which a screen reader reads out as an alert when it shows; else a notification.
        property bool urgent: false
        textFormat: Text.PlainText
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 520, implicitWidth)
        visible: text !== ""
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font: Theme.captionFont
        padding: 8
        background: Rectangle {
            radius: 10
            color: Qt.rgba(0, 0, 0, 0.9)
        }
        Accessible.role: Accessible.StaticText
        Accessible.name: text

        // It shows away from the keyboard focus: a screen reader reads its words out as they appear.
        LiveAnnouncement {
            text: notice.text
            urgent: notice.urgent
        }
    }

    required property PartySessionModel session
    // The height of the screen the bar sits in; unknown keeps the full size.
    property real stageHeight: NaN
    readonly property real diameter: bar.isDense ? 44 : 64
    readonly property real symbolSize: bar.isDense ? 17 : 24

    implicitHeight: column.implicitHeight

    CallControlsBarState {
        id: bar

        availableWidth: root.width
        stageHeight: root.stageHeight
        onRingLightToggleRequested: root.session.ringLight.toggle()
        onRingLightOptionsRequested: root.session.ringLight.togglePanel()
    }

    Column {
        id: column

        width: root.width
        spacing: 4

        Row {
            objectName: "party.drawer"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            bottomPadding: 8
            visible: bar.showDrawer

            CallControlButton {
                diameter: root.diameter
                symbolSize: root.symbolSize
                objectName: "party.game.imposter"
                symbolName: "gamecontroller.fill"
                active: root.session.panels.isGameOn
                reduceGlass: root.session.reduceGlass
                Accessible.name: active ? "Game in progress" : "Games"
                onClicked: root.session.toggleGamePicker()
            }
            CallControlButton {
                diameter: root.diameter
                symbolSize: root.symbolSize
                objectName: "party.music"
                symbolName: "music.note.list"
                active: root.session.panels.isMusicOn
                reduceGlass: root.session.reduceGlass
                Accessible.name: active ? "Listening together active" : "Listen together"
                onClicked: root.session.openMusicPanel()
            }
            CallControlButton {
                diameter: root.diameter
                symbolSize: root.symbolSize
                objectName: "party.screenShare"
                symbolName: active ? "rectangle.inset.filled.and.person.filled" : "rectangle.on.rectangle"
                active: root.session.controls.state.isScreenSharing
                reduceGlass: root.session.reduceGlass
                Accessible.name: active ? "Stop sharing screen" : "Share screen"
                onClicked: root.session.controls.toggleScreenShare()
            }
            CallControlButton {
                diameter: root.diameter
                symbolSize: root.symbolSize
                id: ringLight

                objectName: "party.ringLight"
                symbolName: "rays"
                active: root.session.ringLight.isOn
                reduceGlass: root.session.reduceGlass
                Accessible.name: active ? "Ring light off" : "Ring light on"
                Accessible.description: qsTr("Adjust ring light intensity and temperature")
                // Qt 6.4 has no named accessibility actions: the options are the control's context
                // menu (right click or the Menu key), as well as its long press.
                Keys.onMenuPressed: bar.ringLightOptionsAction()
                onPressed: bar.ringLightPressed(Qt.point(ringLight.pressX, ringLight.pressY))
                onPressXChanged: bar.ringLightMoved(Qt.point(ringLight.pressX, ringLight.pressY))
                onPressYChanged: bar.ringLightMoved(Qt.point(ringLight.pressX, ringLight.pressY))
                onReleased: bar.ringLightCancelled()
                onCanceled: bar.ringLightCancelled()
                onClicked: bar.ringLightTapped()

                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: bar.ringLightOptionsAction()
                }
            }
        }

        Row {
            id: firstRow

            objectName: "party.controls.row0"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12

            CallControlButton {
                diameter: root.diameter
                symbolSize: root.symbolSize
                objectName: "party.more"
                symbolName: "ellipsis"
                active: bar.showDrawer
                reduceGlass: root.session.reduceGlass
                Accessible.name: active ? "Hide extra controls" : "More controls"
                onClicked: bar.toggleDrawer()
            }
            CallControlButton {
                diameter: root.diameter
                symbolSize: root.symbolSize
                objectName: "party.camera"
                symbolName: active ? "video.slash.fill" : "video.fill"
                active: !root.session.controls.state.isCameraEnabled
                activeForeground: "white"
                activeTint: "#ff3b30"
                reduceGlass: root.session.reduceGlass
                Accessible.name: active ? "Turn camera on" : "Turn camera off"
                onClicked: root.session.controls.toggleCamera()
            }
            CallControlButton {
                diameter: root.diameter
                symbolSize: root.symbolSize
                objectName: "party.mute"
                symbolName: active ? "mic.slash.fill" : "mic.fill"
                active: root.session.controls.state.isMuted
                activeForeground: "white"
                activeTint: "#ff3b30"
                reduceGlass: root.session.reduceGlass
                Accessible.name: active ? "Unmute" : "Mute"
                onClicked: root.session.controls.toggleMute()
            }
        }

        Row {
            id: secondRow

            objectName: "party.controls.row1"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            visible: bar.isCompactLayout
        }

        CallNotice {
            objectName: "party.cameraError"
            text: root.session.controls.state.cameraError
            urgent: true
            color: "#ff453a"
        }

        CallNotice {
            objectName: "party.audioNotice"
            text: root.session.status.audioNotice
            color: "#ffb340"
        }

        CallNotice {
            objectName: "party.screenShareError"
            text: root.session.controls.state.screenShareError
            urgent: true
            color: "#ff453a"
        }
    }

    // Chat and leave close the single row, or make the second one below 380 points. They move together, so
    // chat always comes before leave.
    Row {
        objectName: "party.controls.tail"
        parent: bar.isCompactLayout ? secondRow : firstRow
        spacing: 12

        CallControlButton {
            id: chat

            objectName: "party.chat"
            diameter: root.diameter
            symbolSize: root.symbolSize
            symbolName: "text.bubble.fill"
            active: root.session.panels.isChatOpen
            reduceGlass: root.session.reduceGlass
            Accessible.name: root.session.panels.chatLabel
            onClicked: root.session.toggleChat()

            Rectangle {
                objectName: "party.chat.badge"
                x: parent.width - width - (bar.isDense ? 0 : 2)
                y: bar.isDense ? 0 : 2
                width: bar.isDense ? 16 : 18
                height: width
                radius: width / 2
                visible: root.session.panels.unreadChat > 0
                color: Theme.accent

                Label {
                    anchors.centerIn: parent
                    text: bar.unreadBadge(root.session.panels.unreadChat)
                    textFormat: Text.PlainText
                    color: Theme.onAccent
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    font.bold: true
                    Accessible.ignored: true
                }
            }
        }

        CallControlButton {
            id: leave

            objectName: "party.leave"
            diameter: root.diameter
            symbolSize: root.symbolSize
            implicitWidth: bar.isDense ? 44 : 78
            symbolName: "phone.down.fill"
            active: true
            activeForeground: "white"
            activeTint: "#ff3b30"
            reduceGlass: root.session.reduceGlass
            Accessible.name: qsTr("Leave")
            onClicked: root.session.controls.leaveParty()
        }
    }
}
