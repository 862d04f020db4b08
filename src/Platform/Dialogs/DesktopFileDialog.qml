import QtQuick
import QtQuick.Dialogs
import Hv.DesktopDialogs

// A file or folder chooser: the desktop's own (through its portal) where one answers, otherwise Qt Quick's dialog in
// the window, starting in `startFolder` (the Pictures folder, or home where there is none, unless told otherwise).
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
    //! The dialog shown where no portal answered, for the views' tests.
    readonly property var fallbackDialog: root.selectFolder ? folderDialog : fileDialog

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
            // Made before the view was in its window, the dialog is told which window it belongs to.
            root.fallbackDialog.parentWindow = root.Window.window
            root.fallbackDialog.open()
            portal.nameFallbackControls(root.Window.window)
        }
    }

    FileDialog {
        id: fileDialog
        objectName: "desktopDialogs.fileDialog"
        title: root.title
        currentFolder: root.startFolder
        fileMode: root.selectMultiple ? FileDialog.OpenFiles : FileDialog.OpenFile
        nameFilters: root.nameFilters
        onAccepted: {
            root.selectedFiles = fileDialog.selectedFiles
            root.accepted()
        }
        onRejected: root.rejected()
        onVisibleChanged: if (!visible) portal.stopNamingFallbackControls()
    }

    FolderDialog {
        id: folderDialog
        objectName: "desktopDialogs.folderDialog"
        title: root.title
        currentFolder: root.startFolder
        onAccepted: {
            root.selectedFiles = [folderDialog.selectedFolder]
            root.accepted()
        }
        onRejected: root.rejected()
        onVisibleChanged: if (!visible) portal.stopNamingFallbackControls()
    }
}
