import QtQuick
import Hv.DesignSystem

// A square cover: the picture fitted whole inside, on a faint fill while it loads or when it cannot be loaded, or
// the music note when there is no picture at all.
Rectangle {
    id: root

    property url source
    property real side: 36

    width: root.side
    height: root.side
    radius: 6
    clip: root.source.toString() !== ""
    color: root.source.toString() !== "" ? Qt.rgba(0, 0, 0, 0.2) : (Theme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.06))
    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("Cover art")

    Symbol {
        anchors.centerIn: parent
        visible: root.source.toString() === ""
        name: "music.note"
        size: root.side * 0.42
        color: Theme.accent
    }
    Rectangle {
        anchors.fill: parent
        visible: root.source.toString() !== "" && cover.status !== Image.Ready
        color: Qt.rgba(1, 1, 1, 0.08)
    }
    Image {
        id: cover
        anchors.fill: parent
        source: root.source
        visible: status === Image.Ready
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        sourceSize.width: root.side * 2
        sourceSize.height: root.side * 2
    }
}
