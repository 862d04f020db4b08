import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// A pop-up choice of the settings forms. It shows the model's index and reports only the user's choice:
// `chosen` carries the index picked, and the model decides what shows next.
ComboBox {
    id: root

    required property string accessibleName
    required property int selectedIndex

    signal chosen(int index)

    currentIndex: root.selectedIndex
    implicitWidth: Math.max(200, implicitContentWidth + leftPadding + rightPadding)
    font: Theme.bodyFont
    Accessible.name: root.accessibleName
    // The style draws the choice in a read-only text field, which screen readers would list as an unnamed
    // editable text beside the box: the box itself reads its name and its choice.
    Component.onCompleted: {
        if (root.contentItem)
            root.contentItem.Accessible.ignored = true
    }
    // A new list resets the box to its first entry: show the model's choice again.
    onModelChanged: root.currentIndex = Qt.binding(() => root.selectedIndex)
    onActivated: index => {
        root.chosen(index);
        // The model may refuse the choice: show what it holds, not what was clicked.
        root.currentIndex = Qt.binding(() => root.selectedIndex);
    }
}
