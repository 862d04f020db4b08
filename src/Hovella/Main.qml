import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.App
import Hv.Onboarding
import Hv.AppViews

ApplicationWindow {
    id: root

    required property AppCommands commands
    required property QuitController quit
    required property RootRouter router
    required property ContactsSourcePrompt contactsPrompt
    required property MainWindowHome mainHome
    required property CallSurfaces calls

    objectName: "app.window"
    // The preferred size, within the screen's room for windows (its work area, less a frame's worth): a 1280×800
    // screen with a panel shows the whole window.
    width: Math.max(root.minimumWidth, Math.min(1180, root.screen.desktopAvailableWidth - 40))
    height: Math.max(root.minimumHeight, Math.min(760, root.screen.desktopAvailableHeight - 60))
    // The home's three columns need more room than the onboarding screens.
    minimumWidth: root.mainHome.home ? 900 : 720
    minimumHeight: root.mainHome.home ? 560 : 468
    visible: false
    title: qsTr("Hovella")
    color: Theme.windowBackground
    // The menu bar, menus and dialog follow the app's light or dark appearance, not the toolkit's default.
    palette.window: Theme.controlBackground
    palette.base: Theme.controlBackground
    palette.button: Theme.controlBackground
    // The text roles are set per group: a role set for all groups at once would paint a disabled menu command
    // like an enabled one, and which of two such bindings ran last is not defined. Disabled text is the secondary
    // label: plainly fainter than a command that runs, still readable.
    palette.active.windowText: Theme.label
    palette.inactive.windowText: Theme.label
    palette.disabled.windowText: Theme.secondaryLabel
    palette.active.text: Theme.label
    palette.inactive.text: Theme.label
    palette.disabled.text: Theme.secondaryLabel
    palette.active.buttonText: Theme.label
    palette.inactive.buttonText: Theme.label
    palette.disabled.buttonText: Theme.secondaryLabel
    palette.mid: Theme.separator
    palette.dark: Theme.separator
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.onAccent

    // The menus' commands hold their shortcuts from the start, standing in the window; the menus' items are made
    // the first time each menu opens, so that a launch builds none of them before its first frame.
    Action {
        id: newHangAction
        objectName: "app.command.newHang"
        text: qsTr("New Hang")
        shortcut: "Ctrl+N"
        enabled: root.commands.newHangEnabled
        onTriggered: root.commands.newHang()
    }
    Action {
        id: settingsAction
        objectName: "app.command.settings"
        text: qsTr("Settings\u2026")
        shortcut: "Ctrl+,"
        onTriggered: root.commands.openSettings()
    }
    Action {
        id: checkForUpdatesAction
        objectName: "app.command.checkForUpdates"
        text: qsTr("Check for Updates\u2026")
        enabled: root.commands.checkForUpdatesEnabled
        onTriggered: root.commands.checkForUpdates()
    }
    Action {
        id: quitAction
        objectName: "app.command.quit"
        text: qsTr("Quit Hovella")
        shortcut: "Ctrl+Q"
        onTriggered: root.quit.requestQuit()
    }
    Action {
        id: muteAction
        objectName: "app.command.mute"
        text: root.commands.muteTitle
        shortcut: "Ctrl+Shift+M"
        enabled: root.commands.muteEnabled
        onTriggered: root.commands.toggleMute()
    }
    Action {
        id: miniCallAction
        objectName: "app.command.miniCall"
        text: root.commands.miniCallTitle
        shortcut: "Ctrl+Shift+P"
        enabled: root.commands.miniCallEnabled
        onTriggered: root.commands.toggleMiniCall()
    }
    Action {
        id: leaveAction
        objectName: "app.command.leave"
        text: qsTr("Leave Call")
        shortcut: "Ctrl+Shift+L"
        enabled: root.commands.leaveEnabled
        onTriggered: root.commands.leaveCall()
    }

    // Escape closes an open menu through its title, as a second click on the title would, so the bar knows that no
    // menu is open. A menu closed on its own while the pointer rests on its title leaves the bar believing one is:
    // the next title hovered opens, and the click on it closes it again. The menus' own policy leaves Escape to this.
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: fileMenu.opened || callMenu.opened
        onActivated: {
            for (let i = 0; i < bar.count; ++i) {
                const title = bar.itemAt(i)
                if (title.menu && title.menu.opened) {
                    title.triggered()
                    // A menu opened from the keyboard (Alt+F) leaves its title lit while the bar keeps the focus:
                    // the title goes dark and the focus goes back where it was before the menu opened.
                    title.highlighted = false
                }
            }
            if (root.focusBeforeMenu && root.focusBeforeMenu.visible)
                root.focusBeforeMenu.forceActiveFocus(Qt.OtherFocusReason)
            root.focusBeforeMenu = null
        }
    }
    property Item focusBeforeMenu: null
    // The focus outside the bar when a menu opens (the bar's own title takes it when Alt opened the menu).
    function rememberFocus() {
        for (let at = root.activeFocusItem; at; at = at.parent) {
            if (at === bar)
                return
        }
        root.focusBeforeMenu = root.activeFocusItem
    }

    // A menu's item: its command's title and, at the trailing edge, the command's shortcut.
    Component {
        id: menuEntry
        MenuItem {
            id: entry
            readonly property string keys: entry.action && entry.action.shortcut ? String(entry.action.shortcut) : ""

            contentItem: Item {
                implicitWidth: title.implicitWidth + (shortcutLabel.visible ? 40 + shortcutLabel.implicitWidth : 0)
                implicitHeight: Math.max(title.implicitHeight, shortcutLabel.implicitHeight)

                Label {
                    id: title
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.text
                    textFormat: Text.PlainText
                    font: entry.font
                    color: entry.highlighted ? entry.palette.highlightedText : entry.palette.windowText
                    Accessible.ignored: true
                }
                Label {
                    id: shortcutLabel
                    objectName: "app.menuItem.shortcut"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: entry.keys.length > 0
                    text: entry.keys
                    textFormat: Text.PlainText
                    font: entry.font
                    color: title.color
                    Accessible.ignored: true
                }
            }
        }
    }

    // Fills `menu` once with its items: an action's item is the one the style's menu makes for it, named after
    // the action ("app.command.quit" gives "app.menuItem.quit"); null stands for a separator.
    function fillMenu(menu, actions) {
        if (menu.count > 0)
            return
        for (const action of actions) {
            if (action === null) {
                menu.addItem(menuSeparator.createObject(null))
                continue
            }
            menu.addAction(action)
            menu.itemAt(menu.count - 1).objectName = action.objectName.replace("app.command.", "app.menuItem.")
        }
    }

    Component {
        id: menuSeparator
        MenuSeparator {}
    }

    menuBar: MenuBar {
        id: bar
        objectName: "app.menuBar"

        // A screen reader reads a title without its mnemonic marker ("File", not "&File").
        delegate: MenuBarItem {
            id: menuTitle
            objectName: menuTitle.menu ? menuTitle.menu.objectName + ".title" : ""
            Accessible.name: menuTitle.text.replace(/&(.)/g, "$1")
            // Escape is the window's shortcut above; the rest of the style's policy stays.
            Component.onCompleted: {
                if (menuTitle.menu)
                    menuTitle.menu.closePolicy &= ~Popup.CloseOnEscape
            }
        }

        Menu {
            id: fileMenu
            delegate: menuEntry
            objectName: "app.menu.file"
            title: qsTr("&File")
            onAboutToShow: {
                root.rememberFocus()
                root.fillMenu(fileMenu, [newHangAction, settingsAction, null, checkForUpdatesAction, null, quitAction])
                root.commands.refresh()
            }
        }
        Menu {
            id: callMenu
            delegate: menuEntry
            objectName: "app.menu.call"
            title: qsTr("&Call")
            onAboutToShow: {
                root.rememberFocus()
                root.fillMenu(callMenu, [muteAction, miniCallAction, null, leaveAction])
                root.commands.refresh()
            }
        }
    }

    RootView {
        anchors.fill: parent
        router: root.router
        contactsPrompt: root.contactsPrompt
        // The signed-in home and the call screens under it load once the account first reaches them: a launch
        // compiles only the screen it shows.
        homeComponent: Component {
            Loader {
                objectName: "app.home.loader"
                readonly property bool coversWindow: item !== null && item.coversWindow === true
                Component.onCompleted: setSource("qrc:/Hv/AppViews/SignedInHome.qml",
                                                 { host: root.mainHome, calls: root.calls })
            }
        }
    }

    QuitConfirmationHost {
        anchors.fill: parent
        quit: root.quit
    }
}
