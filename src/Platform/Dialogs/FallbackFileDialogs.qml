import QtQuick
import QtQuick.Dialogs
import Hv.DesktopDialogs

// Qt Quick's own file and folder dialogs, for a chooser where no portal answered; what is chosen goes back to it.
Item {
    id: root

    required property DesktopFileDialog chooser
    readonly property alias fileDialog: fileDialog
    readonly property alias folderDialog: folderDialog

    //! Either dialog closed, chosen or not.
    signal closed()

    FileDialog {
        id: fileDialog
        objectName: "desktopDialogs.fileDialog"
        title: root.chooser.title
        currentFolder: root.chooser.startFolder
        fileMode: root.chooser.selectMultiple ? FileDialog.OpenFiles : FileDialog.OpenFile
        nameFilters: root.chooser.nameFilters
        onAccepted: {
            root.chooser.selectedFiles = fileDialog.selectedFiles
            root.chooser.accepted()
        }
        onRejected: root.chooser.rejected()
        onVisibleChanged: if (!visible) root.closed()
    }

    FolderDialog {
        id: folderDialog
        objectName: "desktopDialogs.folderDialog"
        title: root.chooser.title
        currentFolder: root.chooser.startFolder
        onAccepted: {
            root.chooser.selectedFiles = [folderDialog.selectedFolder]
            root.chooser.accepted()
        }
        onRejected: root.chooser.rejected()
        onVisibleChanged: if (!visible) root.closed()
    }
}
