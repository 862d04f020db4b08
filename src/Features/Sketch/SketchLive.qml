import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Sketch

// The live turn: its head, the board with the newest guesses over it, and under it what the viewer's part gives
// them: the drawer's tools, a guesser's guess bar, the note of a right guess, or the watcher's line.
ColumnLayout {
    id: live

    required property DrawingPanelModel panel
    required property DrawingGameStore store
    // A short sheet (the mini call window's): a smaller board minimum, the tools beside it, tighter rows.
    property bool compact: false

    objectName: "party.sketch.live"
    spacing: live.compact ? 6 : 8

    SketchLiveHeader { Layout.fillWidth: true; panel: live.panel; compact: live.compact }

    GridLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        columns: live.compact && live.panel.role === DrawingPanelModel.Drawer ? 2 : 1
        columnSpacing: 8
        rowSpacing: 8

        DrawingBoard {
            id: boardArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Big enough to draw on and to read; the rest of the sheet's height goes to it too.
            Layout.minimumHeight: live.compact ? 90 : 180
            Layout.preferredHeight: Layout.minimumHeight
            store: live.store
            drawer: live.panel.role === DrawingPanelModel.Drawer

            // In the lower left corner of the picture, which sits at 4:3 in the middle of the board.
            SketchGuessFeed {
                panel: live.panel
                widest: Math.min(boardArea.width, boardArea.height * 4 / 3) - 16
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.leftMargin: (boardArea.width - Math.min(boardArea.width, boardArea.height * 4 / 3)) / 2 + 8
                anchors.bottomMargin: (boardArea.height - Math.min(boardArea.height, boardArea.width * 3 / 4)) / 2 + 8
            }
        }

        SketchTools {
            visible: live.panel.role === DrawingPanelModel.Drawer
            panel: live.panel
            pen: live.store.pen
            compact: live.compact
        }
    }

    SketchGuessBar {
        visible: live.panel.role === DrawingPanelModel.Guesser
        Layout.fillWidth: true
        panel: live.panel
        compact: live.compact
    }

    RowLayout {
        objectName: "party.sketch.guessed"
        visible: live.panel.role === DrawingPanelModel.Guessed
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 8; Layout.bottomMargin: 8
        spacing: 8
        Symbol { name: "checkmark.seal.fill"; size: 17; color: Theme.accent }
        Label { textFormat: Text.PlainText; text: live.panel.live.gotItText; font: Theme.bodySemiboldFont; color: Theme.accent }
    }

    GameSheetSecondary {
        visible: live.panel.role === DrawingPanelModel.Watcher
        text: qsTr("Watching this game")
        Layout.topMargin: 8; Layout.bottomMargin: 8
    }
}
