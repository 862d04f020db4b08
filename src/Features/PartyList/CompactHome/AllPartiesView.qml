import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Hv.DesignSystem
import Hv.CreateHang
import Hv.Parties
import Hv.PartyList

// The single-column home: the product name and the profile photo, friends and suggested people as bubbles, the
// live and earlier hangs, and the start button; the create-hang, profile and friend invite sheets open over it.
Item {
    id: root

    required property AllPartiesModel home
    property real maxContentWidth: 560
    //! The live call surface the presenter shows in the call sheet; the column only decides when.
    property Component callSurface: null

    objectName: "home.column"
    Component.onCompleted: root.home.appeared()

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    ListModel { id: noMatches }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.maximumWidth: root.maxContentWidth
            Layout.alignment: Qt.AlignHCenter
            Layout.margins: 16
            Layout.bottomMargin: 8
            spacing: 8

            Label {
                objectName: "home.title"
                text: qsTr("Hovella")
                font: Theme.largeTitleFont
                color: Theme.label
                Accessible.role: Accessible.Heading
            }
            Item { Layout.fillWidth: true }
            SquishyButton {
                objectName: "home.profile"
                padding: 0
                Accessible.name: qsTr("Profile")
                onClicked: root.home.profile.open()
                contentItem: ProfilePhotoAvatar {
                    // A new version rebuilds nothing by itself; the photo item follows the store's changes.
                    name: root.home.profile.userName
                    userId: root.home.profile.userId
                    photos: root.home.profile.photos
                    size: 38
                }
            }
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: Math.min(parent.width, root.maxContentWidth) - 32
                x: (parent.width - width) / 2
                spacing: 4

                Label {
                    objectName: "home.friends"
                    Layout.topMargin: 16
                    Layout.bottomMargin: 4
                    text: "Friends"
                    font: Theme.subheadlineSemiboldFont
                    color: Theme.secondaryLabel
                }

                ListView {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 112
                    orientation: ListView.Horizontal
                    spacing: 12
                    clip: true
                    model: root.home.friends
                    delegate: FriendBubble {
                        required property int index
                        required property string identifier
                        objectName: identifier
                        isOn: false
                        enabled: !root.home.view.startingSession
                        onClicked: root.home.startHangWithFriend(index)
                    }
                    footer: Item {
                        width: invite.width + 12
                        height: invite.height
                        SquishyButton {
                            id: invite
                            objectName: "home.friend.invite"
                            x: 12
                            padding: 0
                            enabled: !root.home.invite.loading
                            Accessible.name: root.home.invite.loading ? qsTr("Preparing friend invite") : qsTr("Invite friends")
                            onClicked: root.home.invite.start()
                            contentItem: Column {
                                spacing: 8
                                width: 88
                                Item {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    width: 64
                                    height: 64
                                    Rectangle {
                                        anchors.fill: parent
                                        radius: 32
                                        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
                                    }
                                    // A dashed ring inside the edge: 6 on, 5 off (the pattern counts in line widths).
                                    Shape {
                                        anchors.fill: parent
                                        ShapePath {
                                            strokeColor: Theme.accent
                                            strokeWidth: 2
                                            strokeStyle: ShapePath.DashLine
                                            dashPattern: [3, 2.5]
                                            capStyle: ShapePath.FlatCap
                                            joinStyle: ShapePath.MiterJoin
                                            fillColor: "transparent"
                                            startX: 63
                                            startY: 32
                                            PathAngleArc { centerX: 32; centerY: 32; radiusX: 31; radiusY: 31; startAngle: 0; sweepAngle: 360 }
                                        }
                                    }
                                    Spinner {
                                        anchors.centerIn: parent
                                        visible: root.home.invite.loading
                                        running: visible
                                    }
                                    Symbol {
                                        anchors.centerIn: parent
                                        visible: !root.home.invite.loading
                                        name: "plus"
                                        size: 24
                                        color: Theme.green
                                    }
                                }
                                Label {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: qsTr("Invite")
                                    font: Theme.subheadlineSemiboldFont
                                    color: Theme.secondaryLabel
                                }
                            }
                        }
                    }
                }

                Label {
                    objectName: "home.suggestedPeople"
                    visible: root.home.suggested.count > 0
                    Layout.topMargin: 16
                    Layout.bottomMargin: 4
                    text: "People you may know"
                    font: Theme.subheadlineSemiboldFont
                    color: Theme.secondaryLabel
                }

                ListView {
                    visible: root.home.suggested.count > 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: 112
                    orientation: ListView.Horizontal
                    spacing: 12
                    clip: true
                    model: root.home.suggested
                    delegate: FriendBubble {
                        required property int index
                        required property string identifier
                        objectName: identifier
                        isOn: false
                        enabled: !root.home.view.startingSession
                        onClicked: root.home.startHangWithSuggested(index)
                    }
                }

                Spinner {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 32
                    visible: root.home.view.listState === CompactHomeKinds.ListLoading
                    running: visible
                }

                StatusRow {
                    objectName: "parties.error"
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    Layout.bottomMargin: 16
                    visible: root.home.view.listState === CompactHomeKinds.ListFailed
                    label: qsTr("Home")
                    value: root.home.view.listFailure
                    ok: false
                }

                ColumnLayout {
                    objectName: "parties.emptyState"
                    Layout.fillWidth: true
                    Layout.topMargin: 64
                    visible: root.home.view.showsEmptyState
                    spacing: 12

                    Symbol {
                        Layout.alignment: Qt.AlignHCenter
                        name: root.home.view.emptySymbol
                        size: 42
                        color: Theme.green
                    }
                    Label {
                        objectName: "parties.empty"
                        Layout.alignment: Qt.AlignHCenter
                        text: root.home.view.emptyTitle
                        font: Theme.bodySemiboldFont
                        color: Theme.label
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: 300
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: root.home.view.emptyMessage
                        font: Theme.subheadlineFont
                        color: Theme.secondaryLabel
                    }
                }

                Label {
                    objectName: "parties.section.live"
                    visible: root.home.view.listState === CompactHomeKinds.ListLoaded && root.home.liveParties.count > 0
                    Layout.topMargin: 16
                    Layout.bottomMargin: 4
                    text: "Live now"
                    font: Theme.subheadlineSemiboldFont
                    color: Theme.secondaryLabel
                }

                Repeater {
                    model: root.home.view.listState === CompactHomeKinds.ListLoaded ? root.home.liveParties : null
                    delegate: PartyRow {
                        required property int index
                        Layout.fillWidth: true
                        enabled: !root.home.view.startingSession
                        onClicked: root.home.joinLive(index)
                    }
                }

                Label {
                    objectName: "parties.section.earlier"
                    visible: root.home.view.listState === CompactHomeKinds.ListLoaded && root.home.earlierParties.count > 0
                    Layout.topMargin: 16
                    Layout.bottomMargin: 4
                    text: "Earlier"
                    font: Theme.subheadlineSemiboldFont
                    color: Theme.secondaryLabel
                }

                Repeater {
                    model: root.home.view.listState === CompactHomeKinds.ListLoaded ? root.home.earlierParties : null
                    delegate: PartyRow {
                        required property int index
                        Layout.fillWidth: true
                        enabled: !root.home.view.startingSession
                        onClicked: root.home.openEarlier(index)
                    }
                }

                Label {
                    objectName: "parties.actionError"
                    Layout.fillWidth: true
                    visible: root.home.view.actionError !== ""
                    text: root.home.view.actionError
                    font: Theme.subheadlineFont
                    color: Theme.errorText
                    wrapMode: Text.Wrap
                    Accessible.name: qsTr("Action failed: %1").arg(root.home.view.actionError)
                }

                Item { Layout.preferredHeight: 24 }
            }
        }

        SquishyButton {
            objectName: "parties.create"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 320
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            visible: !root.home.view.hasCurrentParty
            enabled: !root.home.view.startingSession
            padding: 0
            Accessible.name: qsTr("Start hang")
            onClicked: root.home.startNewHang()
            contentItem: HangStartButtonLabel {
                previewModel: noMatches
                isStarting: root.home.view.startingSession
                title: root.home.view.startingSession ? qsTr("Starting…") : qsTr("Start hang")
                overflowText: ""
                emptySystemImage: "video.fill"
            }
        }
    }

    // While the call lives in the mini call window; a tap brings that window forward.
    SquishyButton {
        objectName: "party.miniPlaceholder"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        visible: root.home.placeholderVisible
        padding: 0
        Accessible.name: qsTr("Call is in Mini Call")
        onClicked: root.home.showMiniCall()
        contentItem: Rectangle {
            implicitWidth: placeholderRow.implicitWidth + 24
            implicitHeight: placeholderRow.implicitHeight + 16
            radius: 8
            color: Theme.accent
            Row {
                id: placeholderRow
                anchors.centerIn: parent
                spacing: 6
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "rectangle.inset.filled"
                    size: 16
                    color: Theme.onAccent
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Call is in Mini Call")
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: Theme.onAccent
                }
            }
        }
    }

    // Rings are offered only while the user is in no party.
    Loader {
        objectName: "home.ringOverlay"
        anchors.fill: parent
        active: root.home.ring !== null && root.home.view.showsRingOverlay
        sourceComponent: IncomingRingOverlay { model: root.home.ring }
    }

    // The live call: it closes only when the call ends or moves to the mini call window, never from itself.
    CompactHomeSheet {
        objectName: "home.liveCallSheet"
        width: Math.max(460, root.width - 32)
        height: Math.max(520, root.height - 32)
        shown: root.home.liveCallVisible
        sheetContent: root.callSurface
    }

    CompactHomeSheet {
        objectName: "home.createSheetPopup"
        width: Math.min(root.width - 32, 520)
        height: Math.min(root.height - 32, 600)
        shown: root.home.createSheet !== null
        sheetContent: Component { CreatePartySheet { sheet: root.home.createSheet } }
    }

    CompactHomeSheet {
        width: 440
        height: 360
        shown: root.home.profile.sheet !== null
        sheetContent: Component { ProfileSheet { sheet: root.home.profile.sheet } }
    }

    CompactHomeSheet {
        width: 440
        height: 260
        shown: root.home.invite.share !== null
        sheetContent: Component { FriendInviteShareSheet { sheet: root.home.invite.share } }
    }
}
