import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Onboarding

// "Plan your first hang".
Item {
    id: root

    required property RootRouter router

    objectName: "onboarding.firstFriends"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(480, root.width - 48)
        spacing: 8

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Plan your first hang")
            font: Theme.largeTitleFont
            color: Theme.label
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Choose people to prefill the hang. You'll review it before anyone is called.")
            font: Theme.subheadlineFont
            color: Theme.secondaryLabel
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 32
            spacing: 8
            SquishyButton {
                objectName: "onboarding.firstFriends.skip"
                text: qsTr("Skip")
                Accessible.name: qsTr("Skip first hang setup")
                onClicked: root.router.finishFirstFriends([])
            }
        }
    }
}
