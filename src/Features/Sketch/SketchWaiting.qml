import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Sketch

// While the drawer picks a word: who draws, and the order everyone draws in.
ColumnLayout {
    id: waiting

    required property DrawingPanelModel panel
    // A smaller avatar and timer on a short sheet.
    property bool compact: false

    objectName: "party.sketch.waiting"
    spacing: 12

    SketchHeader { Layout.fillWidth: true; panel: waiting.panel; compact: waiting.compact }
    Item { Layout.fillHeight: true }
    PlayfulAvatar {
        name: waiting.panel.choosing.drawerName
        size: waiting.compact ? 40 : 64
        Layout.alignment: Qt.AlignHCenter
    }
    Label {
        objectName: "party.sketch.waiting.title"
        text: waiting.panel.choosing.pickingText
        textFormat: Text.PlainText
        font: Theme.bodySemiboldFont
        color: "white"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    GameSheetSecondary { text: qsTr("Get ready to guess. Fast counts."); wrapMode: Text.Wrap }
    GameSheetSecondary { text: waiting.panel.choosing.drawOrderText; wrapMode: Text.Wrap }
    Item { Layout.fillHeight: true }
}
