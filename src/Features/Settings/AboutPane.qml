import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Settings

// The About pane: the app's tile, its name, the version and build it runs, and its application id.
SettingsPane {
    id: root

    required property AboutPaneModel model

    title: root.model.title
    subtitle: root.model.subtitle

    FormSection {
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            spacing: 14

            Rectangle {
                implicitWidth: 64
                implicitHeight: 64
                radius: 14
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.lighter(Theme.accent, 1.15) }
                    GradientStop { position: 1; color: Qt.darker(Theme.accent, 1.2) }
                }
                Accessible.ignored: true

                Symbol {
                    anchors.centerIn: parent
                    name: "video.fill"
                    size: 30
                    color: "white"
                }
            }
            ColumnLayout {
                spacing: 3

                Label {
                    text: qsTr("Hovella")
                    font.family: Theme.title2Font.family
                    font.pixelSize: Theme.bodyFont.pixelSize + 4
                    font.weight: Font.DemiBold
                    color: Theme.label
                }
                Label {
                    objectName: "settings.about.version"
                    text: root.model.versionText
                    textFormat: Text.PlainText
                    font: Theme.bodyFont
                    color: Theme.secondaryLabel
                }
                Label {
                    objectName: "settings.about.applicationID"
                    text: root.model.applicationID
                    textFormat: Text.PlainText
                    font.family: Theme.monospaceFontFamily
                    font.pixelSize: Theme.captionFont.pixelSize
                    color: Theme.disabledLabel
                }
            }
            Item {
                Layout.fillWidth: true
            }
        }
    }
}
