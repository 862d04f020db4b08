import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Onboarding

// "Plan your first hang": friends and people the user may know, up to nine picked, then Skip or Continue.
Item {
    id: root

    required property FirstFriendsPicker picker
    required property RootRouter router

    objectName: "onboarding.firstFriends"
    Component.onCompleted: root.picker.load()

    ListView {
        id: list
        anchors.fill: parent
        clip: true
        model: root.picker.content === FirstFriendsPicker.People ? root.picker : null
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        // Room for the bottom bar.
        footer: Item { width: 1; height: 160 }

        header: ColumnLayout {
            x: (list.width - width) / 2
            width: Math.min(480, list.width) - 48
            spacing: 24

            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 32
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                spacing: 8
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: qsTr("Plan your first hang")
                    font: Theme.largeTitleFont
                    color: Theme.label
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: qsTr("Choose people to prefill the hang. You'll review it before anyone is called.")
                    font: Theme.subheadlineFont
                    color: Theme.secondaryLabel
                }
            }

            ColumnLayout {
                objectName: "onboarding.firstFriends.loading"
                visible: root.picker.content === FirstFriendsPicker.Loading
                Layout.fillWidth: true
                Layout.topMargin: 32
                Layout.bottomMargin: 32
                spacing: 12
                Spinner {
                    Layout.alignment: Qt.AlignHCenter
                    running: parent.visible
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("Finding your people…")
                    font: Theme.subheadlineFont
                    color: Theme.secondaryLabel
                }
            }

            ColumnLayout {
                objectName: "onboarding.firstFriends.nobody"
                visible: root.picker.nobodyFound
                Layout.fillWidth: true
                Layout.topMargin: 32
                Layout.bottomMargin: 32
                spacing: 8
                Symbol {
                    Layout.alignment: Qt.AlignHCenter
                    name: "person.2"
                    size: 40
                    color: Theme.secondaryLabel
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("No one to pick yet")
                    font: Theme.bodySemiboldFont
                    color: Theme.label
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: qsTr("None of your contacts are on Hovella yet. Continue, then invite friends with a link from your home.")
                    font: Theme.subheadlineFont
                    color: Theme.secondaryLabel
                }
            }

            ColumnLayout {
                objectName: "onboarding.firstFriends.failed"
                visible: root.picker.content === FirstFriendsPicker.Failed
                Layout.fillWidth: true
                Layout.topMargin: 32
                Layout.bottomMargin: 32
                spacing: 12
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("We couldn’t load your contacts")
                    font: Theme.bodySemiboldFont
                    color: Theme.label
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: root.picker.failureText
                    textFormat: Text.PlainText
                    font: Theme.subheadlineFont
                    color: Theme.secondaryLabel
                }
                Button {
                    objectName: "onboarding.firstFriends.retry"
                    Layout.alignment: Qt.AlignHCenter
                    flat: true
                    background: PlainButtonBackground {}
                    text: qsTr("Try again")
                    font: Theme.subheadlineSemiboldFont
                    contentItem: Label { textFormat: Text.PlainText; text: parent.text; font: parent.font; color: Theme.accentText }
                    Accessible.name: text
                    onClicked: root.picker.retry()
                }
            }
        }

        section.property: "section"
        section.delegate: Item {
            required property string section
            width: list.width
            height: 36
            Label {
                x: (list.width - Math.min(480, list.width)) / 2 + 24
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 6
                text: parent.section
                textFormat: Text.PlainText
                font: Theme.subheadlineSemiboldFont
                color: Theme.secondaryLabel
            }
        }

        delegate: Item {
            id: row
            required property int index
            required property string primaryName
            required property string secondaryName
            required property bool picked

            width: list.width
            height: button.height + 8

            SquishyButton {
                id: button
                objectName: "onboarding.firstFriends.match." + row.index
                x: (list.width - Math.min(480, list.width)) / 2 + 24
                width: Math.min(480, list.width) - 48
                Accessible.name: row.primaryName
                onClicked: root.picker.toggle(row.index)
                contentItem: RowLayout {
                    spacing: 12
                    PlayfulAvatar {
                        Layout.topMargin: 8
                        Layout.bottomMargin: 8
                        name: row.primaryName
                        size: 52
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            Layout.fillWidth: true
                            text: row.primaryName
                            textFormat: Text.PlainText
                            font: Theme.bodySemiboldFont
                            color: Theme.label
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        Label {
                            Layout.fillWidth: true
                            visible: row.secondaryName.length > 0
                            text: row.secondaryName
                            textFormat: Text.PlainText
                            font: Theme.subheadlineFont
                            color: Theme.secondaryLabel
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                    Rectangle {
                        id: badge
                        // Picking someone bounces the badge once; unpicking does not.
                        property int bounces: 0
                        objectName: "onboarding.firstFriends.badge." + row.index
                        width: 30
                        height: 30
                        radius: 15
                        color: Theme.accent
                        // The plus blurs away as the checkmark sharpens in, and back, quickly whatever the tap's own motion.
                        GlyphBlur {
                            objectName: "onboarding.firstFriends.badge.checked." + row.index
                            anchors.centerIn: parent
                            shown: row.picked
                            easeOut: true
                            duration: 100
                            Symbol { name: "checkmark"; size: 16; font.bold: true; color: Theme.onAccent }
                        }
                        GlyphBlur {
                            objectName: "onboarding.firstFriends.badge.unchecked." + row.index
                            anchors.centerIn: parent
                            shown: !row.picked
                            easeOut: true
                            duration: 100
                            Symbol { name: "plus"; size: 16; font.bold: true; color: Theme.onAccent }
                        }
                        CatchBounce { target: badge; trigger: badge.bounces }
                        Connections {
                            target: row
                            function onPickedChanged() {
                                if (row.picked && !Theme.reduceMotion)
                                    badge.bounces += 1
                            }
                        }
                    }
                }
            }
        }
    }

    // The bottom bar over a fade of the window background.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 120
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 0.35; color: Qt.rgba(Theme.windowBackground.r, Theme.windowBackground.g, Theme.windowBackground.b, 0.35) }
            GradientStop { position: 0.7; color: Qt.rgba(Theme.windowBackground.r, Theme.windowBackground.g, Theme.windowBackground.b, 0.82) }
            GradientStop { position: 1; color: Theme.windowBackground }
        }
    }
    RowLayout {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(320, root.width - 64)
        spacing: 8

        SquishyButton {
            objectName: "onboarding.firstFriends.skip"
            Layout.preferredWidth: 80
            Layout.preferredHeight: 40
            background: Rectangle {
                radius: height / 2
                // A light grey capsule; in the dark appearance the control background keeps the label legible.
                color: Theme.dark ? Theme.controlBackground : Qt.rgba(0.88, 0.88, 0.88, 1)
            }
            text: qsTr("Skip")
            contentItem: Label {
                text: qsTr("Skip")
                font: Theme.bodySemiboldFont
                color: Theme.secondaryLabel
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            Accessible.name: qsTr("Skip first hang setup")
            onClicked: root.router.finishFirstFriends([])
        }
        BubbleButton {
            objectName: "onboarding.firstFriends.continue"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            enabled: root.picker.canContinue
            text: root.picker.continueTitle
            onClicked: root.router.finishFirstFriends(root.picker.selectedIds())
        }
    }
}
