import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Sketch

// The drawer's word choice: three words, of which the room will see only the blanks.
ColumnLayout {
    id: choose

    required property DrawingPanelModel panel
    required property DrawingGameStore store
    property bool compact: false

    objectName: "party.sketch.choose"
    spacing: 12

    SketchHeader { Layout.fillWidth: true; panel: choose.panel; compact: choose.compact }
    Item { Layout.fillHeight: true }
    SketchTitle { text: qsTr("Your turn to draw!") }
    GameSheetSecondary { text: qsTr("Pick a word — the room only sees blanks.") }
    Repeater {
        model: choose.panel.wordChoices
        delegate: SquishyButton {
            required property string word
            required property int index
            objectName: "party.sketch.choice." + index
            Layout.fillWidth: true
            enabled: !choose.store.busy
            text: word
            font: Theme.bodySemiboldFont
            foreground: "white"
            topPadding: 12; bottomPadding: 12
            contentItem: Label {
                text: parent.text
                textFormat: Text.PlainText
                font: Theme.bodySemiboldFont
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }
            background: Rectangle {
                radius: 18
                color: Qt.rgba(1, 1, 1, 0.08)
                border.color: Qt.rgba(1, 1, 1, 0.15)
            }
            onClicked: choose.panel.choose(index)
        }
    }
    Item { Layout.fillHeight: true }
}
