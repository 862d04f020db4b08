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
    boundsBehavior: Flickable.StopAtBounds
    // Shown whenever the sheet holds more than it can show, not only while it moves: on a short window the
    // controls below the fold are otherwise nowhere to be seen.
    ScrollBar.vertical: ScrollBar {
        objectName: "party.music.scrollBar"
        policy: root.contentHeight > root.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    }

    Component.onCompleted: root.sheet?.appeared()
    Component.onDestruction: root.sheet?.disappeared()

    // A control reached with the keyboard is scrolled into view, as a pointer user would scroll to it.
    function reveal(item: Item) {
        const area = item.mapToItem(root.contentItem, 0, 0, item.width, item.height)
        const bottom = Math.max(0, root.contentHeight - root.height)
        if (area.y < root.contentY) {
            root.contentY = Math.max(0, area.y - 8)
        } else if (area.y + area.height > root.contentY + root.height) {
            root.contentY = Math.min(bottom, area.y + area.height + 8 - root.height)
        }
    }

    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const focused = root.Window.activeFocusItem
            for (let item = focused; item; item = item.parent) {
                if (item === content) {
                    root.reveal(focused)
                    return
                }
            }
        }
    }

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
            visible: root.sheet?.guestPreview.shows ?? false
            width: content.innerWidth
            height: preview.implicitHeight + 24
            radius: 14
            color: Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.04)
            Accessible.role: Accessible.Grouping
            Accessible.name: root.sheet?.guestPreview.heading ?? ""

            Column {
                id: preview
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 12

                Label { text: root.sheet?.guestPreview.heading ?? ""; font: Theme.bodySemiboldFont; color: Theme.label }
                MusicTrackRow {
                    width: preview.width
                    nowPlaying: root.sheet?.nowPlaying ?? null
                    namePrefix: "party.music.preview."
                    side: 72
                    artworkRadius: 10
                    artistFont: Theme.bodyFont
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
            enabled: root.sheet?.picker.enabled ?? false
            spacing: 2
            Accessible.role: Accessible.PageTabList
            Accessible.name: qsTr("Music provider")
            Accessible.description: root.sheet?.picker.hint ?? ""

            Repeater {
                model: [qsTr("Spotify"), qsTr("Apple Music")]

                MusicButton {
                    id: segment

                    required property int index
                    required property string modelData
                    readonly property bool selected: (root.sheet?.picker.index ?? 0) === segment.index

                    objectName: "party.music.provider." + (segment.index === 0 ? "spotify" : "apple_music")
                    width: (content.innerWidth - 2) / 2
                    fullWidth: true
                    bordered: true
                    text: segment.modelData
                    font: segment.selected ? Theme.subheadlineSemiboldFont : Theme.subheadlineFont
                    Accessible.name: segment.modelData
                    Accessible.selected: segment.selected
                    Accessible.description: root.sheet?.picker.hint ?? ""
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
            visible: root.sheet?.session.shows ?? false
            width: content.innerWidth
            spacing: 12

            Item {
                visible: root.sheet?.session.showsRow ?? false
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
                        text: root.sheet?.session.rowTitle ?? ""
                        font: Theme.subheadlineSemiboldFont
                        color: Theme.label
                    }
                }
                // Stop for the leader, Leave for a follower, Join for a member who only watches.
                Row {
                    id: sessionButtons

                    readonly property int kind: root.sheet?.session.button ?? MusicSheetKinds.None

                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter

                    // A control of their own, as easy to find as Join: leaving or ending the session is what a
                    // listener comes back to the sheet for.
                    MusicButton {
                        objectName: "party.music.stop"
                        visible: sessionButtons.kind === MusicSheetKinds.Stop
                        enabled: root.sheet?.session.buttonEnabled ?? false
                        bordered: true
                        destructive: true
                        symbol: "xmark.circle.fill"
                        font: Theme.subheadlineSemiboldFont
                        text: root.sheet?.session.buttonTitle ?? ""
                        onClicked: root.sheet.sessionAction()
                    }
                    MusicButton {
                        objectName: "party.music.leave"
                        visible: sessionButtons.kind === MusicSheetKinds.Leave
                        enabled: root.sheet?.session.buttonEnabled ?? false
                        bordered: true
                        symbol: "rectangle.portrait.and.arrow.right"
                        font: Theme.subheadlineSemiboldFont
                        text: root.sheet?.session.buttonTitle ?? ""
                        onClicked: root.sheet.sessionAction()
                    }
                    MusicButton {
                        objectName: "party.music.join"
                        visible: sessionButtons.kind === MusicSheetKinds.Join
                        enabled: root.sheet?.session.buttonEnabled ?? false
                        prominent: true
                        text: root.sheet?.session.buttonTitle ?? ""
                        onClicked: root.sheet.sessionAction()
                    }
                }
            }

            MusicButton {
                objectName: "party.music.start"
                visible: root.sheet?.session.showsStart ?? false
                enabled: root.sheet?.session.startEnabled ?? false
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
                visible: !(root.sheet?.nowPlaying.hasPlayback ?? false)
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
                    text: root.sheet?.nowPlaying.emptyStateMessage ?? ""
                    font: Theme.subheadlineFont
                    color: Theme.secondaryLabel
                }
            }

            // Now playing.
            MusicTrackRow {
                visible: root.sheet?.nowPlaying.hasPlayback ?? false
                width: content.innerWidth
                nowPlaying: root.sheet?.nowPlaying ?? null
                namePrefix: "party.music."
            }

            // Transport.
            Row {
                objectName: "party.music.transport"
                visible: root.sheet?.nowPlaying.hasPlayback ?? false
                enabled: root.sheet?.nowPlaying.controlsEnabled ?? false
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
                    symbol: (root.sheet?.nowPlaying.isPlaying ?? false) ? "pause.fill" : "play.fill"
                    Accessible.name: root.sheet?.nowPlaying.playPauseLabel ?? ""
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
                visible: root.sheet?.nowPlaying.showsSeek ?? false
                width: parent.width
                spacing: 4

                Slider {
                    id: seekSlider
                    objectName: "party.music.seek"
                    width: parent.width
                    from: 0
                    to: Math.max(1, root.sheet?.nowPlaying.durationMS ?? 1)
                    enabled: root.sheet?.nowPlaying.controlsEnabled ?? false
                    Accessible.name: qsTr("Playback position")
                    Accessible.description: (root.sheet?.positionText ?? "") + " / " + (root.sheet?.nowPlaying.durationText ?? "")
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
                        text: root.sheet?.nowPlaying.durationText ?? ""
                        font: Theme.captionFont
                        color: Theme.secondaryLabel
                    }
                }
            }

            // Music volume.
            Column {
                visible: root.sheet?.actions.showsVolume ?? false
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
                        text: root.sheet?.volumeText ?? ""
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
                    text: root.sheet?.actions.volumeCaption ?? ""
                    font: Theme.captionFont
                    color: Theme.secondaryLabel
                }
            }

            MusicButton {
                objectName: "party.music.openProvider"
                visible: root.sheet?.actions.showsOpenProvider ?? false
                width: parent.width
                fullWidth: true
                prominent: true
                symbol: "arrow.up.forward.app"
                text: root.sheet?.actions.openProviderTitle ?? ""
                onClicked: root.sheet.openProvider()
            }
            MusicButton {
                objectName: "party.music.disconnect"
                visible: root.sheet?.actions.showsDisconnect ?? false
                enabled: root.sheet?.actions.disconnectEnabled ?? false
                destructive: true
                font: Theme.captionFont
                text: root.sheet?.actions.disconnectTitle ?? ""
                onClicked: root.sheet.disconnectProvider()
            }
        }

        // Connection section.
        Column {
            objectName: "party.music.connection"
            visible: root.sheet?.connection.shows ?? false
            width: content.innerWidth
            spacing: 12

            Row {
                spacing: 8
                Symbol { anchors.verticalCenter: parent.verticalCenter; name: "music.note"; size: 20; color: Theme.accentText }
                Label {
                    objectName: "party.music.connectionHeading"
                    text: root.sheet?.connection.heading ?? ""
                    font: Theme.title2Font
                    color: Theme.accentText
                }
            }
            Label {
                width: parent.width
                wrapMode: Text.Wrap
                text: root.sheet?.connection.guidance ?? ""
                font: Theme.bodyFont
                color: Theme.secondaryLabel
            }
            Label {
                objectName: "party.music.guestViewOnly"
                visible: root.sheet?.connection.showsGuestNote ?? false
                width: parent.width
                wrapMode: Text.Wrap
                text: qsTr("Guests can see what's playing, but only party members can join or control the music.")
                font: Theme.captionFont
                color: Theme.secondaryLabel
            }
            MusicButton {
                objectName: "party.music.connect"
                visible: root.sheet?.connection.showsConnectButton ?? false
                enabled: !(root.sheet?.connection.isConnecting ?? false)
                width: parent.width
                fullWidth: true
                prominent: true
                symbol: (root.sheet?.connection.isConnecting ?? false) ? "" : "link"
                text: (root.sheet?.connection.isConnecting ?? false) ? "" : (root.sheet?.connection.connectTitle ?? "")
                Accessible.name: root.sheet?.connection.connectTitle ?? ""
                onClicked: root.sheet.connectProvider()

                Spinner {
                    anchors.centerIn: parent
                    visible: root.sheet?.connection.isConnecting ?? false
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
                text: root.sheet?.balanceAndErrors.balanceTitle ?? ""
                Accessible.name: qsTr("Audio balance: %1").arg(root.sheet?.balanceAndErrors.balanceTitle ?? "")
                onClicked: balanceMenu.open()

                Menu {
                    id: balanceMenu
                    y: balanceButton.height

                    Repeater {
                        model: root.sheet?.balances ?? null

                        MenuItem {
                            id: balanceItem

                            required property string key
                            required property string label
                            required property bool chosen

                            objectName: "party.music.audioBalance." + balanceItem.key
                            text: balanceItem.label
                            checkable: true
                            // The model's row says which is chosen; a click would toggle the item on its own.
                            checked: balanceItem.chosen
                            onTriggered: {
                                root.sheet.setAudioBalance(balanceItem.key)
                                checked = Qt.binding(() => balanceItem.chosen)
                            }
                        }
                    }
                }
            }
        }

        Label {
            objectName: "party.music.error"
            visible: (root.sheet?.balanceAndErrors.providerError ?? "") !== ""
            width: content.innerWidth
            wrapMode: Text.Wrap
            text: root.sheet?.balanceAndErrors.providerError ?? ""
            font: Theme.captionFont
            color: Theme.errorText
        }
        Label {
            objectName: "party.music.roomError"
            visible: (root.sheet?.balanceAndErrors.roomError ?? "") !== ""
            width: content.innerWidth
            wrapMode: Text.Wrap
            text: root.sheet?.balanceAndErrors.roomError ?? ""
            font: Theme.captionFont
            color: Theme.errorText
        }
    }
}
