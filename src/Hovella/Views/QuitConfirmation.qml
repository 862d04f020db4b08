import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.AppViews

// Asks whether to leave the live hang and quit; centred over the window it fills.
Item {
    id: root

    required property QuitController quit

    //! The dialog has closed after its answer and given the focus back: the item may go.
    signal dismissed()

    Dialog {
        id: quitDialog

        objectName: "app.quitConfirmation"
        anchors.centerIn: parent
        modal: true
        visible: root.quit.confirming
        title: root.quit.confirmationTitle
        focus: true
        closePolicy: Popup.CloseOnEscape
        onRejected: root.quit.cancel()
        // After PopupFocus has given the focus back, which it does on this same signal.
        onClosed: Qt.callLater(root.dismissed)
        // The toolkit's dialog does not name itself after its title: name the item screen readers find.
        Component.onCompleted: {
            if (quitDialog.contentItem && quitDialog.contentItem.parent)
                quitDialog.contentItem.parent.Accessible.name = Qt.binding(() => quitDialog.title)
        }

        PopupFocus {
            popup: quitDialog
            initialFocus: quitCancel
        }

        Label {
            width: 360
            wrapMode: Text.WordWrap
            text: root.quit.confirmationText
            textFormat: Text.PlainText
        }

        footer: DialogButtonBox {
            Button {
                objectName: "app.quitConfirmation.confirm"
                text: root.quit.confirmTitle
                highlighted: true
                Accessible.name: text
                Accessible.onPressAction: root.quit.confirm()
                onClicked: root.quit.confirm()
            }
            Button {
                id: quitCancel
                objectName: "app.quitConfirmation.cancel"
                text: root.quit.cancelTitle
                Accessible.name: text
                Accessible.onPressAction: root.quit.cancel()
                onClicked: root.quit.cancel()
            }
        }
    }
}
