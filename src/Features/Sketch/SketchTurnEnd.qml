import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Sketch

// The turn's end: the word revealed, the points each guesser and the drawer won, and who draws next.
ColumnLayout {
    id: turnEnd

    required property DrawingPanelModel panel
    // A smaller timer on a short sheet.
    property bool compact: false

    objectName: "party.sketch.turnEnd"
    spacing: 8

    SketchHeader { Layout.fillWidth: true; panel: turnEnd.panel; compact: turnEnd.compact }
    Item { Layout.fillHeight: true }
    GameSheetSecondary { visible: turnEnd.panel.results.hasSummary; text: qsTr("The word was") }
    SketchTitle {
        objectName: "party.sketch.revealWord"
        visible: turnEnd.panel.results.hasSummary
        text: turnEnd.panel.results.revealWord
        color: Theme.accent
    }
    Repeater {
        model: turnEnd.panel.awardRows
        delegate: RowLayout {
            id: award
            required property int index
            required property string name
            required property string avatarName
            required property string points
            required property bool drawer
            objectName: "party.sketch.award." + award.index
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12
            spacing: 12
            PlayfulAvatar { name: award.avatarName; size: 26 }
            Label {
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                elide: Text.ElideRight
                text: award.name
                textFormat: Text.PlainText
                font: Theme.bodySemiboldFont
                color: "white"
            }
            Symbol { visible: award.drawer; name: "pencil.and.scribble"; size: 12; color: Qt.rgba(1, 1, 1, 0.6) }
            Item { Layout.fillWidth: true }
            Label { textFormat: Text.PlainText; text: award.points; font: Theme.bodySemiboldFont; color: Theme.accent }
        }
    }
    GameSheetSecondary {
        visible: turnEnd.panel.results.hasSummary && turnEnd.panel.awardRows.count === 0
        text: qsTr("Nobody got it — brutal.")
    }
    Item { Layout.fillHeight: true }
    GameSheetSecondary { visible: turnEnd.panel.results.nextUpText !== ""; text: turnEnd.panel.results.nextUpText }
}
