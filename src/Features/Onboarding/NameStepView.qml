import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Onboarding

// "What's your name?": the name friends see.
Item {
    id: root

    required property NameStep step
    required property RootRouter router

    objectName: "onboarding.name"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(480, root.width) - 48
        height: Math.min(440, root.height) - 48
        spacing: 24

        Item { Layout.fillHeight: true }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("What's your name?")
            font: Theme.largeTitleFont
            color: Theme.label
        }

        PillInput {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 300

            TextField {
                id: nameField
                objectName: "onboarding.name.field"
                anchors.fill: parent
                background: null
                padding: 0
                horizontalAlignment: Text.AlignHCenter
                font: Theme.title3MonospacedDigitFont
                color: Theme.label
                text: root.step.name
                Accessible.name: qsTr("Name")

                // The toolkit hides a centred field's placeholder while it has the focus, which is exactly when
                // a newcomer is about to type: this one stays until the first character.
                Label {
                    objectName: "onboarding.name.placeholder"
                    anchors.fill: parent
                    visible: nameField.length === 0 && nameField.preeditText.length === 0
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Name")
                    font: nameField.font
                    color: Theme.secondaryLabel
                    Accessible.ignored: true
                }
                onTextEdited: root.step.editName(text)
                onAccepted: root.step.submit()
                onActiveFocusChanged: if (activeFocus) root.router.setFocusedField(Onboarding.Name)
                Component.onCompleted: if (root.router.focusedField === Onboarding.Name) forceActiveFocus()
            }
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
            objectName: "onboarding.name.continue"
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.bottomMargin: root.router.focusedField === Onboarding.Name ? 32 : 8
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
                color: Theme.onAccent
            }
        }
    }
}
