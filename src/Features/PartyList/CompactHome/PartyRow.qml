import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.CreateHang

// One party of the single-column list: the other members' faces, the title and, for a live party, the live
// marker. The whole row takes the tap.
SquishyButton {
    id: root

    // A PartyRowContent as a map: title, faces, overflowText, showsTitleFace, live, identifier.
    required property var content

    objectName: root.content.identifier
    padding: 0
    topPadding: 12
    bottomPadding: 12
    Accessible.name: root.content.live ? root.content.title + ", " + qsTr("Live call") : root.content.title

    contentItem: RowLayout {
        spacing: 12

        Row {
            objectName: root.content.identifier + ".faces"
            spacing: -12

            Repeater {
                model: root.content.faces
                delegate: Item {
                    required property var modelData
                    width: 40
                    height: 40
                    z: -modelData.position

                    FadedAvatar {
                        anchors.fill: parent
                        name: modelData.name
                        size: 40
                        // Earlier hangs are faded.
                        saturation: root.content.live ? 1 : 0.35
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: "transparent"
                        border.color: Theme.windowBackground
                        border.width: 2.5
                    }
                }
            }

            Rectangle {
                objectName: root.content.identifier + ".overflow"
                visible: root.content.overflowText !== ""
                z: -10
                width: 40
                height: 40
                radius: 20
                color: Theme.controlBackground
                border.color: Theme.windowBackground
                border.width: 2.5

                Label {
                    anchors.centerIn: parent
                    text: root.content.overflowText
                    textFormat: Text.PlainText
                    font: Theme.subheadlineSemiboldFont
                    color: Theme.secondaryLabel
                }
            }

            FadedAvatar {
                objectName: root.content.identifier + ".titleFace"
                visible: root.content.showsTitleFace
                name: root.content.title
                size: 40
                saturation: root.content.live ? 1 : 0.35
            }
        }

        Label {
            objectName: root.content.identifier + ".title"
            Layout.fillWidth: true
            text: root.content.title
            textFormat: Text.PlainText
            font: Theme.bodySemiboldFont
            color: Theme.label
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.ignored: true
        }

        LiveBadge {
            objectName: root.content.identifier + ".live"
            visible: root.content.live
        }
    }
}
