import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.PartyList

// The profile sheet: the photo (a tap opens the file chooser), the name, where the photo is kept, and Sign Out.
Item {
    id: root

    required property ProfileSheetModel sheet

    objectName: "profile.sheet"
    implicitWidth: 440
    implicitHeight: 360

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.sheet.done()
    }

    // Rounded as the sheet that holds it.
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: Theme.windowBackground
    }

    // The chooser is a file of its own, made the first time the photo is tapped: a sheet that is only looked at makes
    // none.
    Loader {
        id: picker
    }

    Connections {
        target: picker.item
        function onChosen(file) {
            root.sheet.pickPhoto(file)
        }
    }

    ColumnLayout {
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 440) - 48
        spacing: 16

        SquishyButton {
            id: photoButton
            objectName: "profile.photo"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 32
            padding: 0
            enabled: !root.sheet.saving
            Accessible.name: qsTr("Change profile photo")
            onClicked: {
                if (!picker.item) {
                    picker.source = Qt.resolvedUrl("ProfilePhotoPicker.qml")
                }
                picker.item.open()
            }

            contentItem: Item {
                implicitWidth: 120
                implicitHeight: 120

                ProfilePhotoAvatar {
                    id: avatar
                    anchors.fill: parent
                    name: root.sheet.displayName
                    userId: root.sheet.userId
                    photos: root.sheet.photos
                    size: 120
                    // A photo saved in this sheet comes in scaled up from 0.7 with a fade.
                    scale: 1
                    Connections {
                        target: root.sheet
                        function onPreviewChanged() { arrival.restart() }
                    }
                    ParallelAnimation {
                        id: arrival
                        NumberAnimation { target: avatar; property: "scale"; from: 0.7; to: 1; duration: Theme.animationsEnabled ? Theme.bouncySpring.duration : 0; easing: Theme.bouncySpring.easing }
                        NumberAnimation { target: avatar; property: "opacity"; from: 0; to: 1; duration: Theme.animationsEnabled ? 200 : 0 }
                    }
                }

                Rectangle {
                    objectName: "profile.photo.saving"
                    anchors.fill: parent
                    radius: width / 2
                    visible: root.sheet.saving
                    color: Qt.rgba(0, 0, 0, 0.35)

                    Spinner {
                        anchors.centerIn: parent
                        running: root.sheet.saving
                        color: "white"
                    }
                }

                Rectangle {
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    width: 38
                    height: 38
                    radius: 19
                    color: Theme.accent
                    border.color: Theme.windowBackground
                    border.width: 3

                    Symbol {
                        anchors.centerIn: parent
                        name: "camera.fill"
                        size: 17
                        color: Theme.onAccent
                    }
                }
            }
        }

        Label {
            objectName: "profile.name"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.sheet.displayName
            textFormat: Text.PlainText
            font: Theme.title2Font
            color: Theme.label
            elide: Text.ElideRight
        }

        Label {
            objectName: "profile.photo.scope"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("This photo is saved on this device only.")
            font: Theme.subheadlineFont
            color: Theme.secondaryLabel
        }

        Label {
            objectName: "profile.photo.error"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: root.sheet.photoError !== ""
            text: root.sheet.photoError
            textFormat: Text.PlainText
            font: Theme.subheadlineFont
            color: Theme.errorText
        }

        SquishyButton {
            objectName: "profile.signOut"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            leftPadding: 20
            rightPadding: 20
            topPadding: 8
            bottomPadding: 8
            text: qsTr("Sign Out")
            enabled: !root.sheet.signingOut
            foreground: Theme.errorText
            font: Theme.bodySemiboldFont
            onClicked: root.sheet.signOut()
            background: Rectangle {
                radius: 8
                color: Theme.controlBackground
                border.color: Theme.separator
            }
        }
    }

    SquishyButton {
        objectName: "profile.done"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 16
        text: qsTr("Done")
        foreground: Theme.accentText
        onClicked: root.sheet.done()
    }
}
