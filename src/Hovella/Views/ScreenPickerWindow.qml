import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.AppViews

// The screen picker of an X11 desktop, which has none of its own: shown while a share waits for the user's
// choice, answered with Share (or a double click) or dismissed with Cancel, Escape or the window's close button.
Window {
    id: root

    // The desktop's X11 capture: `pickerActive`, `choices`, `preselectedIndex`, `choose(index)` and `cancel()`.
    required property QtObject picker

    objectName: "app.screenPicker"
    title: qsTr("Share Your Screen")
    flags: Qt.Dialog
    width: 440
    height: 420
    minimumWidth: 360
    minimumHeight: 300
    color: Theme.windowBackground

    // Shown and hidden as the picker opens and closes; each opening starts on the choice the picker suggests (what
    // was shared last, or the same kind).
    function follow() {
        root.visible = root.picker.pickerActive
        if (root.picker.pickerActive) {
            list.currentIndex = root.picker.preselectedIndex
            root.requestActivate()
            list.forceActiveFocus()
        }
    }

    Component.onCompleted: root.follow()
    onClosing: root.picker.cancel()

    Connections {
        target: root.picker

        function onPickerActiveChanged() {
            root.follow()
        }
        function onPreselectedIndexChanged() {
            list.currentIndex = root.picker.preselectedIndex
        }
    }

    Shortcut {
        sequence: StandardKey.Cancel
        onActivated: root.picker.cancel()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.space5
        spacing: Theme.space3

        Label {
            Layout.fillWidth: true
            text: qsTr("Choose what to share")
            font: Theme.bodySemiboldFont
            color: Theme.label
        }
        Label {
            Layout.fillWidth: true
            text: qsTr("Everyone in the hang will see it until you stop sharing.")
            wrapMode: Text.WordWrap
            font: Theme.calloutFont
            color: Theme.secondaryLabel
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 8
            color: Theme.controlBackground
            border.color: Theme.separator
            clip: true

            ListView {
                id: list

                objectName: "app.screenPicker.list"
                anchors.fill: parent
                anchors.margins: 4
                model: root.picker.choices
                keyNavigationEnabled: true
                focus: true
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Screens and windows")
                Keys.onReturnPressed: root.shareCurrent()
                Keys.onEnterPressed: root.shareCurrent()

                delegate: Rectangle {
                    id: row

                    required property int index
                    required property string title
                    required property bool isWindow

                    objectName: "app.screenPicker.choice." + row.index
                    width: ListView.view.width
                    height: 36
                    radius: 6
                    color: ListView.isCurrentItem ? Theme.accent : "transparent"
                    Accessible.role: Accessible.ListItem
                    Accessible.name: row.title
                    Accessible.selected: ListView.isCurrentItem

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: Theme.space3
                        anchors.rightMargin: Theme.space3
                        spacing: Theme.space2

                        Symbol {
                            name: row.isWindow ? "macwindow" : "display"
                            size: 16
                            color: row.ListView.isCurrentItem ? Theme.onAccent : Theme.secondaryLabel
                        }
                        Label {
                            Layout.fillWidth: true
                            text: row.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: Theme.calloutFont
                            color: row.ListView.isCurrentItem ? Theme.onAccent : Theme.label
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: list.currentIndex = row.index
                        onDoubleClicked: {
                            list.currentIndex = row.index
                            root.shareCurrent()
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space2

            Item {
                Layout.fillWidth: true
            }
            PanelButton {
                objectName: "app.screenPicker.cancel"
                text: qsTr("Cancel")
                onClicked: root.picker.cancel()
            }
            PanelButton {
                objectName: "app.screenPicker.share"
                text: qsTr("Share")
                prominent: true
                enabled: list.currentIndex >= 0
                onClicked: root.shareCurrent()
            }
        }
    }

    function shareCurrent() {
        if (list.currentIndex >= 0)
            root.picker.choose(list.currentIndex)
    }
}
