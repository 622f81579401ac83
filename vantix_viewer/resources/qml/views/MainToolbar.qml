import QtQuick
import QtQuick.Controls
import VantixViewer
import VantixViewerData
import VtxUtils

// The main window's menu bar: logo, file, message, statistics, settings, tools, help, language.
MenuBar {
    id: bar

    property var settingsDialog: null
    // Room at the right end kept free of titles (the window's own buttons lie there).
    property real reservedRight: 0
    signal openLoadCtiDialog()

    leftPadding: logo.width + 8
    rightPadding: 8 + reservedRight
    // 32 between the titles where the bar has room, less on a small or scaled screen, so that every
    // title stays whole and clear of the window buttons.
    spacing: Math.max(0, Math.min(32, Math.floor((availableWidth - __titlesWidth) / Math.max(1, count - 1))))
    readonly property real __titlesWidth: {
        let w = 0
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i)
            if (item)
                w += item.implicitWidth
        }
        return w
    }
    // Whether every title fits beside the logo and the reserved room.
    readonly property bool titlesFit: __titlesWidth <= availableWidth + 0.5
    // The titles' icons give way where the words would not fit with them (a small or scaled
    // screen). Decided after each change of the room or the titles: the titles' widths follow it.
    property bool showIcons: true
    function __decideIcons() {
        let icons = 0
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i)
            if (item)
                icons += item.icon.width + item.spacing
        }
        const withIcons = showIcons ? __titlesWidth : __titlesWidth + icons
        showIcons = withIcons <= availableWidth + 0.5
    }
    onAvailableWidthChanged: Qt.callLater(__decideIcons)
    on__TitlesWidthChanged: Qt.callLater(__decideIcons)

    // Arrow keys from one open menu to the next skip the disabled ones: the bar itself would open a
    // disabled menu, which takes no keys, and the keyboard would be stuck there.
    property int __lastHighlighted: -1
    function __titleHighlighted(item) {
        let i = 0
        while (i < count && itemAt(i) !== item)
            ++i
        if (i >= count)
            return
        const last = __lastHighlighted
        __lastHighlighted = i
        if (item.enabled)
            return
        const step = last >= 0 && i === (last + count - 1) % count ? -1 : 1
        let j = i
        do {
            j = (j + step + count) % count
        } while (j !== i && !itemAt(j).enabled)
        // After the bar has finished with the disabled one.
        if (j !== i)
            Qt.callLater(() => { if (itemAt(j) && !itemAt(j).highlighted) itemAt(j).triggered() })
    }

    // The title with its Alt key marked: the letter itself where the text holds it (English),
    // else "(&F)" after the text, as Chinese menus do.
    function mnemonic(text, letter) {
        const at = text.toUpperCase().indexOf(letter)
        return at >= 0 ? text.substring(0, at) + "&" + text.substring(at) : text + "(&" + letter + ")"
    }

    // 6.4's Menu has no icon of its own: ours carries one for the title delegate.
    component IconMenu: Menu {
        id: iconMenu
        property string iconName: ""
        // Read by its title, without the Alt key's markup.
        onAboutToShow: vvUtil.setAccessible(contentItem.parent, title.replace(/\(&[^&]\)$/, "").replace(/&(.)/g, "$1"),
                                            Accessible.PopupMenu)
    }

    delegate: MenuBarItem {
        id: item
        objectName: "menuTitle_" + (menu ? menu.objectName : "")
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        icon.name: menu && menu.iconName && bar.showIcons ? menu.iconName : ""
        // Read as the title reads, without the Alt key's markup: no "(&F)" after a Chinese title,
        // no "&" in an English one ("&&" stays one "&").
        // Qt 6.4 fixes a control's role by its kind (a menu bar's title would be read as another
        // menu bar): the title is read through the item below, a menu item that opens its menu.
        Accessible.ignored: true
        Item {
            objectName: "menuTitleReader"
            anchors.fill: parent
            Accessible.role: Accessible.MenuItem
            Accessible.name: item.text.replace(/\(&[^&]\)$/, "").replace(/&(.)/g, "$1")
            Accessible.onPressAction: if (item.enabled) item.triggered()
        }
        icon.width: 16
        icon.height: 16
        leftPadding: 8
        rightPadding: 8
        enabled: menu ? menu.enabled : false
        onHighlightedChanged: if (highlighted) bar.__titleHighlighted(item)
        // Styles without a menu bar of their own (Imagine) draw the titles in their button-text
        // colour, white there, on the light bar: taken readable on the bar's colours.
        palette.active.buttonText: __readable(bar.palette.active.buttonText, 4.5)
        palette.inactive.buttonText: __readable(bar.palette.inactive.buttonText, 4.5)
        // Greyed, but still seen.
        palette.disabled.buttonText: __readable(bar.palette.disabled.buttonText, 2.5)
        function __readable(color, ratio) {
            return GlobalData.readable(color, [bar.palette.button, bar.palette.window], bar.palette.windowText, ratio)
        }
    }

    LogoTitle {
        id: logo
        parent: bar.background
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    }

    IconMenu {
        id: fileMenu
        objectName: "fileMenu"
        title: bar.mnemonic(Translator.file, "F")
        iconName: "menu_file"
        MenuItem {
            objectName: "openFileItem"
            text: Translator.openFile
            onTriggered: bar.openLoadCtiDialog()
        }
        Menu {
            id: recentMenu
            objectName: "recentMenu"
            title: Translator.openRecent
            width: Math.max(implicitWidth, 400)
            MenuItem {
                objectName: "clearRecentItem"
                text: Translator.clearRecent
                enabled: GlobalConfig.recentFiles.length > 0
                onTriggered: GlobalConfig.recentFiles = []
            }
            MenuSeparator {}
            Instantiator {
                model: GlobalConfig.recentFiles
                // The file's name first, its folder after it: a long folder is cut, never the name.
                delegate: MenuItem {
                    required property string modelData
                    readonly property int __slash: modelData.lastIndexOf("/")
                    // Looked at again each time the menu opens: a file gone since is greyed
                    // with the reason (the entry stays; the file may come back).
                    property string unreadable: recentMenu.visible ? FileIO.unreadableReason(modelData) : ""
                    objectName: "recentItem"
                    enabled: unreadable === ""
                    // The reason right after the name: the folder is what gets cut.
                    text: (__slash < 0 ? modelData : modelData.substring(__slash + 1))
                          + (unreadable === "" ? "" : " (" + unreadable + ")")
                          + (__slash < 0 ? "" : "    " + (modelData.substring(0, __slash) || "/"))
                    ToolTip.visible: hovered
                    ToolTip.delay: 1000
                    ToolTip.text: modelData
                    onTriggered: GenTLCombo.loadCti(modelData)
                }
                onObjectAdded: (index, object) => recentMenu.insertItem(index + 2, object)
                onObjectRemoved: (index, object) => recentMenu.removeItem(object)
            }
        }
        MenuItem {
            objectName: "exitItem"
            text: Translator.exitApplication
            onTriggered: Qt.quit()
        }
    }
    IconMenu {
        objectName: "messageMenu"
        title: bar.mnemonic(Translator.message, "M")
        iconName: "message"
        enabled: false
    }
    IconMenu {
        objectName: "statisticsMenu"
        title: bar.mnemonic(Translator.statistics, "A")
        iconName: "statistics"
        enabled: false
    }
    IconMenu {
        objectName: "settingsMenu"
        title: bar.mnemonic(Translator.settings, "S")
        iconName: "setting"
        MenuItem {
            objectName: "shotSettingsItem"
            text: Translator.shotSettings
            onTriggered: if (bar.settingsDialog) bar.settingsDialog.openAt(0)
        }
        MenuItem {
            objectName: "miscSettingsItem"
            text: Translator.miscSettings
            onTriggered: if (bar.settingsDialog) bar.settingsDialog.openAt(1)
        }
    }
    IconMenu {
        objectName: "toolMenu"
        title: bar.mnemonic(Translator.tool, "T")
        iconName: "toolbox"
        enabled: false
        MenuItem { text: Translator.cardTool }
        MenuItem { text: Translator.driverManage }
        MenuItem { text: Translator.firmwareUpdate }
        MenuItem { text: Translator.netcardSetting }
        MenuItem { text: Translator.cameralinkSetting }
        MenuItem { text: Translator.debug }
    }
    IconMenu {
        objectName: "helpMenu"
        title: bar.mnemonic(Translator.help, "H")
        iconName: "help"
        enabled: false
        MenuItem { text: Translator.about }
        MenuItem { text: Translator.userManual }
        MenuItem { text: Translator.developManual }
        MenuItem { text: Translator.developExample }
    }
    IconMenu {
        id: languageMenu
        objectName: "languageMenu"
        title: bar.mnemonic(Translator.language, "L")
        iconName: "language"
        Instantiator {
            id: languages
            model: [{ text: "简体中文", lang: "zh_CN" }, { text: "English", lang: "en_US" }]
            delegate: MenuItem {
                required property var modelData
                objectName: "lang_" + modelData.lang
                text: modelData.text
                onTriggered: {
                    Translator.langSel = modelData.lang
                    Qt.uiLanguage = modelData.lang
                }
            }
            onObjectAdded: (index, object) => languageMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => languageMenu.removeItem(object)
        }
    }
}
