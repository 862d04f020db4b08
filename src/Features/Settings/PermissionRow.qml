import QtQuick
import Hv.DesignSystem
import Hv.Settings

// One permission and its status word; only the exact word "Allowed" draws green.
FormRow {
    id: root

    required property string status

    value: root.status
    valueColor: root.status === "Allowed" ? Theme.systemGreen : Theme.secondaryLabel
}
