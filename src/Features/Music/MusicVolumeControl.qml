import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Music

// The music volume: its title, the whole percent the sheet writes, the slider and its caption.
Column {
    id: root

    required property MusicSheetModel sheet

    visible: root.sheet?.actions.showsVolume ?? false
    width: parent.width
    spacing: 8

    Item {
        width: parent.width
        height: volumeTitle.implicitHeight

        Row {
            spacing: 6
            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "speaker.wave.2.fill"; size: 14; color: Theme.label }
            Label { id: volumeTitle; text: qsTr("Music volume"); font: Theme.bodyFont; color: Theme.label }
        }
        Label {
            anchors.right: parent.right
            text: root.sheet?.sliders.volumeText ?? ""
            textFormat: Text.PlainText
            font: Theme.bodyFont
            color: Theme.secondaryLabel
        }
    }
    Slider {
        id: volumeSlider
        objectName: "party.music.volume"
        width: parent.width
        from: 0
        to: 100
        stepSize: 1
        Accessible.name: qsTr("Music volume")
        onMoved: pressed ? root.sheet.sliders.dragVolume(value) : root.sheet.sliders.endVolume(value)
        onPressedChanged: if (!pressed) root.sheet.sliders.endVolume(value)
    }
    Binding {
        target: volumeSlider
        property: "value"
        value: root.sheet?.sliders.volume ?? 50
        when: !volumeSlider.pressed
    }
    Label {
        width: parent.width
        wrapMode: Text.Wrap
        text: root.sheet?.actions.volumeCaption ?? ""
        textFormat: Text.PlainText
        font: Theme.captionFont
        color: Theme.secondaryLabel
    }
}
