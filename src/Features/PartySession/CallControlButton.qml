import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Hv.DesignSystem

// A round call control: a glass disc with a white symbol, or the tinted disc while active. Under reduced
// glass the disc is flat: black at 0.45 with a thin white edge, the tint while active.
T.Button {
    id: root

    property string symbolName
    property bool active: false
    property color activeForeground: "black"
    property color activeTint: "white"
    property bool reduceGlass: false
    property real diameter: 64
    property real symbolSize: 24

    implicitWidth: root.diameter
    implicitHeight: root.diameter
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.onPressAction: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()
    scale: root.down ? 0.94 : 1
    opacity: root.enabled ? 1 : 0.45

    Behavior on scale {
        enabled: Theme.animationsEnabled
        NumberAnimation { duration: 100; easing.type: Easing.OutQuad }
    }

    background: GlassSurface {
        radius: width / 2
        active: root.active
        tint: root.activeTint
        reduced: root.reduceGlass || Theme.reduceTransparency

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "white"
            opacity: root.hovered && !root.down ? 0.08 : 0
        }

        FocusRing {
            cornerRadius: root.height / 2
            visible: root.visualFocus
        }
    }

    contentItem: Symbol {
        name: root.symbolName
        size: root.symbolSize
        color: root.active ? root.activeForeground : "white"
        // The white symbol on clear glass would vanish over a bright picture: a faint dark edge keeps it readable.
        style: root.active ? Text.Normal : Text.Outline
        styleColor: Qt.rgba(0, 0, 0, 0.4)
    }
}
