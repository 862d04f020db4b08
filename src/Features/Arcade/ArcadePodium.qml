import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// The final standings: "Final scores", second, first and third on their steps in gold, silver and bronze with
// their place numbers (the crown only for a single winner), the rest below, and Play again for players.
ColumnLayout {
    id: root

    required property ArcadePanelModel panel
    readonly property ArcadePodiumModel podium: root.panel.podium
    // A short sheet (the mini call window): smaller faces and steps, so the places and Play again fit.
    property bool compact: false

    objectName: "party.arcade.podium"
    spacing: root.compact ? 6 : 16

    Binding {
        target: root.podium
        property: "reduceMotion"
        value: Theme.reduceMotion
    }
    Component.onCompleted: root.podium.appear()
    Component.onDestruction: root.podium.disappear()

    Label {
        objectName: "party.arcade.podium.title"
        Layout.alignment: Qt.AlignHCenter
        text: qsTr("Final scores")
        font: Theme.subheadlineFont
        color: Qt.rgba(1, 1, 1, 0.6)
    }

    Item { Layout.fillHeight: true }

    // Second, first and third on their steps, sharing the width.
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        spacing: 12

        Repeater {
            model: root.podium.columns

            delegate: ColumnLayout {
                id: step

                required property int place
                required property int placeNumber
                required property string name
                required property string avatarName
                required property int avatarSize
                required property string scoreText
                required property int blockHeight
                required property color blockColour
                required property bool crown

                objectName: "party.arcade.podium.place" + step.place
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignBottom
                spacing: root.compact ? 2 : 8
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Place %1: %2, %3").arg(step.placeNumber).arg(step.name).arg(step.scoreText)

                Symbol {
                    objectName: "party.arcade.podium.crown" + step.place
                    Layout.alignment: Qt.AlignHCenter
                    visible: step.crown
                    name: "crown.fill"
                    size: root.compact ? 14 : 22
                    color: "#ffd60a"
                }
                PlayfulAvatar {
                    Layout.alignment: Qt.AlignHCenter
                    name: step.avatarName
                    size: root.compact ? Math.round(step.avatarSize * 0.55) : step.avatarSize
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    text: step.name
                    textFormat: Text.PlainText
                    font: Theme.subheadlineSemiboldFont
                    color: "white"
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: step.scoreText
                    textFormat: Text.PlainText
                    font: Theme.subheadlineFont
                    color: Qt.rgba(1, 1, 1, 0.6)
                }
                Rectangle {
                    objectName: "party.arcade.podium.block" + step.place
                    Layout.fillWidth: true
                    Layout.preferredHeight: root.compact ? Math.round(step.blockHeight * 0.5) : step.blockHeight
                    radius: 8
                    color: step.blockColour

                    Label {
                        anchors.centerIn: parent
                        text: step.placeNumber
                        textFormat: Text.PlainText
                        font: root.compact ? Theme.subheadlineSemiboldFont : StageRules.gameTitleFont
                        color: Qt.rgba(0, 0, 0, 0.85)
                    }
                }
            }
        }
    }

    // From the fourth on.
    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        visible: root.podium.otherPlaces.count > 0
        spacing: 4

        Repeater {
            model: root.podium.otherPlaces

            delegate: RowLayout {
                id: other

                required property int index
                required property int place
                required property string name
                required property int score

                objectName: "party.arcade.podium.other." + other.index
                Layout.fillWidth: true
                spacing: 8
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Place %1: %2, %3").arg(other.place).arg(other.name).arg(other.score)

                Label {
                    text: other.place
                    textFormat: Text.PlainText
                    font: Theme.subheadlineFont
                    color: Qt.rgba(1, 1, 1, 0.6)
                }
                Label {
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    text: other.name
                    textFormat: Text.PlainText
                    font: Theme.subheadlineFont
                    color: "white"
                }
                Label {
                    text: other.score
                    textFormat: Text.PlainText
                    font: Theme.subheadlineFont
                    color: Qt.rgba(1, 1, 1, 0.6)
                }
            }
        }
    }

    Item { Layout.fillHeight: true }

    BubbleButton {
        objectName: "party.arcade.playAgain"
        Layout.fillWidth: true
        visible: root.podium.actions.playAgainVisible
        enabled: root.podium.actions.playAgainEnabled
        text: qsTr("Play again")
        onClicked: root.podium.playAgain()
    }
}
