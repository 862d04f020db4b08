import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Onboarding

// Holds back `content` until `model` has compared this build with the release policy: a progress indicator
// while it checks, the update screen when the build is below the minimum, the unavailable screen when nothing
// decided the check. Without a model the content shows at once. The content is made once the gate is passed
// and stays (a passed gate never closes again).
Item {
    id: root

    property AppVersionGateModel model: null
    property Component content
    readonly property bool passed: !root.model || root.model.state === AppVersionGateModel.Ready

    Loader {
        id: contentLoader
        anchors.fill: parent
        active: root.passed
        sourceComponent: root.content
    }

    Loader {
        anchors.fill: parent
        active: !root.passed
        sourceComponent: {
            if (!root.model)
                return null
            switch (root.model.state) {
            case AppVersionGateModel.UpdateRequired: return updateRequired
            case AppVersionGateModel.Unavailable: return unavailable
            }
            return checking
        }
    }

    Component.onCompleted: if (root.model) root.model.appear()
    Component.onDestruction: if (root.model) root.model.disappear()

    Component {
        id: checking
        Item {
            objectName: "appVersion.checking"
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 12
                Spinner {
                    Layout.alignment: Qt.AlignHCenter
                    running: true
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("Checking for updates…")
                    font: Theme.bodyFont
                    color: Theme.secondaryLabel
                }
            }
        }
    }

    Component {
        id: updateRequired
        Item {
            objectName: "appVersion.updateRequired"
            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(480, parent.width - 64)
                spacing: 20

                Symbol {
                    Layout.alignment: Qt.AlignHCenter
                    name: "arrow.down.app.fill"
                    size: 48
                    color: Theme.accent
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: qsTr("Update Required")
                    font.family: Theme.largeTitleFont.family
                    font.pixelSize: Theme.largeTitleFont.pixelSize
                    font.bold: true
                    color: Theme.label
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: qsTr("Install the latest Hovella release to continue.")
                    font: Theme.bodyFont
                    color: Theme.secondaryLabel
                }
                BubbleButton {
                    objectName: "appVersion.openDownload"
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("Open Download")
                    onClicked: root.model.openDownload()
                }
            }
        }
    }

    Component {
        id: unavailable
        Item {
            objectName: "appVersion.unavailable"
            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(480, parent.width - 64)
                spacing: 16

                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: qsTr("Unable to Check for Updates")
                    font.family: Theme.title2Font.family
                    font.pixelSize: Theme.title2Font.pixelSize
                    font.bold: true
                    color: Theme.label
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: qsTr("Check your connection, then try again.")
                    font: Theme.bodyFont
                    color: Theme.secondaryLabel
                }
                BubbleButton {
                    objectName: "appVersion.tryAgain"
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("Try Again")
                    onClicked: root.model.tryAgain()
                }
            }
        }
    }
}
