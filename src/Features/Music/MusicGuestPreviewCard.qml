import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Music

// The card a guest sees while the party listens together: who leads, the track, and that the controls are the
// members'.
Rectangle {
    id: root

    required property MusicSheetModel sheet

    objectName: "party.music.nowPlaying"
    visible: root.sheet?.guestPreview.shows ?? false
    height: preview.implicitHeight + 24
    radius: 14
    color: Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.04)
    Accessible.role: Accessible.Grouping
    Accessible.name: root.sheet?.guestPreview.heading ?? ""

    Column {
        id: preview
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 12

        Label { textFormat: Text.PlainText; text: root.sheet?.guestPreview.heading ?? ""; font: Theme.bodySemiboldFont; color: Theme.label }
        MusicTrackRow {
            width: preview.width
            nowPlaying: root.sheet?.nowPlaying ?? null
            namePrefix: "party.music.preview."
            side: 72
            artworkRadius: 10
            artistFont: Theme.bodyFont
        }
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr("Guests can see what's playing. Music controls are available to party members.")
            font: Theme.captionFont
            color: Theme.secondaryLabel
        }
    }
}
