import QtQuick
import Hv.DesktopDialogs

// A file or folder chooser: the desktop's own (through its portal) where one answers, otherwise Qt Quick's dialog in
// the window, starting in `startFolder` (the Pictures folder, or home where there is none, unless told otherwise).
// Qt Quick's dialogs live in a file of their own, made the first time no portal answers: until then a window with a
// chooser neither loads their module (its libraries and types) nor makes them.
Item {
    id: root

    property string title
    property bool selectFolder: false
    property bool selectMultiple: false
    property var nameFilters: []
    property url startFolder: portal.picturesFolder
    //! What was chosen: the files, or the one folder.
    property list<url> selectedFiles
    readonly property url selectedFolder: root.selectedFiles.length > 0 ? root.selectedFiles[0] : ""
    readonly property url picturesFolder: portal.picturesFolder
    readonly property url homeFolder: portal.homeFolder
    //! The dialog shown where no portal answered, for the views' tests; null until it was first needed.
    readonly property var fallbackDialog: fallback.item ? (root.selectFolder ? fallback.item.folderDialog
                                                                             : fallback.item.fileDialog)
                                                        : null

    signal accepted()
    signal rejected()

    function open() {
        portal.open(root.title, root.selectFolder, root.selectMultiple, root.nameFilters, root.startFolder,
                    root.Window.window)
    }

    visible: false

    FileChooserPortal {
        id: portal
        onChosen: urls => {
            root.selectedFiles = urls
            root.accepted()
        }
        onCancelled: root.rejected()
        onUnavailable: {
            if (!fallback.item) {
                fallback.setSource(Qt.resolvedUrl("FallbackFileDialogs.qml"), {
                    chooser: root
                })
            }
            // Made before the view was in its window, the dialog is told which window it belongs to.
            root.fallbackDialog.parentWindow = root.Window.window
            root.fallbackDialog.open()
            portal.nameFallbackControls(root.Window.window)
        }
    }

    Loader {
        id: fallback
    }

    Connections {
        target: fallback.item
        function onClosed() {
            portal.stopNamingFallbackControls()
        }
    }
}
