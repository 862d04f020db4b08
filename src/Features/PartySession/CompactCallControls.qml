import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.PartySession

// The four essential controls (camera, mute, chat, leave) in the top row while a game takes the stage, which
// leaves the full bar out. Presses go to the same handlers as the full bar's.
Row {
    id: root

    required property PartySessionModel session

    objectName: "party.compactControls"
    spacing: 12

    CallControlButton {
        objectName: "party.camera"
        diameter: 44
        symbolSize: 16
        symbolName: active ? "video.slash.fill" : "video.fill"
        active: !root.session.controls.state.isCameraEnabled
        activeForeground: "white"
        activeTint: "#ff3b30"
        reduceGlass: root.session.reduceGlass
        Accessible.name: active ? qsTr("Turn camera on") : qsTr("Turn camera off")
        onClicked: root.session.controls.toggleCamera()
    }
    CallControlButton {
        objectName: "party.mute"
        diameter: 44
        symbolSize: 16
        symbolName: active ? "mic.slash.fill" : "mic.fill"
        active: root.session.controls.state.isMuted
        activeForeground: "white"
        activeTint: "#ff3b30"
        reduceGlass: root.session.reduceGlass
        Accessible.name: active ? qsTr("Unmute") : qsTr("Mute")
        onClicked: root.session.controls.toggleMute()
    }
    CallControlButton {
        objectName: "party.chat"
        diameter: 44
        symbolSize: 16
        symbolName: "text.bubble.fill"
        active: root.session.panels.isChatOpen
        reduceGlass: root.session.reduceGlass
        Accessible.name: root.session.panels.chatLabel
        onClicked: root.session.toggleChat()

        Rectangle {
            objectName: "party.chat.badge"
            x: parent.width - width
            width: 16
            height: 16
            radius: 8
            visible: root.session.panels.unreadChat > 0
            color: Theme.accent

            Label {
                anchors.centerIn: parent
                text: Math.min(root.session.panels.unreadChat, 9)
                textFormat: Text.PlainText
                font.pixelSize: 10
                font.bold: true
                color: Theme.onAccent
            }
        }
    }
    CallControlButton {
        objectName: "party.leave"
        diameter: 44
        symbolSize: 16
        symbolName: "phone.down.fill"
        active: true
        activeForeground: "white"
        activeTint: "#ff3b30"
        reduceGlass: root.session.reduceGlass
        Accessible.name: qsTr("Leave")
        onClicked: root.session.controls.leaveParty()
    }
}
