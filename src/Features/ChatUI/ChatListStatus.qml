import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// Above the chat's messages: the notice of a cleared history, the history loading, or why it did not load with a
// retry.
Column {
    id: status

    required property var panel

    spacing: 8

    Label {
        objectName: "party.chat.clearedNotice"
        visible: status.panel.listState.clearedNotice !== ""
        width: parent.width
        topPadding: 8
        bottomPadding: 8
        horizontalAlignment: Text.AlignHCenter
        text: status.panel.listState.clearedNotice
        textFormat: Text.PlainText
        font: Theme.captionFont
        color: Qt.rgba(1, 1, 1, 0.6)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Item {
        objectName: "party.chat.loading"
        visible: status.panel.listState.showsLoading
        width: parent.width
        height: 48
        Accessible.role: Accessible.Indicator
        Accessible.name: qsTr("Loading chat…")
        Spinner { anchors.centerIn: parent; running: parent.visible; width: 16; height: 16; color: "white" }
    }
    Column {
        visible: status.panel.listState.loadError !== ""
        width: parent.width
        topPadding: 12
        bottomPadding: 12
        spacing: 8

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            Symbol { name: "wifi.exclamationmark"; size: 14; color: Qt.rgba(1, 1, 1, 0.6) }
            Label {
                objectName: "party.chat.loadError"
                text: status.panel.listState.loadError
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Qt.rgba(1, 1, 1, 0.6)
            }
        }
        SquishyButton {
            objectName: "party.chat.retryLoad"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Retry loading")
            font: Theme.captionFont
            foreground: "white"
            leftPadding: 10
            rightPadding: 10
            background: Rectangle { radius: 6; color: Qt.rgba(1, 1, 1, 0.12) }
            Accessible.description: qsTr("Attempts to load the chat history again")
            onClicked: status.panel.retryLoading()
        }
    }
}
