import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.PartyList

// Call quality of the last call that ended, against its budgets, and the machine's thermal state.
ColumnLayout {
    id: root

    required property QoSCardModel card

    spacing: 8

    Label {
        objectName: "home.qos"
        text: qsTr("Call QoS")
        font: Theme.bodySemiboldFont
        color: Theme.label
        Accessible.role: Accessible.Heading
    }

    StatusRow {
        objectName: "qos.thermal"
        Layout.fillWidth: true
        label: root.card.thermal.label
        value: root.card.thermal.value
        ok: root.card.thermal.ok
    }

    Label {
        objectName: "qos.empty"
        Layout.fillWidth: true
        visible: !root.card.hasBeacon
        text: qsTr("No calls yet this launch — beacons land when one ends.")
        font: Theme.calloutFont
        color: Theme.secondaryLabel
        wrapMode: Text.Wrap
    }

    Repeater {
        model: root.card.rows
        delegate: StatusRow {
            required property var modelData
            required property int index
            objectName: modelData.identifier !== "" ? modelData.identifier : "qos.row." + index
            Layout.fillWidth: true
            label: modelData.label
            value: modelData.value
            ok: modelData.ok
        }
    }
}
