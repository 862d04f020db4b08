import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.CreateHang

// The create-hang sheet: pick friends (or start alone), see the crew, start the hang or start it and copy its
// invite link. The presenter puts it in a sheet and closes it on `sheet.dismissRequested`; while a start runs
// (`sheet.busy`) it should refuse to close on an outside click. Cancel and Escape always close it.
Item {
    id: root

    required property CreatePartySheetModel sheet

    objectName: "parties.createSheet"
    implicitWidth: 520
    implicitHeight: 560
    onVisibleChanged: {
        if (root.visible)
            root.sheet.picks.seedPicks()
    }
    Component.onCompleted: root.sheet.picks.seedPicks()

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.sheet.cancel()
    }

    // Rounded as the sheet that holds it.
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: Theme.windowBackground
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 24
        anchors.bottomMargin: bottomBar.height
        spacing: 16

        RowLayout {
            Layout.fillWidth: true

            Label {
                objectName: "parties.createTitle"
                text: qsTr("Start a hang")
                font: Theme.title2Font
                color: Theme.label
                Accessible.role: Accessible.Heading
            }
            Item { Layout.fillWidth: true }
            SquishyButton {
                objectName: "parties.cancelCreate"
                text: qsTr("Cancel")
                foreground: Theme.accentText
                onClicked: root.sheet.cancel()
            }
        }

        CrewRow {
            picks: root.sheet.picks
            Layout.fillWidth: true
            Layout.minimumHeight: 56
            Layout.preferredHeight: 56
        }

        GridView {
            id: grid
            objectName: "parties.people"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.sheet.picks.hasPeople
            clip: true
            topMargin: 8
            bottomMargin: 8
            // Adaptive columns at least 88 wide with 8 between them.
            readonly property int columns: Math.max(1, Math.floor((width + 8) / (88 + 8)))
            cellWidth: Math.floor(width / grid.columns)
            cellHeight: 64 + 8 + 22 + 16
            model: root.sheet.picks.people
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            delegate: Item {
                id: cell
                required property int index
                required property string name
                required property string shortName
                required property bool isOn
                required property string identifier
                width: grid.cellWidth
                height: grid.cellHeight

                FriendBubble {
                    anchors.horizontalCenter: parent.horizontalCenter
                    objectName: cell.identifier
                    name: cell.name
                    shortName: cell.shortName
                    isOn: cell.isOn
                    onClicked: root.sheet.picks.toggleRow(cell.index)
                }
            }
        }

        ColumnLayout {
            objectName: "parties.noPeople"
            Layout.fillWidth: true
            Layout.topMargin: 8
            visible: !root.sheet.picks.hasPeople
            spacing: 8

            Label {
                text: qsTr("No friends to add yet")
                font: Theme.bodySemiboldFont
                color: Theme.label
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Start the hang to see the room. We’ll help you invite someone once you’re inside.")
                font: Theme.subheadlineFont
                color: Theme.secondaryLabel
                wrapMode: Text.Wrap
            }
        }

        Item {
            Layout.fillHeight: true
            visible: !root.sheet.picks.hasPeople
        }
    }

    Rectangle {
        id: bottomBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: bar.implicitHeight + 8 + 12
        // Its lower corners follow the sheet's; the upper ones meet the content square.
        radius: 14
        color: Theme.controlBackground

        Rectangle {
            anchors.top: parent.top
            width: parent.width
            height: parent.radius
            color: parent.color
        }
        Rectangle {
            anchors.top: parent.top
            width: parent.width
            height: 1
            color: Theme.separator
        }

        ColumnLayout {
            id: bar
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            anchors.topMargin: 8
            spacing: 8

            Label {
                objectName: "parties.createError"
                Layout.fillWidth: true
                visible: root.sheet.actionError !== ""
                text: root.sheet.actionError
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.errorText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            SquishyButton {
                objectName: "parties.copyLink"
                Layout.alignment: Qt.AlignHCenter
                enabled: !root.sheet.busy
                leftPadding: 12
                rightPadding: 12
                topPadding: 4
                bottomPadding: 4
                Accessible.name: qsTr("Start the hang and copy its invite link")
                onClicked: root.sheet.startAndCopyLink()

                contentItem: Row {
                    spacing: 4

                    Spinner {
                        objectName: "parties.copyLink.progress"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.sheet.copyingLink
                        running: root.sheet.copyingLink
                        implicitWidth: 14
                        implicitHeight: 14
                    }
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !root.sheet.copyingLink
                        name: "link"
                        size: 14
                        color: Theme.secondaryLabel
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.sheet.copyLinkTitle
                        textFormat: Text.PlainText
                        font: Theme.subheadlineSemiboldFont
                        color: Theme.secondaryLabel
                    }
                }
            }

            SquishyButton {
                objectName: "parties.confirmCreate"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 320
                Layout.fillWidth: true
                enabled: !root.sheet.busy
                padding: 0
                Accessible.name: root.sheet.startTitle
                onClicked: root.sheet.start()

                contentItem: HangStartButtonLabel {
                    previewModel: root.sheet.startPreview
                    isStarting: root.sheet.creating
                    title: root.sheet.startTitle
                    overflowText: root.sheet.startOverflowText
                    emptySystemImage: "video.fill"
                }
            }
        }
    }
}
