import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.PartySession
import Hv.Music

// The call's "Listen together" sheet, centred in the area it is given: the caller keeps that area above the
// call's controls row and whatever shows over it, so none of them is hidden behind the sheet.
Item {
    id: view

    required property PartySessionModel session

    Sheet {
        id: musicDialog
        objectName: "party.music.dialog"
        title: qsTr("Listen together")
        width: Math.min(view.width - 48, 460)
        height: Math.min(view.height - 24, musicContent.implicitHeight)
        visible: view.session.panels.showMusic
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: view.session.dismissMusicSheet()
        fill: Theme.windowBackground
        cornerRadius: 16

        contentItem: Loader {
            id: musicContent
            objectName: "party.music.sheet"
            // Built while the sheet is up, so that it holds its polling consumer only while shown.
            active: musicDialog.visible
            sourceComponent: view.session.musicSheet ? musicSheetContent : musicUnavailable
        }
    }

    Component {
        id: musicSheetContent

        MusicSheet {
            sheet: view.session.musicSheet
            onDone: view.session.dismissMusicSheet()
        }
    }

    Component {
        id: musicUnavailable

        Column {
            spacing: 12
            padding: 24

            Symbol { anchors.horizontalCenter: parent.horizontalCenter; name: "music.note.list"; size: 32; color: Theme.accent }
            Label {
                objectName: "party.music.empty"
                width: 360
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Shared music isn't available in this window.")
                font: Theme.subheadlineFont
                color: Theme.secondaryLabel
            }
        }
    }
}
