import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Music

// One row of shared music for a call surface: the cover with the title and artist, which together manage the
// music, then play or pause and next. Its values and what its buttons do come from NowPlayingStripModel.
Rectangle {
    id: root

    required property NowPlayingStripModel strip

    objectName: "party.music.active"
    implicitWidth: 320
    implicitHeight: row.implicitHeight + 16
    radius: height / 2
    color: Qt.rgba(0.12, 0.12, 0.14, Theme.reduceTransparency ? 1 : 0.78)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.12)

    Row {
        id: row

        x: 8
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - 16
        spacing: 8

        SquishyButton {
            id: manage
            objectName: "party.music.manage"
            width: row.width - 2 * 30 - 2 * row.spacing - 8
            padding: 0
            Accessible.name: qsTr("Manage shared music")
            onClicked: root.strip.manage()

            contentItem: Row {
                spacing: 8

                MusicArtwork {
                    objectName: "party.music.active.artwork"
                    side: 36
                    source: root.strip?.artworkURL ?? ""
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: manage.width - 44
                    spacing: 1

                    Label {
                        objectName: "party.music.active.title"
                        width: parent.width
                        text: root.strip?.title ?? ""
                        textFormat: Text.PlainText
                        font: Theme.subheadlineSemiboldFont
                        color: "white"
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "party.music.active.artist"
                        width: parent.width
                        text: root.strip?.subtitle ?? ""
                        textFormat: Text.PlainText
                        font: Theme.captionFont
                        color: Qt.rgba(1, 1, 1, 0.65)
                        elide: Text.ElideRight
                    }
                }
            }
        }
        Item { width: 8; height: 1 }
        SquishyButton {
            objectName: "party.music.active.playPause"
            anchors.verticalCenter: parent.verticalCenter
            width: 30
            height: 30
            padding: 0
            enabled: root.strip?.controlsEnabled ?? false
            symbol: (root.strip?.isPlaying ?? false) ? "pause.fill" : "play.fill"
            foreground: "white"
            Accessible.name: root.strip?.playPauseLabel ?? ""
            onClicked: root.strip.playPause()
        }
        SquishyButton {
            objectName: "party.music.active.next"
            anchors.verticalCenter: parent.verticalCenter
            width: 30
            height: 30
            padding: 0
            enabled: root.strip?.controlsEnabled ?? false
            symbol: "forward.end.fill"
            foreground: "white"
            Accessible.name: qsTr("Next shared song")
            onClicked: root.strip.next()
        }
    }
}
