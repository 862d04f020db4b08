import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// A person's initials in a dark ink on a circle of their stable avatar colour.
Item {
    id: root

    required property string name
    property real size: 40
    // 1 keeps the avatar's colour; lower values mix it towards its own grey (0 is grey), as a faded avatar shows.
    property real saturation: 1
    readonly property color baseColor: Theme.avatarColor(root.name)
    readonly property real luma: 0.2126 * root.baseColor.r + 0.7152 * root.baseColor.g + 0.0722 * root.baseColor.b

    implicitWidth: root.size
    implicitHeight: root.size
    Accessible.role: Accessible.Graphic
    Accessible.name: root.name

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        objectName: "avatar.circle"
        color: Qt.rgba(root.luma + root.saturation * (root.baseColor.r - root.luma),
                       root.luma + root.saturation * (root.baseColor.g - root.luma),
                       root.luma + root.saturation * (root.baseColor.b - root.luma),
                       root.baseColor.a)
    }

    Label {
        objectName: "avatar.initials"
        anchors.centerIn: parent
        width: parent.width
        height: parent.height
        text: Theme.initials(root.name)
        textFormat: Text.PlainText
        // A dark ink: white does not reach a readable contrast on any of the avatar colours.
        color: Qt.rgba(0.07, 0.07, 0.09, 0.88)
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
