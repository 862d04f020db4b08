import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// A titled section of the overview: a symbol and a title above its content.
Column {
    id: root

    property string title
    property string symbol
    default property alias content: body.data

    spacing: 14

    Row {
        spacing: 8

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: root.symbol
            size: 20
            color: Theme.label
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            textFormat: Text.PlainText
            font.family: Theme.title2Font.family
            font.pixelSize: Theme.calloutFont.pixelSize + 5
            font.weight: Font.DemiBold
            color: Theme.label
        }
    }
    Item {
        id: body
        width: root.width
        implicitHeight: childrenRect.height
        height: implicitHeight
    }
}
