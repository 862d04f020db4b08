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

    // Five rows while there is a beacon: join to seat, seat to connected, join to first video, reconnects, ended.
    Repeater {
        model: root.card.hasBeacon ? 5 : 0
        delegate: StatusRow {
            required property int index
            readonly property var row: root.card.rows[index]
            objectName: row.identifier !== "" ? row.identifier : "qos.row." + index
            Layout.fillWidth: true
            label: row.label
            value: row.value
            ok: row.ok
        }
    }
}
