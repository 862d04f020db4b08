import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// A mark: the symbol and the title on a capsule of its tint, never disabled.
SquishyButton {
    id: mark

    property color tint
    //! The short sheet's lower capsule.
    property bool compact: false
    readonly property bool accented: Qt.colorEqual(mark.tint, Theme.accent)

    Layout.fillWidth: true
    Layout.preferredWidth: 1
    Layout.minimumHeight: mark.compact ? 40 : 62
    squishScale: 0.94
    font: Theme.bodySemiboldFont
    // A deep shade of the fill, as the accent's own ink is: white would not read on these fills.
    foreground: mark.accented ? Theme.onAccent : Qt.darker(mark.tint, 5)
    symbolSize: 17

    contentItem: Item {
        implicitWidth: markRow.implicitWidth
        implicitHeight: markRow.implicitHeight

        Row {
            id: markRow

            anchors.centerIn: parent
            spacing: 8

            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: mark.symbol
                size: mark.symbolSize
                color: mark.foreground
                Accessible.ignored: true
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: mark.text
                textFormat: Text.PlainText
                font: mark.font
                color: mark.foreground
            }
        }
    }
    background: Rectangle {
        radius: height / 2
        color: mark.tint

        FocusRing {
            cornerRadius: height / 2
            visible: mark.visualFocus
        }
    }
}
