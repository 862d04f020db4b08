import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Home

// A hang: the other members' faces (or the title's), the title, live or last active, the one action, and who
// is in the room while it is live.
Flickable {
    id: root

    required property HomeController home

    objectName: "mac.party.detail"
    contentHeight: Math.max(height, page.implicitHeight + 80)
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: page
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(40, (root.height - implicitHeight) / 2)
        width: Math.min(root.width - 80, 560)
        spacing: 26

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: root.home.partyPage.partyTitleAvatar ? 92 : faces.implicitWidth
            implicitHeight: root.home.partyPage.partyTitleAvatar ? 92 : 84

            SoftShadow {
                anchors.fill: parent
                cornerRadius: height / 2
                blur: 18
                offsetY: 8
                shadowColor: Qt.rgba(0, 0, 0, 0.12)
            }
            PlayfulAvatar {
                objectName: "mac.party.titleAvatar"
                visible: root.home.partyPage.partyTitleAvatar
                name: root.home.partyPage.partyAvatarName
                size: 92
            }
            Row {
                id: faces
                visible: !root.home.partyPage.partyTitleAvatar
                spacing: -20

                Repeater {
                    model: root.home.lists.partyMembers
                    delegate: Item {
                        required property int index
                        required property string title
                        objectName: "mac.party.face." + index
                        width: 84
                        height: 84
                        z: -index

                        PlayfulAvatar {
                            anchors.fill: parent
                            name: parent.title
                            size: 84
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: width / 2
                            color: "transparent"
                            border.width: 4
                            border.color: Theme.windowBackground
                        }
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 7

            Label {
                objectName: "mac.party.title"
                Layout.fillWidth: true
                text: root.home.partyPage.partyTitle
                textFormat: Text.PlainText
                font: Theme.largeTitleFont
                color: Theme.label
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }
            Row {
                objectName: "mac.party.status"
                Layout.alignment: Qt.AlignHCenter
                spacing: 7
                Accessible.role: Accessible.StaticText
                Accessible.name: root.home.partyPage.partyStatusText

                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: root.home.partyPage.partyLive ? Theme.systemGreen
                                                       : Qt.rgba(Theme.secondaryLabel.r, Theme.secondaryLabel.g,
                                                                 Theme.secondaryLabel.b, 0.45)
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.home.partyPage.partyStatusText
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                    color: Theme.secondaryLabel
                    Accessible.ignored: true
                }
            }
        }

        HangActionButton {
            id: action
            objectName: "mac.party.primaryAction"
            Layout.alignment: Qt.AlignHCenter
            text: root.home.partyPage.partyActionText
            symbol: root.home.partyPage.partyActionSymbol
            help: root.home.partyPage.partyActionHelp
            busy: root.home.partyPage.startingSession
            enabled: !root.home.partyPage.startingSession && root.home.partyPage.partyActionEnabled
            tint: root.home.partyPage.partyActionGreen ? Theme.green : Theme.accent
            onClicked: root.home.performSelectedPartyAction()
        }

        // What went wrong with the last action, or why the hang shown here ended without the user.
        Label {
            objectName: "mac.party.actionError"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: Math.min(440, page.width)
            visible: root.home.overview.hasActionError
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.home.overview.actionError
            textFormat: Text.PlainText
            font: Theme.calloutFont
            color: Theme.errorText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Rectangle {
            objectName: "mac.party.room"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(440, page.width)
            Layout.preferredHeight: room.implicitHeight + 32
            visible: root.home.lists.partyRoom.count > 0
            radius: 16
            color: Theme.cardFill
            border.width: 1
            border.color: Qt.rgba(Theme.label.r, Theme.label.g, Theme.label.b, 0.07)

            // A positioner, not a layout: the card's width is set by the page's layout, which can narrow it before
            // a layout in here has dropped a row that just left, and that layout would then place the row freed.
            Column {
                id: room
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 12

                Label {
                    text: qsTr("In the room")
                    font: Theme.bodySemiboldFont
                    color: Theme.label
                }
                Repeater {
                    model: root.home.lists.partyRoom
                    delegate: RowLayout {
                        required property int index
                        required property string title
                        required property bool flag
                        objectName: "mac.party.room." + index
                        width: room.width
                        spacing: 10

                        PlayfulAvatar {
                            name: parent.title
                            size: 30
                        }
                        Label {
                            Layout.fillWidth: true
                            text: parent.title
                            textFormat: Text.PlainText
                            font: Theme.bodyFont
                            color: Theme.label
                            elide: Text.ElideRight
                        }
                        Symbol {
                            visible: parent.flag
                            name: "mic.slash.fill"
                            size: 15
                            color: Theme.secondaryLabel
                            Accessible.ignored: false
                            Accessible.role: Accessible.Graphic
                            Accessible.name: qsTr("Muted")
                        }
                    }
                }
            }
        }
    }

    // Return runs the one action while it is enabled.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.visible && action.enabled
        onActivated: action.clicked()
    }
}
