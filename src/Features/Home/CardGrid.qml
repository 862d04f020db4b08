import QtQuick
import Hv.DesignSystem

// Cards in as many columns of 230 to 340 as the width allows, 16 apart.
Flow {
    id: root

    readonly property int columns: Math.max(1, Math.floor((root.width + 16) / (230 + 16)))
    readonly property real cardWidth: Math.min(340, (root.width - (root.columns - 1) * 16) / root.columns)

    spacing: 16
}
