import QtQuick
import Hv.DesignSystem
import Hv.Settings

// One permission and its status word; only the exact word "Allowed" draws green.
FormRow {
    id: root

    required property string status

    value: root.status
    // Told apart from the row of the same device's picker.
    Accessible.name: qsTr("%1 access: %2").arg(root.label).arg(root.status)
    valueColor: root.status === "Allowed" ? Theme.successText : Theme.secondaryLabel
}
