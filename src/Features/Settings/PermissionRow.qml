import QtQuick
import Hv.DesignSystem
import Hv.Settings

// One permission and its status word, green when the pane says it is the allowed one.
FormRow {
    id: root

    required property string status
    required property bool allowed

    value: root.status
    // Told apart from the row of the same device's picker.
    Accessible.name: qsTr("%1 access: %2").arg(root.label).arg(root.status)
    valueColor: root.allowed ? Theme.successText : Theme.secondaryLabel
}
