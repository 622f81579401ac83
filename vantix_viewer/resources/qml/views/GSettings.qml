import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VantixViewer
import VantixViewerData

// The settings dialog: capture settings and misc settings; closing it saves the settings file.
Dialog {
    id: control

    anchors.centerIn: parent
    modal: true
    title: Translator.dlgSettings
    readonly property alias currentIndex: tabs.currentIndex

    function openAt(idx) {
        tabs.currentIndex = idx
        open()
    }

    header: TabBar {
        id: tabs
        objectName: "settingsTabs"
        Accessible.name: control.title
        currentIndex: stack.currentIndex
        TabButton { text: Translator.shotSettings; width: implicitWidth }
        TabButton { text: Translator.miscSettings; width: implicitWidth }
    }

    StackLayout {
        id: stack
        anchors.fill: parent
        currentIndex: tabs.currentIndex
        ShotSettings { objectName: "shotSettings" }
        MiscSettings { objectName: "miscSettings" }
    }

    // Closed by a button too, not only by Escape or a click outside.
    footer: DialogButtonBox {
        Accessible.name: control.title
        Button {
            objectName: "settingsCloseButton"
            text: Translator.closeNote
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }

    onClosed: GlobalConfig.save()
}
