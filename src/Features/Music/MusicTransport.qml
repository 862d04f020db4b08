import QtQuick
import Hv.Music

// Previous, play or pause, and next, for the shared song.
Row {
    id: root

    required property MusicSheetModel sheet

    objectName: "party.music.transport"
    visible: root.sheet?.nowPlaying.hasPlayback ?? false
    enabled: root.sheet?.nowPlaying.controlsEnabled ?? false
    opacity: enabled ? 1 : 0.5
    anchors.horizontalCenter: parent.horizontalCenter
    spacing: 8

    MusicButton {
        objectName: "party.music.previous"
        width: 44
        height: 44
        fullWidth: true
        bordered: true
        symbol: "backward.end.fill"
        Accessible.name: qsTr("Previous shared song")
        onClicked: root.sheet.previous()
    }
    MusicButton {
        objectName: "party.music.playPause"
        width: 52
        height: 44
        fullWidth: true
        prominent: true
        symbolSize: 20
        symbol: (root.sheet?.nowPlaying.isPlaying ?? false) ? "pause.fill" : "play.fill"
        Accessible.name: root.sheet?.nowPlaying.playPauseLabel ?? ""
        onClicked: root.sheet.playPause()
    }
    MusicButton {
        objectName: "party.music.next"
        width: 44
        height: 44
        fullWidth: true
        bordered: true
        symbol: "forward.end.fill"
        Accessible.name: qsTr("Next shared song")
        onClicked: root.sheet.next()
    }
}
