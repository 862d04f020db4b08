import QtQuick

// A part of the home that its first screen may not show (a detail page, an inspector tab, a sheet): made the first
// time it is wanted and kept from then on, so that a launch builds only what its first frame draws and a later
// visit finds the part as it was left.
Loader {
    id: root

    //! Whether the part is wanted now.
    required property bool wanted

    active: false
    onWantedChanged: if (root.wanted) root.active = true
    Component.onCompleted: if (root.wanted) root.active = true
}
