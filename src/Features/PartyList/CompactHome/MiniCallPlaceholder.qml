import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// Stands in for the call while it lives in the mini call window; a click brings that window forward.
SquishyButton {
    objectName: "party.miniPlaceholder"
    padding: 0
    Accessible.name: qsTr("Call is in Mini Call")
    contentItem: Rectangle {
        implicitWidth: placeholderRow.implicitWidth + 24
        implicitHeight: placeholderRow.implicitHeight + 16
        radius: 8
        color: Theme.accent
        Row {
            id: placeholderRow
            anchors.centerIn: parent
            spacing: 6
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "rectangle.inset.filled"
                size: 16
                color: Theme.onAccent
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Call is in Mini Call")
                font.family: Theme.fontFamily
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: Theme.onAccent
            }
        }
    }
}
