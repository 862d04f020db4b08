import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Hv.DesignSystem

// Every shared view and style on one page, in the desktop's light or dark appearance.
Window {
    id: root

    objectName: "gallery.window"
    width: 1120
    height: 1120
    visible: true
    title: "Hovella design system"
    color: Theme.windowBackground

    component SectionTitle: Label {
        textFormat: Text.PlainText
        font: Theme.title2Font
        color: Theme.label
    }

    component Caption: Label {
        textFormat: Text.PlainText
        font: Theme.captionFont
        color: Theme.secondaryLabel
    }

    AmbientBackground {
        anchors.fill: parent
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: Theme.space6
        spacing: Theme.space6

        // Left column: type, colour, controls, cards.
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 520
            Layout.maximumWidth: 520
            spacing: Theme.space5

            Label {
                text: "Hovella design system"
                font: Theme.largeTitleFont
                color: Theme.label
            }

            ColumnLayout {
                spacing: Theme.space1
                Label { text: "Title 2 bold — Friday hang"; font: Theme.title2Font; color: Theme.label }
                Label { text: "Body semibold — Start a hang"; font: Theme.bodySemiboldFont; color: Theme.label }
                Label { text: "Subheadline semibold — 3 friends online"; font: Theme.subheadlineSemiboldFont; color: Theme.label }
                Label { text: "Subheadline — Last hang 2 hours ago"; font: Theme.subheadlineFont; color: Theme.secondaryLabel }
                Label { text: "00:42  11:58  88:88"; font: Theme.title3MonospacedDigitFont; color: Theme.label }
            }

            SectionTitle { text: "Colours" }
            Flow {
                Layout.fillWidth: true
                spacing: Theme.space2
                Repeater {
                    model: [
                        { name: "accent", color: Theme.accent }, { name: "onAccent", color: Theme.onAccent },
                        { name: "green", color: Theme.green }, { name: "blue", color: Theme.blue },
                        { name: "purple", color: Theme.purple }, { name: "pink", color: Theme.pink },
                        { name: "coral", color: Theme.coral }, { name: "teal", color: Theme.teal },
                        { name: "nearBlack", color: Theme.nearBlack }, { name: "callBg", color: Theme.callBackground }
                    ]
                    delegate: Column {
                        required property var modelData
                        spacing: 2
                        Rectangle {
                            width: 44; height: 30; radius: 7
                            color: parent.modelData.color
                            border.width: 1
                            border.color: Theme.separator
                        }
                        Caption { text: parent.modelData.name }
                    }
                }
            }

            SectionTitle { text: "Buttons" }
            RowLayout {
                spacing: Theme.space3
                BubbleButton { objectName: "gallery.bubble.accent"; text: "Start Hang" }
                BubbleButton { objectName: "gallery.bubble.blue"; text: "Join"; tint: Theme.blue }
                BubbleButton { text: "Leave"; tint: Theme.coral }
                BubbleButton { text: "Disabled"; enabled: false }
            }
            RowLayout {
                spacing: Theme.space3
                SquishyButton { text: "Plain button" }
                SquishyButton { text: "Invite"; symbol: "person.badge.plus" }
                SquishyButton { symbol: "mic.slash.fill"; Accessible.name: "Unmute" }
                SquishyButton { symbol: "gearshape"; Accessible.name: "Settings" }
                SquishyButton { text: "Disabled"; symbol: "trash"; enabled: false }
            }

            SectionTitle { text: "Input and card" }
            PillInput {
                Layout.fillWidth: true
                TextField {
                    anchors.fill: parent
                    placeholderText: "Phone number"
                    placeholderTextColor: Theme.secondaryLabel
                    color: Theme.label
                    font: Theme.bodyFont
                    background: null
                    padding: 0
                }
            }
            GlassCard {
                objectName: "gallery.card"
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.fill: parent
                    spacing: Theme.space2
                    Label { text: "Call quality"; font: Theme.bodySemiboldFont; color: Theme.label }
                    StatusRow { Layout.fillWidth: true; label: "Signaling"; value: "connected"; ok: true }
                    StatusRow { Layout.fillWidth: true; label: "Media"; value: "failed (ICE)"; ok: false }
                    StatusRow { Layout.fillWidth: true; label: "Region"; value: "eu-west" }
                    StatusRow {
                        Layout.fillWidth: true
                        label: "Session"
                        value: "8f14e45f-ceea-467f-a0e7-4c2a9e3f1b7d · 2b1c9e0a-7f44-4d6e-9c1b-53a7e1f0c2d9"
                        ok: true
                    }
                }
            }

            SectionTitle { text: "Avatars" }
            RowLayout {
                spacing: Theme.space3
                PlayfulAvatar { name: "blue sky walker"; size: 56 }
                PlayfulAvatar { name: "Ada Lovelace"; size: 48 }
                PlayfulAvatar { name: "x"; size: 40 }
                PlayfulAvatar { name: ""; size: 40 }
                PlayfulAvatar { name: "émile zola"; size: 40 }
                PlayfulAvatar { name: "Maximilian Wolfeschlegel"; size: 28 }
                PlayfulAvatar { name: "ABC"; size: 28 }
                PlayfulAvatar { name: "abc"; size: 28 }
            }
        }

        // Right column: the call surface and the symbols.
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: Theme.space5

            SectionTitle { text: "Call surface" }
            Item {
                objectName: "gallery.call"
                Layout.fillWidth: true
                Layout.preferredHeight: 230

                CallAmbientBackground {
                    anchors.fill: parent
                    radius: 14
                }

                Rectangle {
                    id: ringLight
                    anchors.centerIn: parent
                    anchors.verticalCenterOffset: -22
                    width: 110; height: 110; radius: 55
                    color: "transparent"
                    border.width: 6
                    border.color: "#FFF4E0"
                    Glow {
                        anchors.fill: parent
                        glowColor: "#FFE7C2"
                        cornerRadius: 55
                        radius: 22
                        z: -1
                    }
                    PlayfulAvatar { anchors.centerIn: parent; name: "blue sky walker"; size: 72 }
                }

                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: Theme.space4
                    spacing: Theme.space3

                    Repeater {
                        model: [
                            { symbol: "mic.slash.fill", active: true, reduced: false },
                            { symbol: "video.fill", active: false, reduced: false },
                            { symbol: "text.bubble.fill", active: false, reduced: true },
                            { symbol: "phone.down.fill", active: false, reduced: true }
                        ]
                        delegate: GlassSurface {
                            required property var modelData
                            width: 44; height: 44; radius: 22
                            active: modelData.active
                            reduced: modelData.reduced
                            tint: modelData.symbol === "phone.down.fill" ? Theme.systemRed : Theme.accent
                            Symbol {
                                anchors.centerIn: parent
                                name: parent.modelData.symbol
                                size: 20
                                color: parent.modelData.active ? Theme.onAccent : "white"
                            }
                        }
                    }
                }
            }

            SectionTitle { text: "Glyph effects" }
            RowLayout {
                spacing: Theme.space4
                Symbol { id: bounced; name: "bell.fill"; size: 28; color: Theme.accent; scale: 1.12 }
                Caption { text: "catch bounce (peak)" }
                GlyphBlur { shown: true; Symbol { name: "checkmark.seal.fill"; size: 28; color: Theme.blue } }
                Caption { text: "shown" }
                GlyphBlur {
                    id: fading
                    Symbol { name: "checkmark.seal.fill"; size: 28; color: Theme.blue }
                    shown: true
                    opacity: 0.5
                    blur: 2
                }
                Caption { text: "half blurred" }
            }

            SectionTitle { text: "Symbols" }
            GridLayout {
                objectName: "gallery.symbols"
                Layout.fillWidth: true
                columns: 6
                columnSpacing: Theme.space1
                rowSpacing: Theme.space1

                Repeater {
                    model: SymbolCatalog.allNames
                    delegate: Column {
                        required property string modelData
                        Layout.preferredWidth: 84
                        spacing: 1
                        Symbol {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: parent.modelData
                            size: 20
                        }
                        Label {
                            width: 84
                            text: parent.modelData
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pixelSize: 8
                            color: Theme.secondaryLabel
                            horizontalAlignment: Text.AlignHCenter
                            elide: Text.ElideMiddle
                        }
                    }
                }
            }
        }
    }
}
