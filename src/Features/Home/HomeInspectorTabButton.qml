import QtQuick
import QtQuick.Templates as T
import Hv.DesignSystem

// A tab button, so that screen readers read a page tab (the toolkit keeps a control's role its own); the home
// says which tab is selected.
T.TabButton {
    id: tab
    property string symbol
    property bool selected: false
    implicitWidth: 44
    implicitHeight: 26
    checkable: false
    focusPolicy: Qt.StrongFocus
    Accessible.name: tab.text
    Accessible.selectable: true
    Accessible.selected: tab.selected
    Accessible.onPressAction: tab.clicked()
    Keys.onSpacePressed: tab.clicked()
    background: Rectangle {
        radius: 6
        color: tab.selected ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.16) : "white") : "transparent"
        border.width: tab.selected && !Theme.dark ? 1 : 0
        border.color: Theme.separator
        FocusRing {
            cornerRadius: parent.radius
            visible: tab.visualFocus
        }
    }
    contentItem: Symbol {
        name: tab.symbol
        size: 16
        color: tab.selected ? Theme.label : Theme.secondaryLabel
    }
}
