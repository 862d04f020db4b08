import QtQuick
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Sketch

// The drawer's tools: the colours on a line of their own, under them the brushes and, at the far end, undo and
// clear; on a short sheet they stand beside the board five to a line, so the board keeps its height.
GridLayout {
    id: tools

    required property DrawingPanelModel panel
    required property DrawingPen pen
    // A short sheet: the tools go beside the board, smaller.
    property bool compact: false
    readonly property bool beside: tools.compact
    readonly property int swatch: tools.beside ? 26 : 34

    Layout.alignment: tools.beside ? Qt.AlignTop : Qt.AlignHCenter
    columns: tools.beside ? 5 : 10
    columnSpacing: tools.beside ? 4 : 6
    rowSpacing: tools.beside ? 4 : 8

    // Undo and clear, at the far end of the drawer's tools.
    component CanvasTool: SquishyButton {
        property int swatch: 34
        property bool compact: false
        Layout.alignment: Qt.AlignCenter
        implicitWidth: compact ? swatch : 40
        implicitHeight: swatch
        padding: 0
        symbolSize: compact ? 13 : 15
        foreground: "white"
        background: Rectangle { radius: height / 2; color: Qt.rgba(1, 1, 1, 0.08) }
    }

    Repeater {
        model: tools.panel.palette
        delegate: SquishyButton {
            required property color colour
            required property string accessibleName
            required property int index
            objectName: "party.sketch.color." + index
            Layout.alignment: Qt.AlignCenter
            implicitWidth: tools.swatch; implicitHeight: tools.swatch
            padding: 0
            Accessible.name: accessibleName
            Accessible.checkable: true
            Accessible.checked: tools.pen.selectedColor === index
            contentItem: Item {
                Rectangle {
                    anchors.centerIn: parent
                    width: tools.swatch; height: tools.swatch; radius: tools.swatch / 2
                    color: "transparent"
                    border.width: tools.pen.selectedColor === index ? 2.5 : 0
                    border.color: Theme.accent
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: tools.swatch - 8; height: width; radius: width / 2
                    color: colour
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, index === 1 ? 0.5 : 0.15)
                }
            }
            onClicked: tools.pen.selectedColor = index
        }
    }
    Repeater {
        model: 3
        delegate: SquishyButton {
            required property int index
            objectName: "party.sketch.brush." + index
            Layout.alignment: Qt.AlignCenter
            padding: 0
            implicitWidth: tools.swatch; implicitHeight: tools.swatch
            Accessible.name: qsTr("Brush size %1").arg(index + 1)
            Accessible.checkable: true
            Accessible.checked: tools.pen.selectedWidth === index
            background: Rectangle {
                radius: height / 2
                color: Qt.rgba(1, 1, 1, tools.pen.selectedWidth === index ? 0.12 : 0.05)
            }
            contentItem: Item {
                Rectangle {
                    anchors.centerIn: parent
                    width: [7, 12, 18][index] * tools.swatch / 34; height: width; radius: width / 2
                    color: tools.pen.selectedWidth === index ? Theme.accent : Qt.rgba(1, 1, 1, 0.5)
                }
            }
            onClicked: tools.pen.selectedWidth = index
        }
    }
    // Takes undo and clear to the far end of the line under the colours.
    Item {
        visible: !tools.beside
        Layout.columnSpan: 5
        Layout.fillWidth: true
        implicitHeight: tools.swatch
    }
    CanvasTool {
        objectName: "party.sketch.undo"
        swatch: tools.swatch
        compact: tools.compact
        symbol: "arrow.uturn.backward"
        Accessible.name: qsTr("Undo last stroke")
        onClicked: tools.pen.undo()
    }
    CanvasTool {
        objectName: "party.sketch.clear"
        swatch: tools.swatch
        compact: tools.compact
        symbol: "trash"
        Accessible.name: qsTr("Clear the canvas")
        onClicked: tools.pen.clear()
    }
}
