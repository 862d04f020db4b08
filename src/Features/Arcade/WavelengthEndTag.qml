import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Arcade

// One end of the Wavelength dial: its word on a capsule of its colour, shrinking before it is cut.
Label {
    id: tag
    textFormat: Text.PlainText

    required property color tint
    // The most the tag may take: 130 points of text, and never more than its share of the dial.
    property real widest: 130 + leftPadding + rightPadding

    // Sized by the text at full size: the fitted text's own width would follow the fit down.
    width: Math.min(tagMetrics.advanceWidth + 2 + leftPadding + rightPadding, 130 + leftPadding + rightPadding, widest)

    TextMetrics {
        id: tagMetrics
        text: tag.text
        font: Theme.subheadlineSemiboldFont
    }
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    horizontalAlignment: Text.AlignHCenter
    font: Theme.subheadlineSemiboldFont
    fontSizeMode: Text.HorizontalFit
    minimumPixelSize: Math.round(Theme.subheadlineSemiboldFont.pixelSize * 0.6)
    elide: Text.ElideRight
    color: StageRules.textTint(tag.tint)
    Accessible.ignored: true
    background: Rectangle { radius: height / 2; color: Qt.rgba(tag.tint.r, tag.tint.g, tag.tint.b, 0.15) }
}
