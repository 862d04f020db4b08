import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// An answer in the results: its text and points (crowned when it is the top answer), its author, and the avatars
// and count of those who voted for it.
Rectangle {
    id: result

    required property int index
    required property string text
    required property bool topAnswer
    required property int gained
    required property string pointsText
    required property string authorName
    required property string authorAvatarName
    required property var voters
    required property string voteCount
    required property color secondary

    objectName: "party.arcade.quip.result." + result.index
    Layout.fillWidth: true
    implicitHeight: card.implicitHeight + 24
    radius: 18
    color: result.topAnswer ? Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.14)
                            : Qt.rgba(1, 1, 1, 0.05)
    border.width: 1
    border.color: result.topAnswer ? Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.6)
                                   : Qt.rgba(1, 1, 1, 0.08)
    Accessible.role: Accessible.StaticText
    Accessible.name: result.text + ", " + result.authorName
                     + (result.pointsText !== "" ? ", " + result.pointsText : "")

    ColumnLayout {
        id: card

        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Symbol {
                objectName: "party.arcade.quip.result." + result.index + ".crown"
                visible: result.topAnswer
                name: "crown.fill"
                size: 15
                color: "#ffd60a"
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: result.text
                textFormat: Text.PlainText
                font: Theme.bodySemiboldFont
                color: "white"
            }
            Label {
                visible: result.pointsText !== ""
                text: result.pointsText
                textFormat: Text.PlainText
                font: Theme.subheadlineSemiboldFont
                color: StageRules.textTint(Theme.accent)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            PlayfulAvatar { name: result.authorAvatarName; size: 20 }
            Label {
                text: result.authorName
                textFormat: Text.PlainText
                font: Theme.subheadlineFont
                color: result.secondary
            }
            Item { Layout.fillWidth: true }
            Row {
                objectName: "party.arcade.quip.result." + result.index + ".voters"
                spacing: -6

                Repeater {
                    model: result.voters

                    delegate: PlayfulAvatar {
                        required property string modelData

                        name: modelData
                        size: 18
                    }
                }
            }
            Label {
                visible: result.voteCount !== ""
                text: result.voteCount
                textFormat: Text.PlainText
                font: Theme.subheadlineFont
                color: result.secondary
            }
        }
    }
}
