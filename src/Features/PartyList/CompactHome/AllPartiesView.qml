import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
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

                PeopleStrip {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 112
                    model: root.home.friends
                    starting: root.home.view.startingSession
                    onPicked: index => root.home.startHangWithFriend(index)
                    footer: Item {
                        width: invite.width + 12
                        height: invite.height
                        InviteFriendsBubble {
                            id: invite
                            x: 12
                            loading: root.home.invite.loading
                            onClicked: root.home.invite.start()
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

                PeopleStrip {
                    visible: root.home.suggested.count > 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: 112
                    model: root.home.suggested
                    starting: root.home.view.startingSession
                    onPicked: index => root.home.startHangWithSuggested(index)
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
                        textFormat: Text.PlainText
                        font: Theme.bodySemiboldFont
                        color: Theme.label
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: 300
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: root.home.view.emptyMessage
                        textFormat: Text.PlainText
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
                    textFormat: Text.PlainText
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
    MiniCallPlaceholder {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        visible: root.home.placeholderVisible
        onClicked: root.home.showMiniCall()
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
