import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Onboarding

// "Enter the code": six digit boxes over a practically invisible field that takes the typing and pasting.
Item {
    id: root

    required property SignInFlow flow
    readonly property bool codeFocused: root.flow.focusedField === Onboarding.Code
    readonly property int activeBox: root.codeFocused ? Math.min(root.flow.codeEntry.code.length, 5) : -1

    objectName: "onboarding.auth.code"

    Connections {
        target: root.flow
        function onFocusedFieldChanged() {
            if (root.codeFocused)
                codeField.forceActiveFocus()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.bottomMargin: root.codeFocused ? 32 : 8
        spacing: 24

        Item { Layout.fillHeight: true }

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Enter the code")
            font: Theme.largeTitleFont
            color: Theme.label
        }

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: boxes.implicitWidth
            implicitHeight: boxes.implicitHeight

            // As large as the boxes, so that a screen reader shows the field where the code is, but draws nothing
            // of its own: the boxes show the digits.
            TextField {
                id: codeField
                objectName: "onboarding.auth.code.field"
                anchors.fill: boxes
                background: null
                padding: 0
                color: "transparent"
                selectionColor: "transparent"
                selectedTextColor: "transparent"
                cursorDelegate: Item {}
                text: root.flow.codeEntry.code
                inputMethodHints: Qt.ImhDigitsOnly
                Accessible.name: qsTr("Code")
                Accessible.description: qsTr("The six digits of the code we sent")
                onTextEdited: {
                    root.flow.codeEntry.editCode(text)
                    if (text !== root.flow.codeEntry.code)
                        text = root.flow.codeEntry.code
                }
                onActiveFocusChanged: if (activeFocus) root.flow.setFocusedField(Onboarding.Code)
                Component.onCompleted: if (root.codeFocused) forceActiveFocus()
            }

            Row {
                id: boxes
                objectName: "onboarding.auth.code.boxes"
                // The field under them reads the code.
                Accessible.ignored: true
                anchors.centerIn: parent
                spacing: 8

                Repeater {
                    model: 6
                    delegate: Rectangle {
                        id: box
                        required property int index
                        readonly property bool active: box.index === root.activeBox
                        objectName: "onboarding.auth.code.box" + index
                        width: 46
                        height: 56
                        radius: 18
                        color: Theme.dark ? Qt.rgba(1, 1, 1, box.active ? 0.14 : 0.08)
                                          : Qt.rgba(0, 0, 0, box.active ? 0.1 : 0.055)
                        Behavior on color {
                            enabled: Theme.animationsEnabled
                            ColorAnimation { duration: Theme.snappySpring.duration; easing: Theme.snappySpring.easing }
                        }
                        Label {
                            anchors.centerIn: parent
                            Accessible.ignored: true
                            text: root.flow.codeEntry.code.charAt(box.index)
                            textFormat: Text.PlainText
                            font: Theme.title3MonospacedDigitFont
                            color: Theme.label
                        }
                    }
                }
            }
            // The whole row, gaps included, focuses the code field.
            MouseArea {
                anchors.fill: boxes
                onClicked: {
                    codeField.forceActiveFocus()
                    root.flow.setFocusedField(Onboarding.Code)
                }
            }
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

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 24
            enabled: !root.flow.busy

            SquishyButton {
                objectName: "onboarding.auth.code.back"
                text: qsTr("Different number?")
                enabled: root.flow.canGoBack
                onClicked: root.flow.differentNumber()
            }
            SquishyButton {
                objectName: "onboarding.auth.code.resend"
                text: root.flow.codeEntry.resendTitle
                enabled: root.flow.codeEntry.canResend
                onClicked: root.flow.codeEntry.resendCode()
            }
        }

        BubbleButton {
            objectName: "onboarding.auth.code.continue"
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            enabled: root.flow.codeEntry.canVerify
            text: root.flow.busy ? "" : qsTr("Sign in")
            Accessible.name: qsTr("Sign in")
            onClicked: root.flow.codeEntry.verifyIfComplete()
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
