import QtQuick
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// The psychic's one clue for where the target is, and its send button.
RowLayout {
    id: entry

    required property WavelengthPanelModel game

    spacing: 8

    ArcadeTextField {
        id: clueField

        objectName: "party.arcade.wavelength.clueField"
        Layout.fillWidth: true
        placeholderText: qsTr("One perfect clue\u2026")
        text: entry.game.clueDraft
        font: Theme.bodySemiboldFont
        leftPadding: 12
        rightPadding: 12
        onTextEdited: entry.game.clueDraft = text
        onAccepted: entry.game.sendClue()
        Accessible.name: qsTr("Your clue")
        background: Rectangle {
            radius: height / 2
            color: Qt.rgba(1, 1, 1, 0.07)
            border.width: 1
            border.color: clueField.activeFocus ? Qt.rgba(Theme.purple.r, Theme.purple.g, Theme.purple.b, 0.7)
                                                : Qt.rgba(1, 1, 1, 0.1)
        }
    }
    SquishyButton {
        id: sendClue

        objectName: "party.arcade.wavelength.sendClue"
        implicitWidth: 40
        implicitHeight: 40
        padding: 0
        squishScale: 0.94
        enabled: entry.game.sendClueEnabled
        Accessible.name: qsTr("Send clue")
        onClicked: entry.game.sendClue()
        contentItem: Item {}
        background: Rectangle {
            radius: 20
            color: Theme.accent

            Symbol {
                anchors.centerIn: parent
                name: "arrow.up"
                size: 17
                color: Theme.onAccent
                Accessible.ignored: true
            }
            FocusRing {
                cornerRadius: 20
                visible: sendClue.visualFocus
            }
        }
    }

    Connections {
        target: entry.game
        function onClueFieldUnfocused() { clueField.focus = false }
    }
}
