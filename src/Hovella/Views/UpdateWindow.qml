import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.AppViews

// What an update check found: shown for the user's own checks, and for background checks that found a release.
Window {
    id: root

    required property Updater updater

    objectName: "app.update"
    title: qsTr("Software Update")
    flags: Qt.Dialog
    width: 420
    height: column.implicitHeight + 2 * Theme.space5
    minimumWidth: 420
    maximumWidth: 420
    minimumHeight: root.height
    maximumHeight: root.height
    color: Theme.windowBackground
    visible: root.updater.showingResult

    onClosing: root.updater.dismissResult()

    ColumnLayout {
        id: column

        anchors.fill: parent
        anchors.margins: Theme.space5
        spacing: Theme.space3

        Label {
            objectName: "app.update.title"
            Layout.fillWidth: true
            text: root.updater.resultTitle
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.bodySemiboldFont
            color: Theme.label
        }
        Label {
            objectName: "app.update.text"
            Layout.fillWidth: true
            text: root.updater.resultText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.calloutFont
            color: Theme.secondaryLabel
        }
        PanelButton {
            objectName: "app.update.ok"
            Layout.alignment: Qt.AlignRight
            text: qsTr("OK")
            prominent: true
            focus: true
            onClicked: root.updater.dismissResult()
        }
    }
}
