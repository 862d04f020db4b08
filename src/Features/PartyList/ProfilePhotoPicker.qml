import QtQuick
import QtQuick.Dialogs

// The chooser of a profile photo.
Item {
    id: root

    signal chosen(url file)

    function open() {
        dialog.open()
    }

    FileDialog {
        id: dialog
        objectName: "profile.photoPicker"
        title: qsTr("Choose a profile photo")
        nameFilters: [qsTr("Images (*.jpg *.jpeg *.png *.heic *.webp *.gif *.bmp *.tif *.tiff)")]
        onAccepted: root.chosen(dialog.selectedFile)
    }
}
