import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Settings

// The settings window's content: the sidebar of sections and the selected section's pane. The pane's view is
// made again with every pane the model makes, so it starts over each time a section is chosen.
Rectangle {
    id: root

    required property SettingsModel model

    color: Theme.windowBackground
    implicitWidth: 680
    implicitHeight: 560
    // Stock controls (the pickers and their lists) take the theme's colours in both appearances.
    palette.window: Theme.windowBackground
    palette.windowText: Theme.label
    palette.base: Theme.controlBackground
    palette.alternateBase: Theme.underPageBackground
    palette.text: Theme.label
    palette.button: Theme.controlBackground
    palette.buttonText: Theme.label
    palette.mid: Theme.separator
    palette.dark: Theme.separator
    palette.light: Theme.controlBackground
    palette.midlight: Theme.controlBackground
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.onAccent

    //! Gives the keyboard to the selected section's row in the sidebar, the window's first control.
    function focusSelectedSection() {
        for (let row = 0; row < sidebarRows.count; ++row) {
            const item = sidebarRows.itemAt(row);
            if (item && item.selected) {
                item.forceActiveFocus(Qt.ActiveWindowFocusReason);
                return;
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "settings.sidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: 196
            Layout.minimumWidth: 176
            Layout.maximumWidth: 224
            color: Theme.underPageBackground
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Hovella")

            Column {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 2

                Repeater {
                    id: sidebarRows

                    model: root.model.sections

                    delegate: SettingsSidebarRow {
                        required property var modelData
                        required property int index

                        objectName: "settings.sidebar." + modelData.raw
                        width: parent.width
                        text: modelData.title
                        symbol: modelData.symbol
                        selected: root.model.selection === modelData.raw
                        onActivated: root.model.select(modelData.raw)
                        // Like a sidebar list: the arrows move the selection and the focus with it.
                        onMoveRequested: step => {
                            const next = root.model.neighbour(modelData.raw, step);
                            root.model.select(next);
                            for (let row = 0; row < sidebarRows.count; ++row) {
                                const item = sidebarRows.itemAt(row);
                                if (item && item.objectName === "settings.sidebar." + next)
                                    item.forceActiveFocus(Qt.TabFocusReason);
                            }
                        }
                    }
                }
            }
        }
        Rectangle {
            Layout.fillHeight: true
            implicitWidth: 1
            color: Theme.separator
        }
        Loader {
            id: detail

            // The pane the loaded view shows; changed only while no view is loaded.
            property SettingsPaneModel shownPane: null

            function showPane() {
                detail.active = false;
                detail.shownPane = root.model.pane;
                switch (detail.shownPane ? detail.shownPane.section : SettingsKinds.General) {
                case SettingsKinds.AudioVideo:
                    detail.sourceComponent = audioVideo;
                    break;
                case SettingsKinds.Notifications:
                    detail.sourceComponent = notifications;
                    break;
                case SettingsKinds.About:
                    detail.sourceComponent = about;
                    break;
                default:
                    detail.sourceComponent = general;
                }
                detail.active = true;
            }

            objectName: "settings.detail"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Component.onCompleted: detail.showPane()

            // A new pane replaces the view, also when its section is the one already shown.
            Connections {
                target: root.model
                function onPaneChanged() {
                    detail.showPane();
                }
            }
        }
    }

    Component {
        id: general
        GeneralPane { model: detail.shownPane as GeneralPaneModel }
    }
    Component {
        id: audioVideo
        AudioVideoPane { model: detail.shownPane as AudioVideoPaneModel }
    }
    Component {
        id: notifications
        NotificationsPane { model: detail.shownPane as NotificationsPaneModel }
    }
    Component {
        id: about
        AboutPane { model: detail.shownPane as AboutPaneModel }
    }
}
