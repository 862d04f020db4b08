import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// The final standings: second, first and third on their steps, the rest below, and Play again for players.
ColumnLayout {
    id: root

    required property ArcadePanelModel panel
    readonly property ArcadePodiumModel podium: root.panel.podium

    objectName: "party.arcade.podium"
    spacing: 10

    Binding {
        target: root.podium
        property: "reduceMotion"
        value: Theme.reduceMotion
    }
    Component.onCompleted: root.podium.appear()
    Component.onDestruction: root.podium.disappear()

    Row {
        Layout.alignment: Qt.AlignHCenter | Qt.AlignBottom
        Layout.fillHeight: true
        spacing: 12

        Repeater {
            model: root.podium.columns

            delegate: Column {
                id: step

                required property int index
                required property int place
                required property string name
                required property string avatarName
                required property string scoreText
                required property int blockHeight
                required property bool crown

                objectName: "party.arcade.podium.place" + step.place
                anchors.bottom: parent.bottom
                spacing: 6
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Place %1: %2, %3").arg(step.place).arg(step.name).arg(step.scoreText)

                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: step.crown
                    name: "crown.fill"
                    size: 22
                    color: "#ffd60a"
                }
                PlayfulAvatar {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: step.avatarName
                    size: 44
                }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 96
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: step.name
                    font: Theme.subheadlineSemiboldFont
                    color: "white"
                }
                Rectangle {
                    width: 96
                    height: step.blockHeight
                    radius: 10
                    color: Qt.rgba(1, 1, 1, step.place === 1 ? 0.22 : 0.12)

                    Label {
                        anchors.centerIn: parent
                        text: step.scoreText
                        font: Theme.title2Font
                        color: "white"
                    }
                }
            }
        }
    }

    Repeater {
        model: root.podium.otherPlaces

        delegate: Label {
            id: other

            required property int place
            required property string name
            required property int score

            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("%1. %2 — %3").arg(other.place).arg(other.name).arg(other.score)
            font: Theme.subheadlineFont
            color: Qt.rgba(1, 1, 1, 0.8)
        }
    }

    BubbleButton {
        objectName: "party.arcade.playAgain"
        Layout.fillWidth: true
        visible: root.podium.actions.playAgainVisible
        enabled: root.podium.actions.playAgainEnabled
        text: qsTr("Play again")
        onClicked: root.podium.playAgain()
    }
}
