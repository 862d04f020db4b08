import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.DesktopDialogs
import Hv.Chat

// The attachment chooser: "All" opens the desktop's file chooser (the portal's where there is one) for up to four
// photos or videos, "Recents" asks for the library once, then the twelve newest photos and videos attach with a tap.
Item {
    id: root

    required property var panel
    readonly property var strip: root.panel.recents

    implicitHeight: 76
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("Photos")

    component EntryTile: SquishyButton {
        id: tile
        property string glyph
        property string word
        implicitWidth: 64
        implicitHeight: 64
        padding: 0
        contentItem: Rectangle {
            radius: 18
            color: Qt.rgba(1, 1, 1, 0.08)
            Column {
                anchors.centerIn: parent
                spacing: 4
                Symbol { anchors.horizontalCenter: parent.horizontalCenter; name: tile.glyph; size: 18; color: "white" }
                Label { anchors.horizontalCenter: parent.horizontalCenter; text: tile.word; font.pixelSize: 11; color: "white" }
            }
        }
    }

    DesktopFileDialog {
        id: chooser
        title: qsTr("Choose Photos or Videos")
        selectMultiple: true
        nameFilters: [qsTr("Photos and videos") + " (*.jpg *.jpeg *.png *.heic *.heif *.webp *.gif *.mp4 *.mov *.m4v *.webm *.mkv)"]
        onAccepted: root.panel.stageFiles(chooser.selectedFiles)
    }

    ListView {
        id: list
        anchors.fill: parent
        orientation: ListView.Horizontal
        spacing: 8
        leftMargin: 12
        rightMargin: 12
        topMargin: 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.strip ? root.strip.items : null

        header: Row {
            spacing: 8
            rightPadding: list.count > 0 ? 8 : 0
            EntryTile {
                objectName: "party.chat.allPhotos"
                glyph: "photo.on.rectangle"
                word: qsTr("All")
                Accessible.name: qsTr("All photos")
                onClicked: chooser.open()
            }
            EntryTile {
                objectName: "party.chat.allowRecents"
                visible: root.strip !== null && root.strip.showsAllowRecents
                glyph: "clock.arrow.circlepath"
                word: qsTr("Recents")
                Accessible.name: qsTr("Allow quick access to recent photos")
                onClicked: root.strip.allowRecents()
            }
            Item {
                visible: root.strip !== null && root.strip.loading
                width: 64
                height: 64
                Spinner { anchors.centerIn: parent; running: parent.visible; width: 16; height: 16; color: "white" }
            }
        }

        delegate: SquishyButton {
            id: recent
            required property string key
            required property string identifier
            required property var thumbnail
            required property bool hasThumbnail
            required property bool isVideo
            required property string duration
            required property string accessibilityLabel
            required property string cacheKey

            objectName: recent.identifier
            implicitWidth: 64
            implicitHeight: 64
            padding: 0
            Accessible.name: recent.accessibilityLabel
            onClicked: root.strip.stageRecent(recent.key)

            contentItem: Rectangle {
                radius: 18
                color: Qt.rgba(0, 0, 0, 0.4)
                clip: true
                AsyncThumbnail {
                    anchors.fill: parent
                    visible: recent.hasThumbnail
                    cache: root.panel.thumbnails
                    cacheKey: recent.cacheKey
                    bytes: recent.thumbnail
                    radius: 18
                    maximumPixelSize: 192
                }
                Rectangle {
                    visible: recent.isVideo
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 4
                    width: badge.implicitWidth + 10
                    height: badge.implicitHeight + 4
                    radius: height / 2
                    color: Qt.rgba(0, 0, 0, 0.55)
                    Label {
                        id: badge
                        anchors.centerIn: parent
                        text: recent.duration
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                }
            }
        }
    }
}
