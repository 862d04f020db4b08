import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Music

// The call's audio balance: what should stand out in the headphones, chosen from the sheet's list.
Item {
    id: root

    required property MusicSheetModel sheet

    height: Math.max(balanceText.implicitHeight, balanceButton.implicitHeight)

    Column {
        id: balanceText
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - balanceButton.width - 12
        spacing: 2

        Label { text: qsTr("Audio balance"); font: Theme.bodyFont; color: Theme.label }
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr("Choose what should stand out in your headphones.")
            font: Theme.captionFont
            color: Theme.secondaryLabel
        }
    }
    MusicButton {
        id: balanceButton
        objectName: "party.music.audioBalance"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        bordered: true
        symbol: "speaker.wave.2.fill"
        text: root.sheet?.balanceAndErrors.balanceTitle ?? ""
        Accessible.name: qsTr("Audio balance: %1").arg(root.sheet?.balanceAndErrors.balanceTitle ?? "")
        onClicked: balanceMenu.open()

        Menu {
            id: balanceMenu
            y: balanceButton.height

            Repeater {
                model: root.sheet?.balance.choices ?? null

                MenuItem {
                    id: balanceItem

                    required property string key
                    required property string label
                    required property bool chosen

                    objectName: "party.music.audioBalance." + balanceItem.key
                    text: balanceItem.label
                    checkable: true
                    // The model's row says which is chosen; a click would toggle the item on its own.
                    checked: balanceItem.chosen
                    onTriggered: {
                        root.sheet.balance.choose(balanceItem.key)
                        checked = Qt.binding(() => balanceItem.chosen)
                    }
                }
            }
        }
    }
}
