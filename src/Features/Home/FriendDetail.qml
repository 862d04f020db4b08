import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Home

// A friend: a large face, the names, Start a Hang, and what starting does.
Flickable {
    id: root

    required property HomeController home

    objectName: "mac.friend.detail"
    contentHeight: Math.max(height, page.implicitHeight + 80)
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: page
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(40, (root.height - implicitHeight) / 2)
        width: Math.min(root.width - 80, 520)
        spacing: 24

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 112
            implicitHeight: 112

            SoftShadow {
                anchors.fill: parent
                cornerRadius: height / 2
                blur: 18
                offsetY: 8
                shadowColor: Qt.rgba(0, 0, 0, 0.12)
            }
            PlayfulAvatar {
                name: root.home.friendPage.friendName
                size: 112
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            Label {
                objectName: "mac.friend.name"
                Layout.fillWidth: true
                text: root.home.friendPage.friendName
                textFormat: Text.PlainText
                font: Theme.largeTitleFont
                color: Theme.label
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }
            Label {
                objectName: "mac.friend.displayName"
                Layout.fillWidth: true
                visible: text.length > 0
                text: root.home.friendPage.friendDisplayName
                textFormat: Text.PlainText
                font.family: Theme.bodyFont.family
                font.pixelSize: Theme.bodyFont.pixelSize + 3
                color: Theme.secondaryLabel
                horizontalAlignment: Text.AlignHCenter
            }
            Row {
                Layout.alignment: Qt.AlignHCenter
                spacing: 5

                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "checkmark.circle.fill"
                    size: 14
                    color: Theme.secondaryLabel
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Friend")
                    font: Theme.calloutFont
                    color: Theme.secondaryLabel
                }
            }
        }

        HangActionButton {
            id: start
            objectName: "mac.friend.start"
            Layout.alignment: Qt.AlignHCenter
            text: root.home.friendPage.friendStartText
            symbol: "video.fill"
            help: root.home.friendPage.friendStartHelp
            busy: root.home.friendPage.startingSession
            enabled: !root.home.friendPage.startingSession && root.home.friendPage.friendStartEnabled
            onClicked: root.home.startHangWithSelectedFriend()
        }

        Label {
            objectName: "mac.friend.explanation"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 380
            Layout.fillWidth: true
            text: root.home.friendPage.friendExplanation
            textFormat: Text.PlainText
            font: Theme.calloutFont
            color: Theme.secondaryLabel
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.visible && start.enabled
        onActivated: start.clicked()
    }
}
