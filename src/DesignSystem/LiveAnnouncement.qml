import QtQuick

// Says `text` to a screen reader each time it becomes a new sentence, for a change that happens away from the
// keyboard focus (a message that arrives, an error): an item with the notification role (the alert role when
// `urgent`) that comes on screen with the words, which a screen reader reads out as it appears. It draws nothing
// and takes no room.
Item {
    id: root

    //! What to say, each time it changes; empty says nothing. `say` speaks without a binding.
    property string text
    //! An error or a warning, read as an alert, rather than news.
    property bool urgent: false

    // The words of the showing, kept while it hides so that nothing reads an empty alert.
    property string spoken

    width: 1
    height: 1
    visible: false
    Accessible.role: root.urgent ? Accessible.AlertMessage : Accessible.Notification
    Accessible.name: root.spoken

    //! Says `sentence` now, the same words again too (a second message that reads like the first).
    function say(sentence) {
        // Hidden first, then shown again on a later turn: a screen reader hears each sentence as a new alert.
        root.visible = false
        if (sentence !== "") {
            root.spoken = sentence
            Qt.callLater(root.show)
        }
    }
    function show() {
        if (root.spoken !== "")
            root.visible = true
    }

    onTextChanged: root.say(root.text)
    Component.onCompleted: if (root.text !== "") root.say(root.text)
}
