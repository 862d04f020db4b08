import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// A large round call button with its caption underneath.
Column {
    id: root

    required property string symbol
    required property color tint
    required property color foreground
    required property string label
    required property string hint
    property alias buttonName: button.objectName
    readonly property alias button: button
    //! Where Tab and Shift+Tab go from the button: the ring's other button, so that the keyboard stays in the ring.
    property Item nextInTab: null

    signal activated()

    spacing: Theme.space2

    SquishyButton {
        id: button

        anchors.horizontalCenter: parent.horizontalCenter
        squishScale: 0.94
        padding: 0
        Accessible.name: root.label
        Accessible.description: root.hint
        KeyNavigation.tab: root.nextInTab
        KeyNavigation.backtab: root.nextInTab
        onClicked: root.activated()

        contentItem: Item {
            implicitWidth: 68
            implicitHeight: 68

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: root.tint
            }

            Symbol {
                anchors.centerIn: parent
                name: root.symbol
                size: 28
                color: root.foreground
            }
        }
    }

    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.label
        textFormat: Text.PlainText
        font: Theme.subheadlineSemiboldFont
        color: Qt.alpha("white", 0.7)
    }
}
