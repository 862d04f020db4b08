import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.PartySession

// The ring light's options: intensity from 0.3 to 1.0 and three colour temperatures.
Pane {
    id: root

    required property PartySessionModel session

    objectName: "party.ringLight.panel"
    padding: 12
    implicitWidth: 300

    background: Rectangle {
        radius: 28
        color: Qt.rgba(0.16, 0.16, 0.18, 0.86)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }

    Column {
        width: parent.width
        spacing: 12

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8

            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "sun.min"; size: 14; color: Qt.rgba(1, 1, 1, 0.6) }

            Slider {
                objectName: "party.ringLight.intensity"
                width: 200
                from: 0.3
                to: 1.0
                value: root.session.ringLight.intensity
                Accessible.name: qsTr("Ring light intensity")
                Accessible.description: root.session.ringLight.intensityText
                onMoved: root.session.ringLight.setIntensity(value)
            }

            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "sun.max.fill"; size: 14; color: Qt.rgba(1, 1, 1, 0.6) }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8

            Repeater {
                model: [
                    { raw: "warm", label: qsTr("Warm"), swatch: Qt.rgba(1.0, 0.83, 0.62, 1) },
                    { raw: "neutral", label: qsTr("Neutral"), swatch: "white" },
                    { raw: "cool", label: qsTr("Cool"), swatch: Qt.rgba(0.78, 0.88, 1.0, 1) }
                ]

                SquishyButton {
                    id: chip

                    required property var modelData
                    readonly property bool selected: root.session.ringLight.temperature === chip.modelData.raw

                    objectName: "party.ringLight.temp." + chip.modelData.raw
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 8
                    bottomPadding: 8
                    checkable: false
                    Accessible.name: chip.modelData.label + qsTr(" ring light")
                    Accessible.description: chip.selected ? qsTr("Selected") : qsTr("Not selected")
                    Accessible.selected: chip.selected
                    onClicked: root.session.ringLight.setTemperature(chip.modelData.raw)

                    background: Rectangle {
                        radius: height / 2
                        color: chip.selected ? Qt.rgba(1, 1, 1, 0.22) : "transparent"
                    }

                    contentItem: Row {
                        spacing: 6

                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 12
                            height: 12
                            radius: 6
                            color: chip.modelData.swatch
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: chip.modelData.label
                            textFormat: Text.PlainText
                            color: "white"
                            font: Theme.captionFont
                        }
                    }
                }
            }
        }
    }
}
