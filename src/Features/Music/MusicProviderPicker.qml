import QtQuick
import Hv.DesignSystem
import Hv.Music

// The sheet's provider picker: one segment per provider, the chosen one raised.
Row {
    id: root

    required property MusicSheetModel sheet

    objectName: "party.music.provider"
    // Its buttons dim themselves when it is off; dimming the row as well left the names unreadable.
    enabled: root.sheet?.picker.enabled ?? false
    spacing: 2
    Accessible.role: Accessible.PageTabList
    Accessible.name: qsTr("Music provider")
    Accessible.description: root.sheet?.picker.hint ?? ""

    Repeater {
        model: [qsTr("Spotify"), qsTr("Apple Music")]

        MusicButton {
            id: segment

            required property int index
            required property string modelData
            readonly property bool selected: (root.sheet?.picker.index ?? 0) === segment.index

            objectName: "party.music.provider." + (segment.index === 0 ? "spotify" : "apple_music")
            width: (root.width - 2) / 2
            fullWidth: true
            bordered: true
            text: segment.modelData
            font: segment.selected ? Theme.subheadlineSemiboldFont : Theme.subheadlineFont
            Accessible.name: segment.modelData
            Accessible.selected: segment.selected
            Accessible.description: root.sheet?.picker.hint ?? ""
            onClicked: root.sheet.provider.select(segment.index)

            background: Rectangle {
                radius: 8
                color: segment.selected ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.22) : "white")
                                        : (Theme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.06))
                border.width: segment.visualFocus ? 2 : (segment.selected && !Theme.dark ? 1 : 0)
                border.color: segment.visualFocus ? Theme.focusRing : Theme.separator
            }
        }
    }
}
