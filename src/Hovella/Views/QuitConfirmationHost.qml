import QtQuick
import Hv.AppViews

// Holds the quit confirmation: made when it is asked for, and gone once it has closed after its answer (so that it
// first gives the focus back where it was). A launch builds no dialog it may never show, nor reads its types.
Loader {
    id: root

    required property QuitController quit

    objectName: "app.quitConfirmation.loader"
    active: false
    Component.onCompleted: setSource("qrc:/Hv/AppViews/QuitConfirmation.qml", { quit: root.quit })

    Connections {
        target: root.quit
        function onConfirmingChanged() {
            if (root.quit.confirming)
                root.active = true
        }
    }
    Connections {
        target: root.item
        ignoreUnknownSignals: true
        function onDismissed() {
            if (!root.quit.confirming)
                root.active = false
        }
    }
}
