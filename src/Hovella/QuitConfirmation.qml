import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.App

// Asks whether to leave the live hang and quit; centred over the window it fills.
Item {
    id: root

    required property QuitController quit

    Dialog {
        id: quitDialog

        objectName: "app.quitConfirmation"
        anchors.centerIn: parent
        modal: true
        visible: true
        title: root.quit.confirmationTitle
        focus: true
        closePolicy: Popup.CloseOnEscape
        onRejected: root.quit.cancel()

        PopupFocus {
            popup: quitDialog
            initialFocus: quitCancel
        }

        Label {
            width: 360
            wrapMode: Text.WordWrap
            text: root.quit.confirmationText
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
