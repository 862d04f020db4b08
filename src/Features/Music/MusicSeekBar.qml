import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Music

// The playback position: a drag commits when it ends, an arrow key at once; the thumb follows the playback
// whenever the user lets go.
Column {
    id: root

    required property MusicSheetModel sheet

    visible: root.sheet?.nowPlaying.showsSeek ?? false
    width: parent.width
    spacing: 4

    Slider {
        id: seekSlider
        objectName: "party.music.seek"
        width: parent.width
        from: 0
        to: Math.max(1, root.sheet?.nowPlaying.durationMS ?? 1)
        enabled: root.sheet?.nowPlaying.controlsEnabled ?? false
        Accessible.name: qsTr("Playback position")
        Accessible.description: (root.sheet?.sliders.positionText ?? "") + " / " + (root.sheet?.nowPlaying.durationText ?? "")
        onPressedChanged: pressed ? root.sheet.sliders.beginSeek() : root.sheet.sliders.endSeek(value)
        // A drag commits when it ends; an arrow key commits at once.
        onMoved: pressed ? root.sheet.sliders.dragSeek(value) : root.sheet.sliders.endSeek(value)
    }
    // The thumb follows the playback again whenever the user lets go (moving it breaks a plain binding).
    Binding {
        target: seekSlider
        property: "value"
        value: root.sheet?.sliders.position ?? 0
        when: !seekSlider.pressed
    }
    Item {
        width: parent.width
        height: elapsed.implicitHeight

        Label { id: elapsed; textFormat: Text.PlainText; text: root.sheet?.sliders.positionText ?? ""; font: Theme.captionFont; color: Theme.secondaryLabel }
        Label {
            anchors.right: parent.right
            text: root.sheet?.nowPlaying.durationText ?? ""
            textFormat: Text.PlainText
            font: Theme.captionFont
            color: Theme.secondaryLabel
        }
    }
}
