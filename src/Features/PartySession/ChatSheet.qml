import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Chat
import Hv.PartySession

// The chat over the call: a panel along the right edge while the chat is open, which leaves the call usable beside
// it, and the toast of another member's message while it is closed.
Item {
    id: root

    required property PartySessionModel session
    readonly property ChatSurface chat: root.session.chat

    Popup {
        id: sheet
        objectName: "party.chat.sheet"
        parent: root
        x: root.width - width - 12
        y: 12
        width: root.chat.panelWidth(root.width)
        // It ends above the call controls, which stay in reach (chat closes it, leave still leaves).
        height: root.chat.panelHeight(root.height, root.session.grid.selfPiPBottomAvoidance)
        padding: 0
        modal: false
        focus: true
        // Escape closes it through the shortcut below: a popup that closes on Escape itself holds back every
        // shortcut of the window outside it (mute, camera, Leave, Ctrl+Shift+C that closes the chat again), and
        // the chat lies beside the call, not over it.
        closePolicy: Popup.NoAutoClose
        visible: root.session.panels.isChatOpen && root.chat.panel !== null
        onClosed: if (root.session.panels.isChatOpen) root.session.setShowChat(false)
        // The panel paints the sheet whole, its own rounded fill to the edge: a background of the popup's own
        // beneath it would never show, yet cost a fill of the sheet at every frame of the call behind it.
        background: null
        contentItem: Loader {
            active: root.chat.panel !== null
            focus: true
            sourceComponent: ChatPanel {
                panel: root.chat.panel
                radius: 16
                clip: true
            }
        }

        // A sheet or viewer opened over the chat takes Escape first.
        Shortcut {
            sequences: [StandardKey.Cancel]
            enabled: sheet.opened
            onActivated: sheet.close()
        }

        // Typing right after opening the chat goes into its Message field; closing gives the focus back.
        readonly property PopupFocus keyboard: PopupFocus {
            popup: sheet
            initialFocus: ((sheet.contentItem as Loader)?.item as ChatPanel)?.messageField ?? null
        }
        // The toolkit's popup does not name itself: name the item screen readers find.
        Component.onCompleted: {
            if (sheet.contentItem && sheet.contentItem.parent)
                sheet.contentItem.parent.Accessible.name = qsTr("Chat")
        }
    }

    ChatToast {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 120
        shown: root.chat.hasToast
        sender: root.chat.toastSender
        preview: root.chat.toastPreview
        attachmentSymbol: root.chat.toastSymbol
        label: root.chat.toastLabel
        onClicked: root.session.setShowChat(true)
    }
}
