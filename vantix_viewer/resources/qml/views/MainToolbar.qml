import QtQuick
import QtQuick.Controls
import VantixViewer
import VantixViewerData

// The main window's menu bar: logo, file, message, statistics, settings, tools, help, language.
MenuBar {
    id: bar

    property var settingsDialog: null
    signal openLoadCtiDialog()

    leftPadding: logo.width + 8
    rightPadding: 8
    spacing: 32

    // 6.4's Menu has no icon of its own: ours carries one for the title delegate.
    component IconMenu: Menu {
        property string iconName: ""
    }

    delegate: MenuBarItem {
        id: item
        objectName: "menuTitle_" + (menu ? menu.objectName : "")
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        icon.name: menu && menu.iconName ? menu.iconName : ""
        icon.width: 16
        icon.height: 16
        enabled: menu ? menu.enabled : false
    }

    LogoTitle {
        id: logo
        parent: bar.background
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    }

    IconMenu {
        id: fileMenu
        objectName: "fileMenu"
        title: Translator.file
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
                    objectName: "recentItem"
                    text: __slash < 0 ? modelData
                                      : modelData.substring(__slash + 1) + "    " + (modelData.substring(0, __slash) || "/")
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
        title: Translator.message
        iconName: "message"
        enabled: false
    }
    IconMenu {
        objectName: "statisticsMenu"
        title: Translator.statistics
        iconName: "statistics"
        enabled: false
    }
    IconMenu {
        objectName: "settingsMenu"
        title: Translator.settings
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
        title: Translator.tool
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
        title: Translator.help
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
        title: Translator.language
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
