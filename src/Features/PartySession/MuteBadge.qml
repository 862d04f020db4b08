import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// The red muted glyph on a frosted disc.
Rectangle {
    id: root

    property string identifier

    objectName: root.identifier
    implicitWidth: glyph.implicitWidth + 16
    implicitHeight: implicitWidth
    radius: width / 2
    color: Qt.rgba(0.1, 0.1, 0.12, 0.72)
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Muted")

    Symbol {
        id: glyph

        anchors.centerIn: parent
        name: "mic.slash.fill"
        size: 14
        color: "#ff453a"
    }
}
