import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Hv.DesignSystem

// An icon button of the home's toolbar, with its help as a tooltip; while busy a small spinner takes its place.
T.Button {
    id: root

    property string symbol
    property string help
    property bool busy: false

    implicitWidth: 32
    implicitHeight: 28
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.description: root.help
    Accessible.onPressAction: root.clicked()
    // A focused control takes Return before the page's default-action shortcut sees it.
    Keys.onShortcutOverride: event => event.accepted = (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                                                         || event.key === Qt.Key_Space)
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    background: Rectangle {
        radius: 6
        color: root.down ? Qt.rgba(Theme.label.r, Theme.label.g, Theme.label.b, 0.12)
                         : root.hovered ? Qt.rgba(Theme.label.r, Theme.label.g, Theme.label.b, 0.06) : "transparent"
        FocusRing {
            cornerRadius: parent.radius
            visible: root.visualFocus
        }
    }
    HelpTip {
        objectName: root.objectName + ".help"
        text: root.help
        shown: root.hovered
    }

    contentItem: Item {
        // Made while busy only: most buttons never are.
        Loader {
            anchors.centerIn: parent
            active: root.busy
            sourceComponent: Spinner {
                width: 18
                height: 18
                running: true
            }
        }
        Symbol {
            anchors.centerIn: parent
            visible: !root.busy
            name: root.symbol
            size: 18
            color: root.enabled ? Theme.label : Theme.secondaryLabel
        }
    }
}
