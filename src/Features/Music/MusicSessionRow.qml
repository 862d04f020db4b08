import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Music

// The listening session's row: who leads or follows, and the one button the sheet's model chooses (Stop, Leave
// or Join).
Item {
    id: root

    required property MusicSheetModel sheet

    visible: root.sheet?.session.showsRow ?? false
    width: parent.width
    height: Math.max(sessionTitle.implicitHeight, sessionButtons.implicitHeight)

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Symbol { anchors.verticalCenter: parent.verticalCenter; name: "person.2.wave.2.fill"; size: 15; color: Theme.label }
        Label {
            id: sessionTitle
            objectName: "party.music.sessionTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: root.sheet?.session.rowTitle ?? ""
            textFormat: Text.PlainText
            font: Theme.subheadlineSemiboldFont
            color: Theme.label
        }
    }
    // Stop for the leader, Leave for a follower, Join for a member who only watches.
    Row {
        id: sessionButtons

        readonly property int kind: root.sheet?.session.button ?? MusicSheetKinds.None

        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter

        // A control of their own, as easy to find as Join: leaving or ending the session is what a
        // listener comes back to the sheet for.
        MusicButton {
            objectName: "party.music.stop"
            visible: sessionButtons.kind === MusicSheetKinds.Stop
            enabled: root.sheet?.session.buttonEnabled ?? false
            bordered: true
            destructive: true
            symbol: "xmark.circle.fill"
            font: Theme.subheadlineSemiboldFont
            text: root.sheet?.session.buttonTitle ?? ""
            onClicked: root.sheet.sessionAction()
        }
        MusicButton {
            objectName: "party.music.leave"
            visible: sessionButtons.kind === MusicSheetKinds.Leave
            enabled: root.sheet?.session.buttonEnabled ?? false
            bordered: true
            symbol: "rectangle.portrait.and.arrow.right"
            font: Theme.subheadlineSemiboldFont
            text: root.sheet?.session.buttonTitle ?? ""
            onClicked: root.sheet.sessionAction()
        }
        MusicButton {
            objectName: "party.music.join"
            visible: sessionButtons.kind === MusicSheetKinds.Join
            enabled: root.sheet?.session.buttonEnabled ?? false
            prominent: true
            text: root.sheet?.session.buttonTitle ?? ""
            onClicked: root.sheet.sessionAction()
        }
    }
}
