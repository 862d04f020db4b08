import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Onboarding

// "What's your number?": the number row, the note on United States numbers, the error line, "Send code".
Item {
    id: root

    required property SignInFlow flow

    objectName: "onboarding.auth.phone"

    ColumnLayout {
        anchors.fill: parent
        anchors.bottomMargin: root.flow.focusedField === Onboarding.SignInPhone ? 32 : 8
        spacing: 24

        Item { Layout.fillHeight: true }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("What's your number?")
            font: Theme.largeTitleFont
            color: Theme.label
        }

        PillInput {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 340

            RowLayout {
                anchors.fill: parent
                spacing: 8
                Label {
                    // A label: the sign-in country's dialling code, which is not sent.
                    text: root.flow.dialCodeText
                    textFormat: Text.PlainText
                    font: Theme.title3MonospacedDigitFont
                    color: Theme.secondaryLabel
                }
                TextField {
                    id: numberField
                    objectName: "onboarding.auth.phone.field"
                    Layout.fillWidth: true
                    background: null
                    padding: 0
                    font: Theme.title3MonospacedDigitFont
                    color: Theme.label
                    placeholderText: qsTr("Phone number")
                    placeholderTextColor: Theme.secondaryLabel
                    inputMethodHints: Qt.ImhDialableCharactersOnly
                    text: root.flow.number
                    Accessible.name: qsTr("Phone number")
                    onTextEdited: {
                        root.flow.editNumber(text)
                        // The filter may refuse what was typed: show what the flow holds.
                        if (text !== root.flow.number)
                            text = root.flow.number
                    }
                    onAccepted: root.flow.sendCode()
                    onActiveFocusChanged: if (activeFocus) root.flow.setFocusedField(Onboarding.SignInPhone)
                    Component.onCompleted: if (root.flow.focusedField === Onboarding.SignInPhone) forceActiveFocus()
                }
            }
        }

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("United States numbers only for now.")
            font: Theme.subheadlineFont
            color: Theme.secondaryLabel
        }

        Label {
            objectName: "onboarding.error"
            Layout.fillWidth: true
            visible: root.flow.hasError
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.flow.errorText
            textFormat: Text.PlainText
            font: Theme.subheadlineFont
            color: Theme.errorText
        }

        Item { Layout.fillHeight: true }

        BubbleButton {
            objectName: "onboarding.auth.phone.continue"
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            enabled: root.flow.canSend
            text: root.flow.busy ? "" : qsTr("Send code")
            Accessible.name: qsTr("Send code")
            onClicked: root.flow.sendCode()
            Spinner {
                anchors.centerIn: parent
                width: 20
                height: 20
                visible: root.flow.busy
                running: visible
                color: Theme.onAccent
            }
        }
    }
}
