import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// The screen on which onboarding asks for a permission: an illustration, a title, a message and the actions
// of the phase. It decides nothing: the gate that shows it supplies the texts, the phase and the actions.
Item {
    id: root

    // The permission asked for: it picks the illustration, the allow button's symbol and the settings pane that
    // a blocked gate opens.
    property int permission: PlatformActions.Contacts
    property string title
    property string askMessage
    property string blockedMessage
    property string allowTitle
    property bool blocked: false
    property string idPrefix
    property string secondaryTitle
    property bool hasSecondary: false

    signal allowClicked()
    signal secondaryClicked()

    readonly property string allowSymbol: permission === PlatformActions.Notifications ? "bell.badge.fill"
                                        : permission === PlatformActions.Photos ? "photo.stack.fill"
                                        : "person.crop.circle.badge.plus"

    ColumnLayout {
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(480, root.width)
        height: root.height
        spacing: 0

        Item { Layout.fillHeight: true; Layout.preferredHeight: 1 }

        Loader {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 32
            sourceComponent: root.permission === PlatformActions.Notifications ? notificationsArt
                           : root.permission === PlatformActions.Photos ? photosArt : contactsArt
        }

        ColumnLayout {
            objectName: root.blocked ? root.idPrefix + ".blocked" : ""
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            spacing: 12
            Accessible.role: Accessible.StaticText
            Accessible.name: root.title

            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: root.title
                textFormat: Text.PlainText
                font: Theme.largeTitleFont
                color: Theme.label
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: root.blocked ? root.blockedMessage : root.askMessage
                textFormat: Text.PlainText
                font: Theme.bodyFont
                color: Theme.secondaryLabel
                lineHeightMode: Text.FixedHeight
                lineHeight: Theme.bodyFont.pixelSize + 6
            }
        }

        Item { Layout.fillHeight: true; Layout.preferredHeight: 1 }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.bottomMargin: 8
            spacing: 8

            BubbleButton {
                id: allow
                objectName: root.blocked ? root.idPrefix + ".openSettings" : root.idPrefix + ".allow"
                Layout.fillWidth: true
                text: root.blocked ? qsTr("Open Settings") : root.allowTitle
                contentItem: Item {
                    implicitWidth: allowRow.implicitWidth
                    implicitHeight: allowRow.implicitHeight
                    Row {
                        id: allowRow
                        anchors.centerIn: parent
                        spacing: 6
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: root.blocked ? "gearshape.fill" : root.allowSymbol
                            size: 18
                            color: ButtonLook.bubbleForeground(allow.tint)
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: allow.text
                            textFormat: Text.PlainText
                            font: allow.font
                            color: ButtonLook.bubbleForeground(allow.tint)
                        }
                    }
                }
                onClicked: root.blocked ? PlatformActions.openPrivacySettings(root.permission) : root.allowClicked()
            }

            Button {
                visible: !root.blocked && root.hasSecondary && root.secondaryTitle.length > 0
                Layout.alignment: Qt.AlignHCenter
                Layout.minimumHeight: 44
                flat: true
                background: PlainButtonBackground {}
                text: root.secondaryTitle
                font: Theme.subheadlineSemiboldFont
                contentItem: Label {
                    text: parent.text
                    textFormat: Text.PlainText
                    font: parent.font
                    color: Theme.secondaryLabel
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                Accessible.name: text
                onClicked: root.secondaryClicked()
            }
        }
    }

    // Three friends and a plus badge.
    Component {
        id: contactsArt
        Item {
            width: 280
            height: 180
            Rectangle {
                anchors.centerIn: parent
                width: 268
                height: 132
                radius: height / 2
                rotation: -5
                color: Qt.rgba(Theme.blue.r, Theme.blue.g, Theme.blue.b, 0.12)
            }
            Row {
                anchors.centerIn: parent
                spacing: -18
                Repeater {
                    model: [{ size: 78, tint: Theme.blue, turn: -6 }, { size: 92, tint: Theme.pink, turn: 0 },
                            { size: 78, tint: Theme.purple, turn: 6 }]
                    delegate: Rectangle {
                        required property var modelData
                        required property int index
                        anchors.verticalCenter: parent.verticalCenter
                        width: modelData.size
                        height: width
                        radius: width / 2
                        rotation: modelData.turn
                        z: index === 1 ? 1 : 0
                        color: modelData.tint
                        border.width: 4
                        border.color: Theme.windowBackground
                        Symbol {
                            anchors.centerIn: parent
                            name: "person.fill"
                            size: parent.width * 0.34
                            color: "white"
                        }
                    }
                }
            }
            Rectangle {
                x: parent.width / 2 + 95 - width / 2
                y: parent.height / 2 + 48 - height / 2
                width: 42
                height: 42
                radius: 21
                color: Theme.accent
                border.width: 4
                border.color: Theme.windowBackground
                Symbol {
                    anchors.centerIn: parent
                    name: "plus"
                    size: 20
                    color: Theme.onAccent
                }
            }
        }
    }

    // A ringing-call banner.
    Component {
        id: notificationsArt
        Item {
            width: 320
            height: 180
            Rectangle {
                anchors.centerIn: parent
                width: 300
                height: banner.implicitHeight + 32
                radius: 28
                color: Theme.controlBackground
                border.width: 1
                border.color: Theme.separator
                RowLayout {
                    id: banner
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 16
                    PlayfulAvatar {
                        name: qsTr("Maya")
                        size: 60
                    }
                    Label {
                        Layout.fillWidth: true
                        text: qsTr("%1 is ringing").arg(qsTr("Maya"))
                        textFormat: Text.PlainText
                        font: Theme.bodySemiboldFont
                        color: Theme.label
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        width: 46
                        height: 46
                        radius: 23
                        color: Theme.accent
                        Symbol {
                            anchors.centerIn: parent
                            name: "video.fill"
                            size: 18
                            color: Theme.onAccent
                        }
                    }
                }
            }
        }
    }

    // Two tilted photo tiles.
    Component {
        id: photosArt
        Item {
            width: 280
            height: 180
            Rectangle {
                anchors.centerIn: parent
                width: 250
                height: 150
                radius: 28
                rotation: -5
                color: Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.14)
            }
            Rectangle {
                anchors.centerIn: parent
                width: 190
                height: 142
                radius: 28
                rotation: 6
                color: Qt.rgba(Theme.blue.r, Theme.blue.g, Theme.blue.b, 0.18)
                Symbol {
                    anchors.centerIn: parent
                    name: "photo.fill"
                    size: 52
                    color: Theme.blue
                }
            }
        }
    }
}
