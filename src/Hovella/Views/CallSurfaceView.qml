import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.PartySession
import Hv.AppViews

// One window's in-call screen: the party screen over this window's share of the call, with the round button that
// moves the call to the other window. The button sits in the top-left corner, and the screen's status row starts
// after it: the screen's own ring chips and add-people button hold the top-right one. Shows nothing (the main
// window) or a
// placeholder (the mini call window) while there is no call here to show.
Item {
    id: root

    required property CallSurfaces calls
    required property string surfaceID
    readonly property bool isMini: root.surfaceID === "mac.mini"

    objectName: root.isMini ? "mini.content" : "party.surface"

    SessionSurface {
        id: surface
        calls: root.calls
        surfaceID: root.surfaceID
    }

    Loader {
        anchors.fill: parent
        active: surface.showsCall
        sourceComponent: PartySessionView {
            session: surface.session
            videoSurface: streamView
            // The move button below: 12 in, 28 wide, and 12 clear of the status row.
            leadingChromeInset: 52
        }
    }

    // A tile hands its stream to the video item as `handle`, or none (undefined) as the stream goes.
    Component {
        id: streamView
        CallVideoItem {
            id: output
            // A camera fills the stream's area (cropped to it) from its first frame on; a shared screen is shown
            // whole, on the tile's own background, since a viewer must see all of what is shared.
            readonly property bool showsPicture: output.hasPicture && !output.fitsWhole
            fitsWhole: output.isScreenShare
            CallStreamSurface {
                handle: output.handle
                video: output
                session: surface
            }
        }
    }

    Column {
        objectName: root.isMini ? "mini.placeholder" : ""
        anchors.centerIn: parent
        spacing: 8
        visible: root.isMini && !surface.showsCall
        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "video.slash"
            size: 28
            color: "#a0a0a8"
        }
        Label {
            text: qsTr("No call right now")
            font: Theme.calloutFont
            color: "#a0a0a8"
        }
    }

    RoundButton {
        objectName: root.isMini ? "mini.popBack" : "party.popOut"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.margins: 12
        visible: surface.showsCall
        padding: 6
        flat: true
        icon.width: 0
        contentItem: Symbol {
            name: root.isMini ? "rectangle.portrait.bottomleft.inset.filled"
                              : "rectangle.portrait.topright.inset.filled"
            size: 16
            color: "white"
        }
        background: Rectangle {
            radius: width / 2
            color: Qt.rgba(1, 1, 1, 0.16)
        }
        ToolTip.visible: hovered
        ToolTip.text: root.isMini ? qsTr("Return the call to the main window") : qsTr("Open Mini Call")
        Accessible.name: root.isMini ? qsTr("Pop call back in") : qsTr("Open Mini Call")
        Accessible.onPressAction: clicked()
        onClicked: root.isMini ? root.calls.popBack() : root.calls.popOut()
    }
}
