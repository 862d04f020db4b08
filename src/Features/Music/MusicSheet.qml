import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Music

// "Listen together": the provider, the party's listening session, playback, the music volume and the call's
// audio balance. Every rule is in MusicSheetModel; this view draws its values and forwards input.
Flickable {
    id: root

    // Null for a moment when the sheet closes: the model goes before this view does.
    required property MusicSheetModel sheet
    signal done()

    objectName: "party.music.content"
    contentHeight: content.implicitHeight
    implicitHeight: content.implicitHeight
    implicitWidth: 420
    clip: true
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    Component.onCompleted: root.sheet?.appeared()
    Component.onDestruction: root.sheet?.disappeared()

    Column {
        id: content

        width: Math.min(root.width, 560)
        anchors.horizontalCenter: parent.horizontalCenter
        padding: 16
        spacing: 16

        readonly property real innerWidth: width - 32

        // Title and Done.
        Item {
            width: content.innerWidth
            height: Math.max(heading.implicitHeight, doneButton.implicitHeight)

            Label {
                id: heading
                anchors.centerIn: parent
                text: qsTr("Listen together")
                font: Theme.bodySemiboldFont
                color: Theme.label
            }
            MusicButton {
                id: doneButton
                objectName: "party.music.done"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Done")
                foreground: Theme.accentText
                onClicked: root.done()
            }
        }

        // Guest preview card.
        Rectangle {
            objectName: "party.music.nowPlaying"
            visible: root.sheet?.showsGuestPreview ?? false
            width: content.innerWidth
            height: preview.implicitHeight + 24
            radius: 14
            color: Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.04)
            Accessible.role: Accessible.Grouping
            Accessible.name: root.sheet?.guestPreviewHeading ?? ""

            Column {
                id: preview
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 12

                Label { text: root.sheet?.guestPreviewHeading ?? ""; font: Theme.bodySemiboldFont; color: Theme.label }
                Row {
                    spacing: 12

                    MusicArtwork {
                        objectName: "party.music.preview.artwork"
                        side: 72
                        radius: 10
                        source: root.sheet?.artworkURL ?? ""
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        width: preview.width - 84
                        spacing: 3

                        Label {
                            objectName: "party.music.preview.title"
                            width: parent.width
                            text: root.sheet?.trackName ?? ""
                            font: Theme.bodySemiboldFont
                            color: Theme.label
                            maximumLineCount: 2
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                        }
                        Label {
                            objectName: "party.music.preview.artist"
                            text: root.sheet?.artistName ?? ""
                            font: Theme.bodyFont
                            color: Theme.secondaryLabel
                        }
                        Label { text: root.sheet?.playbackContext ?? ""; font: Theme.captionFont; color: Theme.secondaryLabel }
                    }
                }
                Label {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: qsTr("Guests can see what's playing. Music controls are available to party members.")
                    font: Theme.captionFont
                    color: Theme.secondaryLabel
                }
            }
        }

        // Provider picker: one segment per provider.
        Row {
            id: picker
            objectName: "party.music.provider"
            // Its buttons dim themselves when it is off; dimming the row as well left the names unreadable.
            enabled: root.sheet?.providerPickerEnabled ?? false
            spacing: 2
            Accessible.role: Accessible.PageTabList
            Accessible.name: qsTr("Music provider")
            Accessible.description: root.sheet?.providerHint ?? ""

            Repeater {
                model: [qsTr("Spotify"), qsTr("Apple Music")]

                MusicButton {
                    id: segment

                    required property int index
                    required property string modelData
                    readonly property bool selected: (root.sheet?.providerIndex ?? 0) === segment.index

                    objectName: "party.music.provider." + (segment.index === 0 ? "spotify" : "apple_music")
                    width: (content.innerWidth - 2) / 2
                    fullWidth: true
                    bordered: true
                    text: segment.modelData
                    font: segment.selected ? Theme.subheadlineSemiboldFont : Theme.subheadlineFont
                    Accessible.name: segment.modelData
                    Accessible.selected: segment.selected
                    Accessible.description: root.sheet?.providerHint ?? ""
                    onClicked: root.sheet.selectProvider(segment.index)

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

        // Session section.
        Column {
            objectName: "party.music.session"
            visible: root.sheet?.showsSessionSection ?? false
            width: content.innerWidth
            spacing: 12

            Item {
                visible: root.sheet?.showsSessionRow ?? false
                width: parent.width
                height: Math.max(sessionTitle.implicitHeight, sessionButtons.implicitHeight)

                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6

                    Symbol { anchors.verticalCenter: parent.verticalCenter; name: "person.2.wave.2.fill"; size: 15; color: Theme.label }
                    Label {
                        id: sessionTitle
                        objectName: "party.music.sessionTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.sheet?.sessionRowTitle ?? ""
                        font: Theme.subheadlineSemiboldFont
                        color: Theme.label
                    }
                }
                // Stop for the leader, Leave for a follower, Join for a member who only watches.
                Row {
                    id: sessionButtons

                    readonly property int kind: root.sheet?.sessionButton ?? MusicSheetModel.None

                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter

                    MusicButton {
                        objectName: "party.music.stop"
                        visible: sessionButtons.kind === MusicSheetModel.Stop
                        enabled: root.sheet?.sessionButtonEnabled ?? false
                        destructive: true
                        font: Theme.captionFont
                        text: root.sheet?.sessionButtonTitle ?? ""
                        onClicked: root.sheet.sessionAction()
                    }
                    MusicButton {
                        objectName: "party.music.leave"
                        visible: sessionButtons.kind === MusicSheetModel.Leave
                        enabled: root.sheet?.sessionButtonEnabled ?? false
                        font: Theme.captionFont
                        text: root.sheet?.sessionButtonTitle ?? ""
                        onClicked: root.sheet.sessionAction()
                    }
                    MusicButton {
                        objectName: "party.music.join"
                        visible: sessionButtons.kind === MusicSheetModel.Join
                        enabled: root.sheet?.sessionButtonEnabled ?? false
                        prominent: true
                        text: root.sheet?.sessionButtonTitle ?? ""
                        onClicked: root.sheet.sessionAction()
                    }
                }
            }

            MusicButton {
                objectName: "party.music.start"
                visible: root.sheet?.showsStartButton ?? false
                enabled: root.sheet?.startEnabled ?? false
                width: parent.width
                fullWidth: true
                prominent: true
                symbol: "person.2.wave.2"
                text: qsTr("Start listening together")
                onClicked: root.sheet.startListening()
            }

            // Nothing playing.
            Column {
                objectName: "party.music.empty"
                visible: !(root.sheet?.hasPlayback ?? false)
                width: parent.width
                spacing: 8
                topPadding: 8
                bottomPadding: 8

                Symbol { anchors.horizontalCenter: parent.horizontalCenter; name: "music.note"; size: 30; color: Theme.secondaryLabel }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Nothing playing")
                    font: Theme.bodySemiboldFont
                    color: Theme.label
                }
                Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.sheet?.emptyStateMessage ?? ""
                    font: Theme.subheadlineFont
                    color: Theme.secondaryLabel
                }
            }

            // Now playing.
            Row {
                visible: root.sheet?.hasPlayback ?? false
                spacing: 12

                MusicArtwork {
                    objectName: "party.music.artwork"
                    side: 76
                    radius: 76 * 0.12
                    source: root.sheet?.artworkURL ?? ""
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: content.innerWidth - 88
                    spacing: 3

                    Label {
                        objectName: "party.music.title"
                        width: parent.width
                        text: root.sheet?.trackName ?? ""
                        font: Theme.bodySemiboldFont
                        color: Theme.label
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "party.music.artist"
                        text: root.sheet?.artistName ?? ""
                        font: Theme.subheadlineFont
                        color: Theme.secondaryLabel
                    }
                    Label { text: root.sheet?.playbackContext ?? ""; font: Theme.captionFont; color: Theme.secondaryLabel }
                }
            }

            // Transport.
            Row {
                objectName: "party.music.transport"
                visible: root.sheet?.hasPlayback ?? false
                enabled: root.sheet?.playbackControlsEnabled ?? false
                opacity: enabled ? 1 : 0.5
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8

                MusicButton {
                    objectName: "party.music.previous"
                    width: 44
                    height: 44
                    fullWidth: true
                    bordered: true
                    symbol: "backward.end.fill"
                    Accessible.name: qsTr("Previous shared song")
                    onClicked: root.sheet.previous()
                }
                MusicButton {
                    objectName: "party.music.playPause"
                    width: 52
                    height: 44
                    fullWidth: true
                    prominent: true
                    symbolSize: 20
                    symbol: (root.sheet?.isPlaying ?? false) ? "pause.fill" : "play.fill"
                    Accessible.name: root.sheet?.playPauseLabel ?? ""
                    onClicked: root.sheet.playPause()
                }
                MusicButton {
                    objectName: "party.music.next"
                    width: 44
                    height: 44
                    fullWidth: true
                    bordered: true
                    symbol: "forward.end.fill"
                    Accessible.name: qsTr("Next shared song")
                    onClicked: root.sheet.next()
                }
            }

            // Seek.
            Column {
                visible: root.sheet?.showsSeek ?? false
                width: parent.width
                spacing: 4

                Slider {
                    id: seekSlider
                    objectName: "party.music.seek"
                    width: parent.width
                    from: 0
                    to: Math.max(1, root.sheet?.durationMS ?? 1)
                    enabled: root.sheet?.playbackControlsEnabled ?? false
                    Accessible.name: qsTr("Playback position")
                    Accessible.description: (root.sheet?.positionText ?? "") + " / " + (root.sheet?.durationText ?? "")
                    onPressedChanged: pressed ? root.sheet.beginSeek() : root.sheet.endSeek(value)
                    // A drag commits when it ends; an arrow key commits at once.
                    onMoved: pressed ? root.sheet.dragSeek(value) : root.sheet.endSeek(value)
                }
                // The thumb follows the playback again whenever the user lets go (moving it breaks a plain binding).
                Binding {
                    target: seekSlider
                    property: "value"
                    value: root.sheet?.position ?? 0
                    when: !seekSlider.pressed
                }
                Item {
                    width: parent.width
                    height: elapsed.implicitHeight

                    Label { id: elapsed; text: root.sheet?.positionText ?? ""; font: Theme.captionFont; color: Theme.secondaryLabel }
                    Label {
                        anchors.right: parent.right
                        text: root.sheet?.durationText ?? ""
                        font: Theme.captionFont
                        color: Theme.secondaryLabel
                    }
                }
            }

            // Music volume.
            Column {
                visible: root.sheet?.showsVolume ?? false
                width: parent.width
                spacing: 8

                Item {
                    width: parent.width
                    height: volumeTitle.implicitHeight

                    Row {
                        spacing: 6
                        Symbol { anchors.verticalCenter: parent.verticalCenter; name: "speaker.wave.2.fill"; size: 14; color: Theme.label }
                        Label { id: volumeTitle; text: qsTr("Music volume"); font: Theme.bodyFont; color: Theme.label }
                    }
                    Label {
                        anchors.right: parent.right
                        text: Math.trunc(root.sheet?.volume ?? 0) + "%"
                        font: Theme.bodyFont
                        color: Theme.secondaryLabel
                    }
                }
                Slider {
                    id: volumeSlider
                    objectName: "party.music.volume"
                    width: parent.width
                    from: 0
                    to: 100
                    stepSize: 1
                    Accessible.name: qsTr("Music volume")
                    onMoved: pressed ? root.sheet.dragVolume(value) : root.sheet.endVolume(value)
                    onPressedChanged: if (!pressed) root.sheet.endVolume(value)
                }
                Binding {
                    target: volumeSlider
                    property: "value"
                    value: root.sheet?.volume ?? 50
                    when: !volumeSlider.pressed
                }
                Label {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: root.sheet?.volumeCaption ?? ""
                    font: Theme.captionFont
                    color: Theme.secondaryLabel
                }
            }

            MusicButton {
                objectName: "party.music.openProvider"
                visible: root.sheet?.showsOpenProvider ?? false
                width: parent.width
                fullWidth: true
                prominent: true
                symbol: "arrow.up.forward.app"
                text: root.sheet?.openProviderTitle ?? ""
                onClicked: root.sheet.openProvider()
            }
            MusicButton {
                objectName: "party.music.disconnect"
                visible: root.sheet?.showsDisconnect ?? false
                enabled: root.sheet?.disconnectEnabled ?? false
                destructive: true
                font: Theme.captionFont
                text: root.sheet?.disconnectTitle ?? ""
                onClicked: root.sheet.disconnectProvider()
            }
        }

        // Connection section.
        Column {
            objectName: "party.music.connection"
            visible: root.sheet?.showsConnectionSection ?? false
            width: content.innerWidth
            spacing: 12

            Row {
                spacing: 8
                Symbol { anchors.verticalCenter: parent.verticalCenter; name: "music.note"; size: 20; color: Theme.accentText }
                Label {
                    objectName: "party.music.connectionHeading"
                    text: root.sheet?.connectionHeading ?? ""
                    font: Theme.title2Font
                    color: Theme.accentText
                }
            }
            Label {
                width: parent.width
                wrapMode: Text.Wrap
                text: root.sheet?.connectionGuidance ?? ""
                font: Theme.bodyFont
                color: Theme.secondaryLabel
            }
            Label {
                objectName: "party.music.guestViewOnly"
                visible: root.sheet?.showsGuestNote ?? false
                width: parent.width
                wrapMode: Text.Wrap
                text: qsTr("Guests can see what's playing, but only party members can join or control the music.")
                font: Theme.captionFont
                color: Theme.secondaryLabel
            }
            MusicButton {
                objectName: "party.music.connect"
                visible: root.sheet?.showsConnectButton ?? false
                enabled: !(root.sheet?.isConnecting ?? false)
                width: parent.width
                fullWidth: true
                prominent: true
                symbol: (root.sheet?.isConnecting ?? false) ? "" : "link"
                text: (root.sheet?.isConnecting ?? false) ? "" : (root.sheet?.connectTitle ?? "")
                Accessible.name: root.sheet?.connectTitle ?? ""
                onClicked: root.sheet.connectProvider()

                Spinner {
                    anchors.centerIn: parent
                    visible: root.sheet?.isConnecting ?? false
                    running: visible
                    implicitWidth: 16
                    implicitHeight: 16
                }
            }
        }

        Rectangle { width: content.innerWidth; height: 1; color: Theme.separator }

        // Audio balance.
        Item {
            width: content.innerWidth
            height: Math.max(balanceText.implicitHeight, balanceButton.implicitHeight)

            Column {
                id: balanceText
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - balanceButton.width - 12
                spacing: 2

                Label { text: qsTr("Audio balance"); font: Theme.bodyFont; color: Theme.label }
                Label {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: qsTr("Choose what should stand out in your headphones.")
                    font: Theme.captionFont
                    color: Theme.secondaryLabel
                }
            }
            MusicButton {
                id: balanceButton
                objectName: "party.music.audioBalance"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                bordered: true
                symbol: "speaker.wave.2.fill"
                text: root.sheet?.audioBalanceTitle ?? ""
                Accessible.name: qsTr("Audio balance: %1").arg(root.sheet?.audioBalanceTitle ?? "")
                onClicked: balanceMenu.open()

                Menu {
                    id: balanceMenu
                    y: balanceButton.height

                    Repeater {
                        model: [
                            { raw: "moreMusic", label: qsTr("More music") },
                            { raw: "balanced", label: qsTr("Balanced") },
                            { raw: "moreVoice", label: qsTr("More voice") }
                        ]

                        MenuItem {
                            required property var modelData

                            objectName: "party.music.audioBalance." + modelData.raw
                            text: modelData.label
                            checkable: true
                            checked: (root.sheet?.audioBalance ?? "") === modelData.raw
                            onTriggered: {
                                root.sheet.setAudioBalance(modelData.raw)
                                // A click toggles `checked` itself, which would break the binding above.
                                checked = Qt.binding(() => (root.sheet?.audioBalance ?? "") === modelData.raw)
                            }
                        }
                    }
                }
            }
        }

        Label {
            objectName: "party.music.error"
            visible: (root.sheet?.providerError ?? "") !== ""
            width: content.innerWidth
            wrapMode: Text.Wrap
            text: root.sheet?.providerError ?? ""
            font: Theme.captionFont
            color: Theme.errorText
        }
        Label {
            objectName: "party.music.roomError"
            visible: (root.sheet?.roomError ?? "") !== ""
            width: content.innerWidth
            wrapMode: Text.Wrap
            text: root.sheet?.roomError ?? ""
            font: Theme.captionFont
            color: Theme.errorText
        }
    }
}
