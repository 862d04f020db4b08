import QtQuick
import QtQuick.Window

Window {
    id: root

    objectName: "app.window"
    width: 960
    height: 640
    visible: true
    title: "Hovella"
    color: "#101014"
}
