import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Hv.DesignSystem

// The primary action: a rounded button filled with `tint` (the accent by default, with dark text; any
// other tint has white text). The fill fades on hover (0.9), press (0.78) and when disabled (0.48, and the
// whole background once more, while the label turns to the dimmed label colour that still reads on it); a
// pressed button loses its shadow and shrinks to 0.985.
// Space, Return and Enter activate it.
T.Button {
    id: root

    property color tint: Theme.accent
    // Fill and shadow of the current state; the states below set them.
    property real fillOpacity: ButtonLook.bubbleFillOpacity(true, false, false)
    property real shadowOpacity: ButtonLook.bubbleShadowOpacity(true, false)

    implicitWidth: Math.max(root.implicitBackgroundWidth, root.implicitContentWidth + root.leftPadding + root.rightPadding)
    implicitHeight: Math.max(root.implicitBackgroundHeight, root.implicitContentHeight + root.topPadding + root.bottomPadding)
    topPadding: 7
    bottomPadding: 7
    leftPadding: Theme.space4
    rightPadding: Theme.space4
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    font: Theme.bodySemiboldFont
    state: !root.enabled ? "disabled" : root.down ? "pressed" : root.hovered ? "hovered" : ""
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    contentItem: Label {
        objectName: "bubble.label"
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        color: root.enabled ? ButtonLook.bubbleForeground(root.tint) : Theme.disabledLabel
        maximumLineCount: 1
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Item {
        opacity: ButtonLook.bubbleOpacity(root.enabled)
        // The label is at least 18 high, inside 7 above and below.
        implicitHeight: 18 + 14

        SoftShadow {
            anchors.fill: parent
            shadowColor: Qt.rgba(0, 0, 0, root.shadowOpacity)
            cornerRadius: 9
            blur: 3
            offsetY: 1
        }
        Rectangle {
            objectName: "bubble.fill"
            anchors.fill: parent
            radius: 9
            color: root.tint
            opacity: root.fillOpacity
        }
        Rectangle {
            anchors.fill: parent
            radius: 9
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, ButtonLook.bubbleBorderOpacity(root.enabled))
        }
        FocusRing {
            cornerRadius: 9
            visible: root.visualFocus
        }
    }

    states: [
        State {
            name: "disabled"
            PropertyChanges {
                target: root
                fillOpacity: ButtonLook.bubbleFillOpacity(false, false, false)
                shadowOpacity: ButtonLook.bubbleShadowOpacity(false, false)
            }
        },
        State {
            name: "pressed"
            PropertyChanges {
                target: root
                fillOpacity: ButtonLook.bubbleFillOpacity(true, true, root.hovered)
                shadowOpacity: ButtonLook.bubbleShadowOpacity(true, true)
                scale: ButtonLook.bubbleScale(true)
            }
        },
        State {
            name: "hovered"
            PropertyChanges { target: root; fillOpacity: ButtonLook.bubbleFillOpacity(true, false, true) }
        }
    ]

    transitions: [
        Transition {
            from: "*"; to: "pressed"
            enabled: Theme.animationsEnabled
            NumberAnimation { properties: "fillOpacity,shadowOpacity,scale"; duration: ButtonLook.pressDuration; easing.type: Easing.OutQuad }
        },
        Transition {
            from: "pressed"; to: "*"
            enabled: Theme.animationsEnabled
            NumberAnimation { properties: "fillOpacity,shadowOpacity,scale"; duration: ButtonLook.pressDuration; easing.type: Easing.OutQuad }
        },
        Transition {
            from: ""; to: "hovered"
            enabled: Theme.animationsEnabled
            NumberAnimation { property: "fillOpacity"; duration: ButtonLook.hoverDuration; easing.type: Easing.OutQuad }
        },
        Transition {
            from: "hovered"; to: ""
            enabled: Theme.animationsEnabled
            NumberAnimation { property: "fillOpacity"; duration: ButtonLook.hoverDuration; easing.type: Easing.OutQuad }
        }
    ]
}
