import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Hv.DesignSystem

// A plain or icon button: its content keeps its own look and only reacts to the pointer and the keyboard,
// fading on hover (0.9), press (0.72) and when disabled (0.45) and shrinking to 0.99 while pressed.
// Content: `symbol` and/or `text`, or a contentItem of your own. Icon-only buttons must set
// Accessible.name. Space, Return and Enter activate it.
T.Button {
    id: root

    // Accepted for callers that pass a press scale; the desktop look keeps the pressed scale fixed.
    property real squishScale: 1
    property string symbol
    property real symbolSize: root.font.pixelSize + 4
    property color foreground: Theme.label

    implicitWidth: Math.max(root.implicitBackgroundWidth, root.implicitContentWidth + root.leftPadding + root.rightPadding)
    implicitHeight: Math.max(root.implicitBackgroundHeight, root.implicitContentHeight + root.topPadding + root.bottomPadding)
    padding: Theme.space1
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    font: Theme.bodyFont
    state: !root.enabled ? "disabled" : root.down ? "pressed" : root.hovered ? "hovered" : ""
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    contentItem: Row {
        spacing: Theme.space1 + 2

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.symbol !== ""
            name: root.symbol
            size: root.symbolSize
            color: root.foreground
        }

        Label {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.text !== ""
            text: root.text
            textFormat: Text.PlainText
            font: root.font
            color: root.foreground
        }
    }

    background: Item {
        FocusRing {
            visible: root.visualFocus
        }
    }

    states: [
        State {
            name: "disabled"
            PropertyChanges { target: root; opacity: ButtonLook.squishyOpacity(false, false, false) }
        },
        State {
            name: "pressed"
            PropertyChanges {
                target: root
                opacity: ButtonLook.squishyOpacity(true, true, root.hovered)
                scale: ButtonLook.squishyScale(true)
            }
        },
        State {
            name: "hovered"
            PropertyChanges { target: root; opacity: ButtonLook.squishyOpacity(true, false, true) }
        }
    ]

    transitions: [
        Transition {
            from: "*"; to: "pressed"
            enabled: Theme.animationsEnabled
            NumberAnimation { properties: "opacity,scale"; duration: ButtonLook.pressDuration; easing.type: Easing.OutQuad }
        },
        Transition {
            from: "pressed"; to: "*"
            enabled: Theme.animationsEnabled
            NumberAnimation { properties: "opacity,scale"; duration: ButtonLook.pressDuration; easing.type: Easing.OutQuad }
        },
        Transition {
            from: ""; to: "hovered"
            enabled: Theme.animationsEnabled
            NumberAnimation { property: "opacity"; duration: ButtonLook.hoverDuration; easing.type: Easing.OutQuad }
        },
        Transition {
            from: "hovered"; to: ""
            enabled: Theme.animationsEnabled
            NumberAnimation { property: "opacity"; duration: ButtonLook.hoverDuration; easing.type: Easing.OutQuad }
        }
    ]
}
