import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Music

// The track playing, as the sheet shows it twice: the artwork beside its name, artist and context. The guest's
// preview card and the member's now playing differ only in their sizes and the names tests find them by.
Row {
    id: root

    // The sheet's now playing part; its track fields are drawn as they stand.
    required property var nowPlaying
    // Before "artwork", "title" and "artist": each part's objectName.
    required property string namePrefix
    property int side: 76
    property real artworkRadius: side * 0.12
    property font artistFont: Theme.subheadlineFont

    spacing: 12

    MusicArtwork {
        objectName: root.namePrefix + "artwork"
        side: root.side
        radius: root.artworkRadius
        source: root.nowPlaying?.artworkURL ?? ""
    }
    Column {
        anchors.verticalCenter: parent.verticalCenter
        width: root.width - root.side - root.spacing
        spacing: 3

        Label {
            objectName: root.namePrefix + "title"
            width: parent.width
            text: root.nowPlaying?.trackName ?? ""
            textFormat: Text.PlainText
            font: Theme.bodySemiboldFont
            color: Theme.label
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
        }
        Label {
            objectName: root.namePrefix + "artist"
            text: root.nowPlaying?.artistName ?? ""
            textFormat: Text.PlainText
            font: root.artistFont
            color: Theme.secondaryLabel
        }
        Label { textFormat: Text.PlainText; text: root.nowPlaying?.context ?? ""; font: Theme.captionFont; color: Theme.secondaryLabel }
    }
}
