import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Arcade

// Trivia: the question with its 14-second bar, options to answer once, who has answered; at the reveal the right
// option checked, the viewer's wrong pick crossed, each player's result and the scores.
ColumnLayout {
    id: root

    required property ArcadePanelModel panel
    readonly property TriviaPanelModel game: root.panel.trivia
    readonly property bool reveal: root.game.phase === TriviaPanelModel.Reveal
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.7)
    // A short sheet (the mini call window): the question in the body face, lower options, tighter rows.
    property bool compact: false

    objectName: root.reveal ? "party.arcade.trivia.reveal" : "party.arcade.trivia.question"
    spacing: root.compact ? 8 : 16

    // The category, the streak and where the question stands.
    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Label {
            objectName: "party.arcade.trivia.category"
            // A long category gives way to the streak and the counter.
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            elide: Text.ElideRight
            visible: root.game.header.category !== ""
            text: root.game.header.category
            textFormat: Text.PlainText
            font: Theme.subheadlineSemiboldFont
            color: StageRules.textTint(Theme.blue)
            leftPadding: 8
            rightPadding: 8
            topPadding: 3
            bottomPadding: 3
            background: Rectangle { radius: height / 2; color: Qt.rgba(Theme.blue.r, Theme.blue.g, Theme.blue.b, 0.15) }
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 0 }
        Label {
            objectName: "party.arcade.trivia.streak"
            visible: root.game.header.streakVisible
            text: root.game.header.streakText
            textFormat: Text.PlainText
            font: Theme.subheadlineSemiboldFont
            color: StageRules.textTint("#ff9f0a")
            leftPadding: 8 + flame.width + 3
            rightPadding: 8
            topPadding: 3
            bottomPadding: 3
            Accessible.name: root.game.header.streakAccessibleName
            background: Rectangle { radius: height / 2; color: Qt.rgba(1, 0.62, 0.04, 0.15) }

            Symbol {
                id: flame

                x: 8
                anchors.verticalCenter: parent.verticalCenter
                name: "flame.fill"
                size: 12
                color: "#ff9f0a"
                Accessible.ignored: true
            }
        }
        Label {
            text: root.game.header.counterText
            textFormat: Text.PlainText
            font: Theme.subheadlineSemiboldFont
            color: root.secondary
        }
    }

    ArcadeCountdown {
        Layout.fillWidth: true
        visible: root.game.header.timerVisible
        showsPill: false
        showsBar: true
        windowSeconds: root.game.windowSeconds
        barTint: Theme.blue
        panel: root.panel
    }

    Label {
        objectName: "party.arcade.trivia.prompt"
        Layout.fillWidth: true
        Layout.minimumHeight: root.compact ? 0 : 80
        leftPadding: 8
        rightPadding: 8
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: root.game.header.prompt
        textFormat: Text.PlainText
        font: root.compact ? Theme.bodySemiboldFont : StageRules.gameTitleFont
        color: "white"
    }

    // Two columns of equal width.
    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: root.compact ? 8 : 12
        rowSpacing: root.compact ? 8 : 12

        Repeater {
            model: root.game.options

            delegate: SquishyButton {
                id: option

                required property int index
                required property string identifier
                required property string colourName
                required property int mark
                required property int fill
                required property real fillOpacity
                required property int border
                required enabled
                required text

                readonly property color tone: Theme[option.colourName]

                objectName: option.identifier
                // An answered or revealed option keeps its full colours: its fill says what it is, so it takes
                // no faded look for being disabled.
                state: !option.enabled ? "" : option.down ? "pressed" : option.hovered ? "hovered" : ""
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.minimumHeight: root.compact ? 44 : 68
                padding: root.compact ? 8 : 12
                Accessible.name: option.mark === TriviaPanelModel.Correct ? qsTr("%1, correct").arg(option.text)
                               : option.mark === TriviaPanelModel.Wrong ? qsTr("%1, wrong").arg(option.text)
                               : option.mark === TriviaPanelModel.Chosen ? qsTr("%1, your answer").arg(option.text)
                               : option.text
                onClicked: root.game.answer(option.index)

                background: Rectangle {
                    radius: 18
                    color: option.fill === TriviaPanelModel.AccentFill
                           ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, option.fillOpacity)
                           : Qt.rgba(option.tone.r, option.tone.g, option.tone.b, option.fillOpacity)
                    border.width: option.border === TriviaPanelModel.FaintBorder ? 1 : 2.5
                    border.color: option.border === TriviaPanelModel.AccentBorder ? Theme.accent
                                : option.border === TriviaPanelModel.StrongBorder ? Qt.rgba(1, 1, 1, 0.9)
                                : Qt.rgba(1, 1, 1, 0.08)

                    // The right answer glows.
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -4
                        z: -1
                        radius: 22
                        visible: option.mark === TriviaPanelModel.Correct
                        color: "transparent"
                        border.width: 4
                        border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.35)
                    }
                    FocusRing {
                        cornerRadius: 18
                        visible: option.visualFocus
                    }
                }
                contentItem: RowLayout {
                    spacing: 8

                    Label {
                        Layout.fillWidth: true
                        text: option.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: root.compact ? 2 : 3
                        elide: Text.ElideRight
                        font: root.compact ? Theme.subheadlineSemiboldFont : Theme.bodySemiboldFont
                        color: "white"
                    }
                    Symbol {
                        objectName: option.identifier + ".mark"
                        visible: option.mark !== TriviaPanelModel.NoMark
                        name: option.mark === TriviaPanelModel.Correct ? "checkmark.circle.fill"
                            : option.mark === TriviaPanelModel.Wrong ? "xmark.circle.fill" : "hand.point.up.left.fill"
                        size: 20
                        color: Qt.rgba(1, 1, 1, option.mark === TriviaPanelModel.Correct ? 1 : 0.9)
                        Accessible.ignored: true
                    }
                }
            }
        }
    }

    // Each player's result, in the order received: the points, a cross for a wrong answer, "zzz" for none. The
    // chips wrap onto further lines rather than run off a narrow sheet.
    Flow {
        id: results

        objectName: "party.arcade.trivia.results"
        Layout.fillWidth: true
        visible: root.reveal && root.game.resultChips.count > 0
        spacing: 8

        Repeater {
            model: root.game.resultChips

            delegate: Rectangle {
                id: chip

                required property int index
                required property string name
                required property int kind
                required property string pointsText

                objectName: "party.arcade.trivia.result." + chip.index
                implicitWidth: chipRow.implicitWidth + 16
                implicitHeight: chipRow.implicitHeight + 8
                width: implicitWidth
                height: implicitHeight
                radius: height / 2
                color: Qt.rgba(1, 1, 1, 0.05)
                Accessible.role: Accessible.StaticText
                Accessible.name: chip.kind === TriviaPanelModel.Points ? qsTr("%1, %2").arg(chip.name).arg(chip.pointsText)
                               : chip.kind === TriviaPanelModel.WrongAnswer ? qsTr("%1, wrong").arg(chip.name)
                               : qsTr("%1, no answer").arg(chip.name)

                Row {
                    id: chipRow

                    anchors.centerIn: parent
                    spacing: 6

                    PlayfulAvatar {
                        anchors.verticalCenter: parent.verticalCenter
                        name: chip.name
                        size: 22
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: chip.kind === TriviaPanelModel.Points
                        text: chip.pointsText
                        textFormat: Text.PlainText
                        font: Theme.subheadlineFont
                        color: Theme.accent
                    }
                    Symbol {
                        objectName: "party.arcade.trivia.result." + chip.index + ".mark"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: chip.kind !== TriviaPanelModel.Points
                        name: chip.kind === TriviaPanelModel.WrongAnswer ? "xmark" : "zzz"
                        size: 13
                        color: Theme.coral
                    }
                }
            }
        }
}

    Item { Layout.fillHeight: true }

    // The question's footer; the reveal shows the scores instead.
    Label {
        objectName: "party.arcade.trivia.footer"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        visible: !root.reveal && root.game.footerText !== "" && root.game.footerKind !== TriviaPanelModel.Dots
        text: root.game.footerText
        textFormat: Text.PlainText
        font: Theme.subheadlineFont
        color: root.secondary
    }
    ArcadeReadyDots {
        Layout.alignment: Qt.AlignHCenter
        visible: !root.reveal && root.game.footerKind === TriviaPanelModel.Dots
        dots: root.game.readyDots
        label: root.game.footerText
    }
    ArcadeScoreStrip {
        objectName: "party.arcade.trivia.scores"
        Layout.fillWidth: true
        visible: root.reveal
        centred: true
        chips: root.panel.scores
    }
}
