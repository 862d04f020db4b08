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
                required property var modelData
                required property int index

                objectName: "party.arcade.podium.place" + modelData.place
                anchors.bottom: parent.bottom
                spacing: 6
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Place %1: %2, %3").arg(modelData.place).arg(modelData.name).arg(modelData.scoreText)

                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: modelData.crown
                    name: "crown.fill"
                    size: 22
                    color: "#ffd60a"
                }
                PlayfulAvatar {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: modelData.avatarName
                    size: 44
                }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 96
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: modelData.name
                    font: Theme.subheadlineSemiboldFont
                    color: "white"
                }
                Rectangle {
                    width: 96
                    height: modelData.blockHeight
                    radius: 10
                    color: Qt.rgba(1, 1, 1, modelData.place === 1 ? 0.22 : 0.12)

                    Label {
                        anchors.centerIn: parent
                        text: modelData.scoreText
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
            required property var modelData

            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("%1. %2 — %3").arg(modelData.place).arg(modelData.name).arg(modelData.score)
            font: Theme.subheadlineFont
            color: Qt.rgba(1, 1, 1, 0.8)
        }
    }

    BubbleButton {
        objectName: "party.arcade.playAgain"
        Layout.fillWidth: true
        visible: root.podium.playAgainVisible
        enabled: root.podium.playAgainEnabled
        text: qsTr("Play again")
        onClicked: root.podium.playAgain()
    }
}
