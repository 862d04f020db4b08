import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// A person's initials on a circle of their stable avatar colour.
Item {
    id: root

    required property string name
    property real size: 40

    implicitWidth: root.size
    implicitHeight: root.size
    Accessible.role: Accessible.Graphic
    Accessible.name: root.name

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.avatarColor(root.name)
    }

    Label {
        objectName: "avatar.initials"
        anchors.centerIn: parent
        width: parent.width
        height: parent.height
        text: Theme.initials(root.name)
        color: "white"
        font.family: Theme.fontFamily
        font.weight: Font.Bold
        font.pixelSize: Math.max(1, root.size * 0.38)
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.max(1, Math.floor(root.size * 0.38 * 0.6))
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }
}
