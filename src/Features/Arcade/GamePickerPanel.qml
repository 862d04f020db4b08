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

    // The card the arrows last moved to; the card Tab stops at is that one, else the chosen game, else the first.
    property string arrowedTo: ""
    readonly property string tabStop: {
        const kinds = root.picker.cards.map(card => card.kind)
        if (kinds.indexOf(root.arrowedTo) >= 0)
            return root.arrowedTo
        if (kinds.indexOf(root.picker.selected) >= 0)
            return root.picker.selected
        return kinds.length > 0 ? kinds[0] : ""
    }
    // Choosing rebuilds the cards; the chosen one keeps the focus the old one had, so Tab goes on to Start.
    function pick(kind, focusReason) {
        root.arrowedTo = kind
        root.picker.select(kind)
        if (focusReason < 0)
            return
        for (let i = 0; i < cards.count; ++i) {
            const card = cards.itemAt(i)
            if (card && card.modelData.kind === kind && !card.activeFocus)
                card.forceActiveFocus(focusReason)
        }
    }
    function moveBy(index, step) {
        const next = index + step
        if (next < 0 || next >= cards.count)
            return
        cards.itemAt(next).forceActiveFocus(Qt.TabFocusReason)
    }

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

                id: grid

                Repeater {
                    id: cards

                    model: root.picker.cards

                    // The cards are one stop for Tab, as a group of choices is: Tab comes to the chosen card (the
                    // last one the arrows moved to, else the first) and goes on to Start; the arrows move between
                    // the cards.
                    delegate: GameCard {
                        id: card

                        required property var modelData
                        required property int index

                        Layout.fillWidth: true
                        Layout.preferredHeight: width / 1.45
                        card: modelData
                        focusPolicy: card.modelData.kind === root.tabStop ? Qt.StrongFocus : Qt.ClickFocus
                        onActiveFocusChanged: if (card.activeFocus) root.arrowedTo = card.modelData.kind
                        onPicked: root.pick(card.modelData.kind, card.activeFocus ? card.focusReason : -1)
                        Keys.onLeftPressed: root.moveBy(card.index, -1)
                        Keys.onRightPressed: root.moveBy(card.index, 1)
                        Keys.onUpPressed: root.moveBy(card.index, -grid.columns)
                        Keys.onDownPressed: root.moveBy(card.index, grid.columns)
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
