import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Onboarding

// "What's your number?" for a signed-in account without one.
Item {
    id: root

    required property PhoneStep step
    required property RootRouter router

    objectName: "onboarding.phone"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(480, root.width) - 48
        height: Math.min(440, root.height) - 48
        spacing: 24

        Item { Layout.fillHeight: true }

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 104
            height: 104
            radius: 52
            color: Theme.accent
            Symbol {
                anchors.centerIn: parent
                name: "phone.badge.checkmark"
                size: 40
                color: Theme.onAccent
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("What's your number?")
                font: Theme.largeTitleFont
                color: Theme.label
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("Friends find you by your number.")
                font: Theme.largeTitleFont
                color: Theme.secondaryLabel
            }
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
                    text: root.step.dialCodeText
                    textFormat: Text.PlainText
                    font: Theme.title3MonospacedDigitFont
                    color: Theme.secondaryLabel
                }
                TextField {
                    id: numberField
                    objectName: "onboarding.phone.field"
                    Layout.fillWidth: true
                    background: null
                    padding: 0
                    font: Theme.title3MonospacedDigitFont
                    color: Theme.label
                    placeholderText: qsTr("Phone number")
                    placeholderTextColor: Theme.secondaryLabel
                    inputMethodHints: Qt.ImhDialableCharactersOnly
                    text: root.step.number
                    Accessible.name: qsTr("Phone number")
                    onTextEdited: {
                        root.step.editNumber(text)
                        if (text !== root.step.number)
                            text = root.step.number
                    }
                    onAccepted: root.step.submit()
                    onActiveFocusChanged: if (activeFocus) root.router.setFocusedField(Onboarding.ProfilePhone)
                    Component.onCompleted: if (root.router.focusedField === Onboarding.ProfilePhone) forceActiveFocus()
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
            visible: root.step.hasError
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.step.errorText
            textFormat: Text.PlainText
            font: Theme.subheadlineFont
            color: Theme.errorText
        }

        Item { Layout.fillHeight: true }

        BubbleButton {
            objectName: "onboarding.phone.continue"
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.bottomMargin: root.router.focusedField === Onboarding.ProfilePhone ? 32 : 8
            enabled: root.step.canContinue
            text: root.step.busy ? "" : qsTr("Continue")
            Accessible.name: qsTr("Continue")
            onClicked: root.step.submit()
            Spinner {
                anchors.centerIn: parent
                width: 20
                height: 20
                visible: root.step.busy
                running: visible
                color: "white"
            }
        }
    }
}
