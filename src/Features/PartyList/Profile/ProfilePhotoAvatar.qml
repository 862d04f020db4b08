import QtQuick
import Hv.DesignSystem
import Hv.PartyList

// The signed-in user's avatar: their photo kept on this machine, clipped to a circle, or the generated face.
Item {
    id: root

    required property string name
    required property string userId
    // Where the photos are kept: the application's one store, handed down by the view model.
    required property ProfilePhotoStore photos
    property real size: 40

    implicitWidth: root.size
    implicitHeight: root.size
    Accessible.role: Accessible.Graphic
    Accessible.name: root.name

    ProfilePhotoImage {
        id: photo
        objectName: "profilePhoto.image"
        anchors.fill: parent
        store: root.photos
        userId: root.userId
        visible: photo.hasPhoto
    }

    PlayfulAvatar {
        anchors.fill: parent
        visible: !photo.hasPhoto
        name: root.name
        size: root.size
    }
}
