import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// The parties store's sentence after a failed party action, in red on a frosted panel.
Label {
    id: root

    required property string message
    required property string identifier

    objectName: root.identifier
    text: root.message
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignLeft
    font: Theme.calloutFont
    color: "#ff453a"
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Party action failed: ") + root.message

    background: Rectangle {
        radius: 18
        color: Qt.rgba(0.14, 0.14, 0.16, 0.86)
    }
}
