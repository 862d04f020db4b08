import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Home

// The overview: a greeting with New Hang, then the party list's state: loading, failed, or the live hangs and
// friends as cards (or the quiet state), and the store's last action error.
Flickable {
    id: root

    required property HomeController home

    objectName: "mac.home.detail"
    contentHeight: page.implicitHeight + 56
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: page
        x: 32 + Math.max(0, (root.width - 64 - width) / 2)
        y: 28
        width: Math.min(1180, root.width - 64)
        spacing: 30

        // The greeting and the button share a row while it fits, else the button goes below.
        GridLayout {
            id: hero
            readonly property bool stacked: greeting.implicitWidth + 24 + newHang.implicitWidth > page.width
            Layout.fillWidth: true
            columns: hero.stacked ? 1 : 2
            rowSpacing: 18
            columnSpacing: 24

            ColumnLayout {
                id: greeting
                Layout.fillWidth: true
                spacing: 6

                Label {
                    objectName: "mac.home.greeting"
                    Layout.fillWidth: true
                    text: root.home.overview.greeting
                    textFormat: Text.PlainText
                    font: Theme.largeTitleFont
                    color: Theme.label
                    wrapMode: Text.WordWrap
                }
                Label {
                    Layout.fillWidth: true
                    text: qsTr("Drop into a live room or start a hang with your people.")
                    font.family: Theme.bodyFont.family
                    font.pixelSize: Theme.bodyFont.pixelSize + 3
                    color: Theme.secondaryLabel
                    wrapMode: Text.WordWrap
                }
            }
            HangActionButton {
                id: newHang
                objectName: "mac.home.hero.newHang"
                Layout.alignment: hero.stacked ? Qt.AlignLeft : (Qt.AlignRight | Qt.AlignVCenter)
                text: qsTr("New Hang")
                symbol: "video.badge.plus"
                onClicked: root.home.hangPicker.open()
            }
        }

        Item {
            objectName: "mac.home.loading"
            Layout.fillWidth: true
            Layout.preferredHeight: 180
            visible: root.home.overview.listState === HomeKinds.Loading

            Row {
                anchors.centerIn: parent
                spacing: 10
                Spinner {
                    width: 20
                    height: 20
                    running: parent.visible
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Loading your hangs…")
                    font: Theme.calloutFont
                    color: Theme.secondaryLabel
                }
            }
        }

        // The failure and the quiet state are made when first shown: most launches show neither.
        FirstUseLoader {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(220, implicitHeight)
            wanted: root.home.overview.listState === HomeKinds.Failed
            visible: wanted
            sourceComponent: UnavailablePlaceholder {
                objectName: "mac.home.error"
                symbol: "wifi.exclamationmark"
                title: qsTr("Couldn’t load Hovella")
                message: root.home.overview.listFailure
            }
        }

        DetailSection {
            objectName: "mac.home.liveSection"
            Layout.fillWidth: true
            visible: root.home.overview.listState === HomeKinds.Loaded && root.home.lists.liveCards.count > 0
            title: qsTr("Live now")
            symbol: "dot.radiowaves.left.and.right"

            CardGrid {
                id: liveGrid
                width: parent.width
                Repeater {
                    model: root.home.lists.liveCards
                    delegate: HomeCard {
                        id: card
                        required property int index
                        required property string key
                        required property string title
                        required property string subtitle
                        required avatarName
                        objectName: "mac.home.liveCard." + index
                        width: liveGrid.cardWidth
                        cardTitle: card.title
                        caption: card.subtitle
                        trailingSymbol: "video.fill"
                        trailingColor: Theme.green
                        hint: qsTr("Shows this hang without joining it")
                        onClicked: root.home.navigation.selectParty(card.key)
                    }
                }
            }
        }

        DetailSection {
            objectName: "mac.home.friendSection"
            Layout.fillWidth: true
            visible: root.home.overview.listState === HomeKinds.Loaded && root.home.lists.friendCards.count > 0
            title: qsTr("Friends")
            symbol: "person.2"

            CardGrid {
                id: friendGrid
                width: parent.width
                Repeater {
                    model: root.home.lists.friendCards
                    delegate: HomeCard {
                        id: friendCard
                        required property int index
                        required property string key
                        required property string title
                        required property string subtitle
                        objectName: "mac.home.friendCard." + index
                        width: friendGrid.cardWidth
                        cardTitle: friendCard.title
                        avatarName: friendCard.title
                        caption: friendCard.subtitle
                        trailingSymbol: "chevron.right"
                        hint: qsTr("Shows this friend without starting a hang")
                        onClicked: root.home.navigation.selectFriend(friendCard.key)
                    }
                }
            }
        }

        FirstUseLoader {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(300, implicitHeight)
            wanted: root.home.overview.listState === HomeKinds.Loaded && root.home.overview.showEmpty
            visible: wanted
            sourceComponent: UnavailablePlaceholder {
                objectName: "mac.home.empty"
                symbol: "sparkles"
                title: qsTr("Your hovella is quiet")
                message: qsTr("Start a hang now. You can invite someone after you’re in the room.")

                BubbleButton {
                    objectName: "mac.home.empty.start"
                    text: qsTr("Start a Hang")
                    onClicked: root.home.hangPicker.open()
                }
            }
        }

        Row {
            objectName: "mac.home.actionError"
            Layout.fillWidth: true
            visible: root.home.overview.listState === HomeKinds.Loaded && root.home.overview.hasActionError
            spacing: 6
            Accessible.role: Accessible.StaticText
            Accessible.name: root.home.overview.actionError

            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle.fill"
                size: 15
                color: Theme.systemRed
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: root.home.overview.actionError
                textFormat: Text.PlainText
                font: Theme.calloutFont
                color: Theme.errorText
                Accessible.ignored: true
            }
        }
    }
}
