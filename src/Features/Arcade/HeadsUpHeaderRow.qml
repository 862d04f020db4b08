import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// The category, the turn and, while playing, the timer.
RowLayout {
    id: header

    required property HeadsUpPanelModel game
    required property ArcadePanelModel panel

    Layout.fillWidth: true
    spacing: 8

    Label {
        objectName: "party.arcade.headsup.category"
        // A long category gives way to the turn and the timer rather than pushing them off the sheet.
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        elide: Text.ElideRight
        visible: header.game.header.category !== ""
        text: header.game.header.category
        textFormat: Text.PlainText
        font: Theme.subheadlineSemiboldFont
        color: StageRules.textTint(Theme.coral)
        leftPadding: 8
        rightPadding: 8
        topPadding: 3
        bottomPadding: 3
        background: Rectangle { radius: height / 2; color: Qt.rgba(Theme.coral.r, Theme.coral.g, Theme.coral.b, 0.15) }
    }
    Label {
        text: header.game.header.turnText
        textFormat: Text.PlainText
        font: Theme.subheadlineFont
        color: Qt.rgba(1, 1, 1, 0.6)
    }
    Item { Layout.fillWidth: true; Layout.minimumWidth: 0 }
    ArcadeCountdown {
        visible: header.game.header.timerVisible
        tint: "white"
        panel: header.panel
    }
}
