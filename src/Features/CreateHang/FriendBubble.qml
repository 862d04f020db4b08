import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// One person of the people grid: an avatar that rings, grows and gets a check when picked, and a first name.
SquishyButton {
    id: root

    required property string name
    required property string shortName
    required property bool isOn

    padding: 0
    implicitWidth: 88
    Accessible.name: root.name
    Accessible.description: root.isOn ? qsTr("Selected") : qsTr("Not selected")
    Accessible.checkable: true
    Accessible.checked: root.isOn

    contentItem: Column {
        spacing: 8

        Item {
            id: face
            objectName: root.objectName + ".avatar"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64
            height: 64
            scale: root.isOn ? 1.06 : 1

            Behavior on scale {
                enabled: Theme.animationsEnabled && !Theme.reduceMotion
                NumberAnimation { duration: Theme.bouncySpring.duration; easing: Theme.bouncySpring.easing }
            }

            FadedAvatar {
                anchors.fill: parent
                name: root.name
                size: 64
                // An unpicked face is a little paler.
                saturation: root.isOn ? 1 : 0.85
            }

            Rectangle {
                objectName: root.objectName + ".ring"
                anchors.fill: parent
                anchors.margins: -4
                radius: width / 2
                color: "transparent"
                border.color: Theme.accent
                border.width: root.isOn ? 3 : 0
            }

            Rectangle {
                objectName: root.objectName + ".check"
                width: 22
                height: 22
                radius: 11
                x: parent.width - width + 4
                y: -4
                color: Theme.accent
                border.color: Theme.windowBackground
                border.width: 2
                visible: scale > 0.41
                scale: root.isOn ? 1 : 0.4
                opacity: root.isOn ? 1 : 0

                Behavior on scale {
                    enabled: Theme.animationsEnabled && !Theme.reduceMotion
                    NumberAnimation { duration: Theme.bouncySpring.duration; easing: Theme.bouncySpring.easing }
                }
                Behavior on opacity {
                    enabled: Theme.animationsEnabled && !Theme.reduceMotion
                    NumberAnimation { duration: Theme.bouncySpring.duration }
                }

                Symbol {
                    anchors.centerIn: parent
                    name: "checkmark"
                    size: 14
                    color: Theme.onAccent
                }
            }
        }

        Label {
            width: root.implicitWidth
            horizontalAlignment: Text.AlignHCenter
            text: root.shortName
            textFormat: Text.PlainText
            font: Theme.subheadlineSemiboldFont
            color: Theme.label
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.ignored: true
        }
    }
}
