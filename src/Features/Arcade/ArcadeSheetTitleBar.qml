import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// The sheet's top row: the kind's symbol and title on a capsule of its colour, End for players, and the button that
// hides the sheet while the game goes on.
RowLayout {
    id: bar

    required property ArcadePanelModel panel
    required property color tint

    signal hideClicked()

    spacing: 8

    Label {
        objectName: "party.arcade.title"
        leftPadding: 12 + titleSymbol.width + 6
        rightPadding: 12
        topPadding: 6
        bottomPadding: 6
        text: bar.panel.keptHeader.title
        textFormat: Text.PlainText
        font: Theme.subheadlineSemiboldFont
        color: StageRules.textTint(bar.tint)
        background: Rectangle { radius: height / 2; color: Qt.rgba(bar.tint.r, bar.tint.g, bar.tint.b, 0.16) }

        Symbol {
            id: titleSymbol

            objectName: "party.arcade.titleSymbol"
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            name: bar.panel.keptHeader.symbol
            size: 13
            color: bar.tint
            Accessible.ignored: true
        }
    }
    Item { Layout.fillWidth: true }
    SquishyButton {
        objectName: "party.arcade.close"
        visible: bar.panel.header.showsEnd
        enabled: bar.panel.header.endEnabled
        text: qsTr("End")
        font: Theme.subheadlineSemiboldFont
        foreground: Qt.rgba(1, 1, 1, 0.9)
        leftPadding: 12
        rightPadding: 12
        topPadding: 6
        bottomPadding: 6
        Accessible.name: qsTr("End the game for everyone")
        onClicked: bar.panel.end()
        background: Rectangle {
            radius: height / 2
            color: Qt.rgba(1, 1, 1, 0.08)
            FocusRing { cornerRadius: height / 2; visible: parent.parent.visualFocus }
        }
    }
    SquishyButton {
        objectName: "party.arcade.minimize"
        implicitWidth: 30
        implicitHeight: 30
        symbol: "chevron.down"
        symbolSize: 13
        foreground: Qt.rgba(1, 1, 1, 0.9)
        Accessible.name: qsTr("Hide the game")
        onClicked: bar.hideClicked()
        background: Rectangle {
            radius: 15
            color: Qt.rgba(1, 1, 1, 0.08)
            FocusRing { cornerRadius: 15; visible: parent.parent.visualFocus }
        }
    }
}
