import QtQuick
import QtQuick.Controls
import AsyncModel
import VantixViewerData

// The module tree's right-click menu: unload the producer of a system row, or load another.
Menu {
    id: menu
    // Not shown on a context menu: the name a screen reader reads for it.
    title: Translator.contextMenu
    onAboutToShow: vvUtil.setAccessible(contentItem.parent, title, Accessible.PopupMenu)

    property var modelIndex: null
    signal openLoadCtiDialog()

    readonly property bool __onSystem: modelIndex !== null && modelIndex !== undefined && modelIndex.valid
        && modelIndex.model.data(modelIndex, AsyncModelTypes.TypeRole) === "TLSystem"

    function popupAbout(index, item = null) {
        modelIndex = index
        if (item)
            popup(item)
        else
            popup()
    }

    MenuItem {
        objectName: "unloadCtiItem"
        text: Translator.unloadCti
        enabled: menu.__onSystem
        onTriggered: GenTLCombo.unloadCti(menu.modelIndex.model.data(menu.modelIndex, AsyncModelTypes.TLPathRole))
    }
    MenuItem {
        objectName: "loadCtiItem"
        text: Translator.loadCti
        onTriggered: menu.openLoadCtiDialog()
    }
}
