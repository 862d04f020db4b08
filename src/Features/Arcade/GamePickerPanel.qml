import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// The game picker on the game stage: six cards in two columns (art from the back end, or a gradient with the
// game's symbol until it loads), "Needs 3+ people" on games the call is too small for, and Start.
GameStage {
    id: root

    required property GamePickerModel picker

    objectName: "party.game.picker"
    heightRatio: 0.6
    Accessible.name: qsTr("Games")

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        Label {
            Layout.fillWidth: true
            text: qsTr("Games")
            font: Theme.bodySemiboldFont
            color: "white"
        }

        ScrollView {
            id: scroller

            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOff
            contentWidth: availableWidth

            GridLayout {
                // A short grid sits in the middle of the sheet rather than under its title.
                y: Math.max(0, (scroller.availableHeight - height) / 2)
                width: scroller.availableWidth
                columns: root.picker.gridColumns(scroller.availableWidth, scroller.availableHeight)
                columnSpacing: 12
                rowSpacing: 12

                Repeater {
                    model: root.picker.cards

                    delegate: GameCard {
                        required property var modelData

                        Layout.fillWidth: true
                        Layout.preferredHeight: width / 1.45
                        card: modelData
                        onPicked: root.picker.select(modelData.kind)
                    }
                }
            }
        }

        BubbleButton {
            objectName: "party.game.picker.start"
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            text: root.picker.startTitle
            enabled: root.picker.startEnabled
            onClicked: root.picker.start()
        }
    }
}
