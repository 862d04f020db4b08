import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.PartySession

// What the call media is doing, in a word or two; nothing once it is live.
Label {
    id: root

    required property PartySessionModel session

    objectName: "party.status"
    visible: root.session.status.visible
    text: root.session.status.title
    textFormat: Text.PlainText
    font: Theme.subheadlineSemiboldFont
    color: root.session.status.tone === SessionKinds.Failed ? "#ff453a"
         : root.session.status.tone === SessionKinds.Retrying ? "#ff9f0a" : "#ffd60a"
    maximumLineCount: 1
    elide: Text.ElideRight
    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: root.session.status.detail

    background: GlassSurface {
        radius: height / 2
        reduced: root.session.reduceGlass || Theme.reduceTransparency
    }
}
