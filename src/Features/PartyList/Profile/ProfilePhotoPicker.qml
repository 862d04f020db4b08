import QtQuick
import Hv.DesktopDialogs

// The chooser of a profile photo: the desktop's own, as every chooser of the app, starting in the Pictures folder.
Item {
    id: root

    signal chosen(url file)

    function open() {
        dialog.open()
    }

    DesktopFileDialog {
        id: dialog
        objectName: "profile.photoPicker"
        title: qsTr("Choose a profile photo")
        nameFilters: [qsTr("Images (*.jpg *.jpeg *.png *.heic *.webp *.gif *.bmp *.tif *.tiff)")]
        onAccepted: root.chosen(dialog.selectedFiles[0])
    }
}
