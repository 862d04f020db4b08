import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// The chat's composer: Attach photos (which opens the recents strip), the Message field and Send.
Item {
    id: bar

    required property var panel
    //! The Message field, where the focus goes when the chat opens.
    readonly property Item messageField: input

    implicitHeight: composer.implicitHeight + 12

    Rectangle {
        id: composer
        x: 12
        y: 8
        width: parent.width - 24
        implicitHeight: Math.max(44, input.implicitHeight) + 8
        radius: Math.min(height / 2, 26)
        color: Qt.rgba(1, 1, 1, 0.1)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            anchors.topMargin: 4
            anchors.bottomMargin: 4
            spacing: 8

            SquishyButton {
                objectName: "party.chat.attach"
                visible: bar.panel.allowAttach
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                Layout.alignment: Qt.AlignBottom
                padding: 0
                symbol: bar.panel.showRecents ? "minus.circle.fill" : "plus.circle.fill"
                symbolSize: 30
                foreground: Qt.rgba(1, 1, 1, bar.panel.showRecents ? 1 : 0.85)
                Accessible.name: bar.panel.showRecents ? qsTr("Hide photos") : qsTr("Attach photos")
                onClicked: bar.panel.toggleRecents()
            }

            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(input.implicitHeight, 120)
                Layout.alignment: Qt.AlignVCenter

                TextArea {
                    id: input
                    objectName: "party.chat.input"
                    placeholderText: qsTr("Message")
                    placeholderTextColor: Theme.callPlaceholderText
                    color: "white"
                    font: Theme.bodyFont
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    background: null
                    focus: true
                    Accessible.name: qsTr("Message")
                    text: bar.panel.composer.draft
                    onTextChanged: if (text !== bar.panel.composer.draft) bar.panel.composer.draft = text
                    // Enter sends; Shift+Enter starts a new line. Tab and Shift+Tab move on to Send and
                    // Attach photos, as in any other field, instead of typing a tab.
                    Keys.onPressed: (event) => {
                        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                && !(event.modifiers & Qt.ShiftModifier)) {
                            bar.panel.composer.submit()
                            event.accepted = true
                        } else if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                            const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
                            const next = input.nextItemInFocusChain(forward)
                            if (next)
                                next.forceActiveFocus(Qt.TabFocusReason)
                            event.accepted = true
                        }
                    }
                }
            }

            SquishyButton {
                objectName: "party.chat.send"
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                Layout.alignment: Qt.AlignBottom
                padding: 0
                enabled: bar.panel.composer.canSend
                symbol: "arrow.up.circle.fill"
                symbolSize: 30
                foreground: Qt.rgba(1, 1, 1, bar.panel.composer.canSend ? 1 : 0.25)
                Accessible.name: qsTr("Send")
                onClicked: bar.panel.composer.submit()
            }
        }
    }
}
