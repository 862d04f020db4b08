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
        MusicGuestPreviewCard {
            sheet: root.sheet
            width: content.innerWidth
        }

        // Provider picker: one segment per provider.
        MusicProviderPicker {
            sheet: root.sheet
            width: content.innerWidth
        }

        // Session section.
        Column {
            objectName: "party.music.session"
            visible: root.sheet?.session.shows ?? false
            width: content.innerWidth
            spacing: 12

            MusicSessionRow {
                sheet: root.sheet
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
                    textFormat: Text.PlainText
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
            MusicTransport {
                sheet: root.sheet
            }

            // Seek.
            MusicSeekBar {
                sheet: root.sheet
            }

            // Music volume.
            MusicVolumeControl {
                sheet: root.sheet
            }

            MusicButton {
                objectName: "party.music.openProvider"
                visible: root.sheet?.actions.showsOpenProvider ?? false
                width: parent.width
                fullWidth: true
                prominent: true
                symbol: "arrow.up.forward.app"
                text: root.sheet?.actions.openProviderTitle ?? ""
                onClicked: root.sheet.provider.open()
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
                    textFormat: Text.PlainText
                    font: Theme.title2Font
                    color: Theme.accentText
                }
            }
            Label {
                width: parent.width
                wrapMode: Text.Wrap
                text: root.sheet?.connection.guidance ?? ""
                textFormat: Text.PlainText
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
                onClicked: root.sheet.provider.connectProvider()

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
        MusicBalanceRow {
            sheet: root.sheet
            width: content.innerWidth
        }

        Label {
            objectName: "party.music.error"
            visible: (root.sheet?.balanceAndErrors.providerError ?? "") !== ""
            width: content.innerWidth
            wrapMode: Text.Wrap
            text: root.sheet?.balanceAndErrors.providerError ?? ""
            textFormat: Text.PlainText
            font: Theme.captionFont
            color: Theme.errorText
        }
        Label {
            objectName: "party.music.roomError"
            visible: (root.sheet?.balanceAndErrors.roomError ?? "") !== ""
            width: content.innerWidth
            wrapMode: Text.Wrap
            text: root.sheet?.balanceAndErrors.roomError ?? ""
            textFormat: Text.PlainText
            font: Theme.captionFont
            color: Theme.errorText
        }
    }
}
