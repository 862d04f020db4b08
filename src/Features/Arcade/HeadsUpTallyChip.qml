import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// A tally of the turn so far: the tinted symbol and the count.
Rectangle {
    id: chip

    property int count
    property string symbol
    property color tint

    implicitWidth: chipRow.implicitWidth + 24
    implicitHeight: chipRow.implicitHeight + 12
    radius: height / 2
    color: Qt.rgba(1, 1, 1, 0.07)
    Accessible.role: Accessible.StaticText

    Row {
        id: chipRow

        anchors.centerIn: parent
        spacing: 6

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: chip.symbol
            size: 17
            color: chip.tint
            Accessible.ignored: true
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.count
            textFormat: Text.PlainText
            font: Theme.bodySemiboldFont
            color: "white"
        }
    }
}
