import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem

// The frame every pane shares: a title, one explanatory sentence and the pane's form below them, on the window
// background. The form scrolls when the window is too short for it.
Rectangle {
    id: root

    required property string title
    required property string subtitle
    default property alias content: form.data

    color: Theme.windowBackground

    ScrollView {
        id: scroller

        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scroller.availableWidth
            spacing: 18

            ColumnLayout {
                Layout.topMargin: 24
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                spacing: 4

                Label {
                    objectName: "settings.pane.title"
                    text: root.title
                    textFormat: Text.PlainText
                    font.family: Theme.title2Font.family
                    font.pixelSize: Theme.title2Font.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.label
                    Accessible.role: Accessible.Heading
                }
                Label {
                    objectName: "settings.pane.subtitle"
                    Layout.fillWidth: true
                    text: root.subtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font: Theme.calloutFont
                    color: Theme.secondaryLabel
                }
            }
            ColumnLayout {
                id: form

                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.bottomMargin: 24
                spacing: 18
            }
        }
    }
}
