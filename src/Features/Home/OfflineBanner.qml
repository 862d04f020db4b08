import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Home

// Across the top of the detail column while the server is out of reach: what is wrong and, after a Refresh,
// what it did. Read by screen readers as one line of text; no height while the server is in reach.
Item {
    id: root

    required property HomeController home

    objectName: "mac.home.offline"
    visible: root.home.chrome.offline
    implicitHeight: root.visible ? row.implicitHeight + 2 * Theme.space3 : 0
    Accessible.role: Accessible.StaticText
    Accessible.name: root.home.chrome.offlineText

    Rectangle {
        anchors.fill: parent
        anchors.margins: Theme.space2
        anchors.bottomMargin: 0
        radius: 10
        color: Theme.popoverBackground
        border.width: 1
        border.color: Theme.separator
    }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: Theme.space1
        anchors.leftMargin: Theme.space5
        anchors.rightMargin: Theme.space5
        spacing: Theme.space2

        Symbol {
            Layout.alignment: Qt.AlignTop
            name: "wifi.exclamationmark"
            size: 16
            color: Theme.errorText
        }
        Label {
            objectName: "mac.home.offline.text"
            Layout.fillWidth: true
            text: root.home.chrome.offlineText
            textFormat: Text.PlainText
            font: Theme.bodyFont
            color: Theme.label
            wrapMode: Text.WordWrap
            Accessible.ignored: true
        }
    }
}
