import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// The placeholder for content that is not there: a large symbol, a title and a description, all shown as
// given, with optional actions below.
Item {
    id: root

    property string symbol
    property string title
    property string message
    default property alias actions: actionRow.data

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight + 24

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(root.width - 24, 420)
        spacing: 8

        Symbol {
            Layout.alignment: Qt.AlignHCenter
            name: root.symbol
            size: 40
            color: Theme.secondaryLabel
        }
        Label {
            objectName: "placeholder.title"
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            font: Theme.title2Font
            color: Theme.label
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
        Label {
            objectName: "placeholder.message"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.message
            textFormat: Text.PlainText
            font: Theme.calloutFont
            color: Theme.secondaryLabel
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
        Row {
            id: actionRow
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            spacing: 8
        }
    }
}
