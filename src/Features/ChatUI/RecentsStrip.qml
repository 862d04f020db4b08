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
    //! Where the photos question is centred: the chat panel.
    property Item sheetHost: root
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
                Label { textFormat: Text.PlainText; anchors.horizontalCenter: parent.horizontalCenter; text: tile.word; font.pixelSize: 11; color: "white" }
            }
        }
    }

    // The user may have changed their mind in the settings while another window had the focus.
    Connections {
        target: root.Window.window
        function onActiveChanged() {
            if (root.Window.window.active && root.strip)
                root.strip.reload()
        }
    }

    // "Recents" asks before any file of the library is read: Allow or Don't Allow, and the settings change it later.
    Sheet {
        id: consentSheet
        objectName: "party.chat.photosConsent"
        parent: root.sheetHost
        width: Math.min(320, root.sheetHost.width - 32)
        title: qsTr("Allow quick access to recent photos?")
        fill: "#2c2c2e"
        initialFocus: allowButton
        // The answer takes the "Recents" tile away: the focus goes to "All", the tile beside it.
        returnFocus: list.headerItem ? list.headerItem.allTile : null
        visible: root.strip !== null && root.strip.consent !== null && root.strip.consent.open
        onClosed: if (root.strip && root.strip.consent && root.strip.consent.open) root.strip.consent.dismiss()

        contentItem: Column {
            padding: 20
            spacing: 12

            Label {
                width: consentSheet.width - 40
                text: consentSheet.title
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: Theme.bodySemiboldFont
                color: "white"
                Accessible.role: Accessible.Heading
            }
            Label {
                objectName: "party.chat.photosConsent.note"
                width: consentSheet.width - 40
                text: qsTr("The chat will show the newest photos and videos of your Pictures and Videos folders here, so that one click attaches them. You can change this in Settings.")
                wrapMode: Text.WordWrap
                font: Theme.captionFont
                color: Qt.rgba(1, 1, 1, 0.7)
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 20
                spacing: 8
                SquishyButton {
                    objectName: "party.chat.photosConsent.deny"
                    text: qsTr("Don't Allow")
                    foreground: "white"
                    leftPadding: 12
                    rightPadding: 12
                    background: Rectangle { radius: 8; color: Qt.rgba(1, 1, 1, 0.12) }
                    onClicked: root.strip.consent.answer(false)
                }
                SquishyButton {
                    id: allowButton
                    objectName: "party.chat.photosConsent.allow"
                    text: qsTr("Allow")
                    foreground: Theme.onAccent
                    leftPadding: 12
                    rightPadding: 12
                    background: Rectangle { radius: 8; color: Theme.accent }
                    onClicked: root.strip.consent.answer(true)
                }
            }
        }
    }

    DesktopFileDialog {
        id: chooser
        title: qsTr("Choose Photos or Videos")
        selectMultiple: true
        nameFilters: [qsTr("Photos and videos") + " (*.jpg *.jpeg *.png *.heic *.heif *.webp *.gif *.mp4 *.mov *.m4v)"]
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
            readonly property Item allTile: allPhotosTile
            spacing: 8
            rightPadding: list.count > 0 ? 8 : 0
            EntryTile {
                id: allPhotosTile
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
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                }
            }
        }
    }
}
