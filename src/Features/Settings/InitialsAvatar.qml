import QtQuick
import Hv.DesignSystem

// The account's round badge: the initials the model formed, white on the accent's gradient. Decorative: the
// name beside it is what a screen reader reads.
Rectangle {
    id: root

    required property string initials

    implicitWidth: 38
    implicitHeight: 38
    radius: width / 2
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.lighter(Theme.accent, 1.15) }
        GradientStop { position: 1; color: Qt.darker(Theme.accent, 1.2) }
    }
    Accessible.ignored: true

    Text {
        anchors.centerIn: parent
        text: root.initials
        textFormat: Text.PlainText
        font.family: Theme.calloutFont.family
        font.pixelSize: Theme.calloutFont.pixelSize
        font.weight: Font.DemiBold
        color: "white"
    }
}
