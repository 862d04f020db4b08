import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// One group of a settings form: an optional header above rows on a rounded, bordered card, a hairline
// between rows.
ColumnLayout {
    id: root

    property string header
    default property alias rows: card.data

    Layout.fillWidth: true
    spacing: 6

    Label {
        visible: root.header.length > 0
        Layout.leftMargin: 4
        text: root.header
        textFormat: Text.PlainText
        font.family: Theme.bodySemiboldFont.family
        font.pixelSize: Theme.captionFont.pixelSize + 1
        font.weight: Font.DemiBold
        color: Theme.secondaryLabel
        Accessible.role: Accessible.Heading
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 12
        radius: 10
        color: Theme.controlBackground
        border.width: 1
        border.color: Theme.separator

        ColumnLayout {
            id: card

            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.topMargin: 6
            anchors.bottomMargin: 6
            spacing: 0
        }
    }
}
