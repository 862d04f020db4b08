import QtQuick
import Hv.DesignSystem

// The backdrop behind a call: always dark, whatever the desktop's appearance.
Rectangle {
    gradient: Gradient {
        GradientStop { position: 0; color: Theme.nearBlack }
        GradientStop { position: 1; color: Theme.callBackground }
    }
}
