import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Chat

// The attachments picked for the next message, each with its upload state; a failed one retries on a tap, and
// every one has a remove button on its corner.
ListView {
    id: root

    required property var panel

    orientation: ListView.Horizontal
    implicitHeight: 72
    spacing: 8
    leftMargin: 12
    rightMargin: 12
    topMargin: 8
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: root.panel.staged

    delegate: Item {
        id: item

        required property string key
        required property string identifier
        required property string kind
        required property var preview
        required property bool hasPreview
        required property int phase
        required property string symbol
        required property string accessibilityLabel
        required property string cacheKey

        objectName: item.identifier
        width: 62
        height: 62
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: item.accessibilityLabel
        Accessible.onPressAction: root.panel.tapStaged(item.key)
        Keys.onReturnPressed: root.panel.tapStaged(item.key)
        Keys.onDeletePressed: root.panel.removeStaged(item.key)

        Rectangle {
            id: square
            y: 6
            width: 56
            height: 56
            radius: 18
            color: Qt.rgba(0, 0, 0, 0.4)
            clip: true

            AsyncThumbnail {
                objectName: item.identifier + ".thumbnail"
                anchors.fill: parent
                visible: item.hasPreview
                cache: root.panel.thumbnails
                cacheKey: item.cacheKey
                bytes: item.preview
                radius: 18
                maximumPixelSize: 168
            }
            Symbol {
                anchors.centerIn: parent
                visible: !item.hasPreview
                name: item.symbol
                size: 20
                color: Qt.rgba(1, 1, 1, 0.6)
            }
            Rectangle {
                objectName: item.identifier + ".veil"
                anchors.fill: parent
                visible: item.phase !== ChatKinds.Ready
                color: Qt.rgba(0, 0, 0, item.phase === ChatKinds.Failed ? 0.5 : 0.35)

                Spinner {
                    objectName: item.identifier + ".uploading"
                    anchors.centerIn: parent
                    visible: item.phase === ChatKinds.Uploading
                    running: visible
                    width: 16
                    height: 16
                    color: "white"
                }
                Symbol {
                    objectName: item.identifier + ".retry"
                    anchors.centerIn: parent
                    visible: item.phase === ChatKinds.Failed
                    name: "arrow.clockwise"
                    size: 18
                    color: "white"
                }
            }
            FocusRing { visible: item.activeFocus }
            TapHandler { onTapped: root.panel.tapStaged(item.key) }
        }

        SquishyButton {
            objectName: item.identifier + ".remove"
            x: square.width - width / 2 - 4
            y: 0
            padding: 0
            symbol: "xmark.circle.fill"
            symbolSize: 18
            foreground: "white"
            background: Rectangle {
                radius: width / 2
                color: Qt.rgba(0, 0, 0, 0.6)
            }
            Accessible.name: qsTr("Remove attachment")
            onClicked: root.panel.removeStaged(item.key)
        }
    }
}
