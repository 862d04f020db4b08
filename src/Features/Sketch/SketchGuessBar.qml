import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Sketch

// A guesser's guess bar: the field and its send button, which Return presses too.
RowLayout {
    id: bar

    required property DrawingPanelModel panel
    // Tighter padding on a short sheet.
    property bool compact: false

    spacing: 8

    Connections {
        target: bar.panel
        // A half-typed guess never carries into the next phase or turn.
        function onStageKeyChangedTo() { guessField.text = "" }
    }

    TextField {
        id: guessField
        objectName: "party.sketch.guessField"
        Layout.fillWidth: true
        placeholderText: qsTr("Type your guess…")
        font: Theme.bodySemiboldFont
        color: "white"
        placeholderTextColor: Qt.rgba(1, 1, 1, 0.6)
        leftPadding: 12; rightPadding: 12
        topPadding: bar.compact ? 8 : 10; bottomPadding: bar.compact ? 8 : 10
        inputMethodHints: Qt.ImhNoPredictiveText
        background: Rectangle { radius: height / 2; color: Qt.rgba(1, 1, 1, 0.08) }
        Accessible.name: qsTr("Your guess")
        onAccepted: guessSend.submit()
    }
    SquishyButton {
        id: guessSend
        objectName: "party.sketch.guessSend"
        implicitWidth: 40; implicitHeight: 40
        enabled: bar.panel.canSendGuess(guessField.text)
        symbol: "arrow.up"
        foreground: Theme.onAccent
        Accessible.name: qsTr("Send guess")
        background: Rectangle { radius: 20; color: Theme.accent }
        function submit() {
            const text = guessField.text
            guessField.text = ""
            guessField.forceActiveFocus()
            bar.panel.submitGuess(text)
        }
        onClicked: submit()
    }
}
