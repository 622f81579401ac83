import QtQuick
import QtQuick.Controls
import QtTest
import QtQml.Models
import AsyncModel
import VantixViewer
import VantixViewerData
import VtxUtils

// The main window on the real controller and the emulated CoaXPress cards: module path lists,
// stream tabs, feature levels, context menu, compact mode, recent files and languages.
TestCase {
    id: tc
    name: "MainWindow"
    when: windowShown

    readonly property string cti: testEnv.cxpCti
    readonly property string interfacePath: cti + "/Arden(ZA2401-0001)"
    readonly property string devicePath: interfacePath + "/device0"
    readonly property string streamPath: devicePath + "/stream0"
    property var win: null

    SignalSpy {
        id: loadSpy
        target: gentlCombo
        signalName: "producerLoaded"
    }

    function initTestCase() {
        const c = Qt.createComponent("qrc:/qt/qml/VantixViewer/resources/qml/Main.qml")
        verify(c.status === Component.Ready, c.errorString())
        win = c.createObject(null)
        verify(win)
        GenTLCombo.loadCti(cti)
        tryVerify(() => {
            if (!gentlCombo.devs.refreshing && !gentlCombo.captures[streamPath])
                gentlCombo.devs.refresh(false)
            return !!gentlCombo.captures[streamPath] && !gentlCombo.devs.refreshing
        }, 60000)
    }
    function cleanupTestCase() {
        // Gone before the controller it shows goes.
        if (win)
            win.destroy()
        wait(200)
    }

    function tabsEnabled() {
        const out = []
        for (const r of win.featureView.model)
            out.push(r.xmlid !== "")
        return out
    }
    function displayOf(path) {
        const idx = gentlCombo.devs.indexOfPath(path)
        return gentlCombo.devs.data(idx, AsyncModelTypes.DisplayNameRole)
    }

    function test_1_levels_per_module_kind() {
        compare(win.featureView.tabBar.currentIndex, -1, "no tab before a module is chosen")
        verify(!findChild(win.featureView, "saveConfigButton").enabled, "Save needs a model")
        verify(!findChild(win.featureView, "loadConfigButton").enabled, "Load needs a model")

        win.moduleView.setCurrent(interfacePath)
        tryCompare(win.featureView.tabBar, "currentIndex", 1)
        compare(tabsEnabled(), [true, true, false, false, false])
        compare(win.featureView.model[1].xmlid, interfacePath)
        compare(win.streamList.count, 0)

        win.moduleView.setCurrent(devicePath)
        tryCompare(win.featureView.tabBar, "currentIndex", 3)
        compare(tabsEnabled(), [true, true, true, true, false])
        compare(win.featureView.model[3].xmlid, devicePath + "/remote_device")
        compare(win.featureView.__cardName, displayOf(interfacePath))
        compare(win.featureView.__rmtCamName, displayOf(devicePath + "/remote_device"))
        tryVerify(() => findChild(win.featureView, "saveConfigButton").enabled)
    }

    function test_2_stream_opens_one_tab() {
        win.moduleView.setCurrent(streamPath)
        tryCompare(win.featureView.tabBar, "currentIndex", 4)
        compare(tabsEnabled(), [true, true, true, true, true])
        compare(win.streamList.count, 1)
        const cam = displayOf(devicePath + "/remote_device")
        compare(win.streamList.get(0).name, cam + "-S1")  // row 1: the remote device is row 0
        compare(win.streamList.get(0).path, streamPath)
        compare(win.streamPage.currentIndex, 0)
        // Choosing it again brings the page forward without a second tab.
        win.moduleView.setCurrent(streamPath)
        wait(50)
        compare(win.streamList.count, 1)
        compare(win.appendStream("renamed", streamPath), 0)
        compare(win.streamList.get(0).name, "renamed")
        compare(win.streamList.count, 1)
    }

    // The proxy index of the feature named `pname` below `parent`, depth first.
    function featureIndex(proxy, pname, parent) {
        for (let r = 0; r < proxy.rowCount(parent); ++r) {
            const idx = proxy.index(r, 0, parent)
            if (proxy.data(idx, AsyncModelTypes.PNameRole) === pname)
                return idx
            const below = featureIndex(proxy, pname, idx)
            if (below)
                return below
        }
        return null
    }

    function test_2b_description_with_and_without_unit() {
        win.moduleView.setCurrent(devicePath)
        tryCompare(win.featureView.tabBar, "currentIndex", 3)
        const view = win.featureView.currentView
        let exposure = null, width = null
        tryVerify(() => (exposure = featureIndex(view.proxy, "ExposureTime", view.proxy.index(-1, -1))) !== null
                        && (width = featureIndex(view.proxy, "Width", view.proxy.index(-1, -1))) !== null, 30000)
        view.selectionModel.setCurrentIndex(exposure, ItemSelectionModel.ClearAndSelect)
        tryVerify(() => win.featureView.description.text.startsWith("Name: ExposureTime\nUnit: us\n\n"))
        view.selectionModel.setCurrentIndex(width, ItemSelectionModel.ClearAndSelect)
        tryVerify(() => win.featureView.description.text.startsWith("Name: Width\n\n"))
        verify(win.featureView.description.text.indexOf("Unit:") < 0)
    }

    function test_2c_cfg_round_trip_through_the_dialogs() {
        win.moduleView.setCurrent(devicePath)
        tryCompare(win.featureView.tabBar, "currentIndex", 3)
        tryVerify(() => findChild(win.featureView, "saveConfigButton").enabled)
        const model = win.featureView.currentModel
        let name = null
        tryVerify(() => (name = featureIndex(model, "Height", model.index(-1, -1))) !== null, 30000)
        const value = model.index(name.row, 1, name.parent)
        const setHeight = h => {
            model.setData(value, String(h), AsyncModelTypes.ValueRole)
            tryVerify(() => Number(model.data(value, AsyncModelTypes.ValueRole)) === h, 10000)
        }
        setHeight(2048)
        // Save: the name goes into the dialog's name field and its button is pressed; the dialog
        // adds the suffix and the page says where the file went.
        const dir = testEnv.makeDir("cfg")
        const file = dir + "/camera.cfg"
        const save = win.featureView.saveDialog
        save.currentFolder = vvUtil.toUrl(dir)
        mouseClick(findChild(win.featureView, "saveConfigButton"))
        tryVerify(() => save.opened)
        findChild(save.header, "fileNameField").text = "camera"
        mouseClick(findChild(save.footer, "openButton"))
        tryVerify(() => testEnv.fileSize(file) > 0, 10000)
        tryVerify(() => !save.visible)
        const result = findChild(win.featureView, "configResult")
        compare(result.text, Translator.cfgSaved + ": " + file)
        verify(!result.failed)
        setHeight(1024)
        // Load: the file is chosen in the open dialog's list and its button pressed.
        const open = win.featureView.openDialog
        open.currentFolder = vvUtil.toUrl(dir)
        mouseClick(findChild(win.featureView, "loadConfigButton"))
        let entry = null
        tryVerify(() => (entry = findShown(win.contentItem.parent, "camera.cfg")) !== null, 10000)
        mouseClick(entry)
        mouseClick(findShown(win.contentItem.parent, Translator.dlgOpen))
        tryCompare(result, "text", Translator.cfgLoaded + ": " + file)
        // The node map has the saved value again; the tree shows it after a refresh.
        tryVerify(() => {
            if (!model.refreshing)
                model.refresh()
            return Number(model.data(value, AsyncModelTypes.ValueRole)) === 2048
        }, 10000)
        setHeight(3072)
    }

    // The visible item below `item` showing exactly `text` (a button or a list entry's label).
    function findShown(item, text) {
        if (!item || !item.visible)
            return null
        const kids = item.children || []
        for (let i = 0; i < kids.length; ++i) {
            const found = findShown(kids[i], text)
            if (found)
                return found
        }
        return item.text === text ? item : null
    }

    function test_3_unknown_path_changes_nothing() {
        const before = win.featureView.model.map(r => r.xmlid)
        win.moduleView.setCurrent(cti + "/no/such/module")
        wait(50)
        compare(win.featureView.model.map(r => r.xmlid), before)
    }

    function test_4_context_menu_states() {
        const menu = win.moduleMenu
        const unload = findChild(menu, "unloadCtiItem")
        menu.popupAbout(null)
        verify(!unload.enabled, "no row")
        menu.close()
        menu.popupAbout(gentlCombo.devs.indexOfPath(interfacePath))
        verify(!unload.enabled, "interface row")
        menu.close()
        menu.popupAbout(gentlCombo.devs.indexOfPath(cti))
        verify(unload.enabled, "system row")
        verify(findChild(menu, "loadCtiItem").enabled)
        menu.close()
    }

    function test_5_compact_mode_shows_systems_and_interfaces() {
        win.moduleHeader.compactMode = true
        compare(win.moduleView.currentView, win.moduleView.compactTree)
        verify(win.moduleView.compactTree.visible && !win.moduleView.fullTree.visible)
        tryVerify(() => win.moduleView.compactTree.rows >= 2)
        win.moduleHeader.compactMode = false
        compare(win.moduleView.currentView, win.moduleView.fullTree)
    }

    function test_6_recent_files_and_languages() {
        GlobalConfig.recentFiles = []
        const clear = findChild(win.toolbar, "clearRecentItem")
        verify(!clear.enabled, "nothing to clear")
        // A file that is no producer fails and stays out of the list; its row says why.
        const other = testEnv.tempDir + "/other.cti"
        verify(FileIO.write(other, "not a shared library\n"))
        loadSpy.clear()
        verify(GenTLCombo.loadCti(other))
        tryCompare(loadSpy, "count", 1, 60000)
        compare(loadSpy.signalArguments[0][0], other)
        verify(!loadSpy.signalArguments[0][1], "a text file does not open")
        verify(loadSpy.signalArguments[0][2] !== "", "the failure has a reason")
        compare(GlobalConfig.recentFiles, [])
        GenTLCombo.unloadCti(other)
        gentlCombo.devs.refresh(false)
        // Loaded already: it opened, so it is listed.
        verify(GenTLCombo.loadCti(cti))
        compare(GlobalConfig.recentFiles, [cti])
        // Nothing chosen: refused, nothing loaded, nothing listed.
        loadSpy.clear()
        verify(!GenTLCombo.loadCti(""))
        compare(loadSpy.count, 0)
        compare(GlobalConfig.recentFiles, [cti])
        verify(clear.enabled)
        clear.triggered()
        compare(GlobalConfig.recentFiles.length, 0)
        verify(!clear.enabled)

        Translator.langSel = "en_US"
        const titles = []
        for (let i = 0; i < win.toolbar.count; ++i)
            titles.push(win.toolbar.menuAt(i).title)
        // Each title carries its Alt key, no two the same.
        compare(titles, ["&File", "&Message", "St&atistics", "&Settings", "&Tools", "&Help", "&Language"])
        for (const name of ["messageMenu", "statisticsMenu", "toolMenu", "helpMenu"])
            verify(!findChild(win.toolbar, name).enabled, name)
        Translator.langSel = "zh_CN"
        compare(win.toolbar.menuAt(0).title, "文件(&F)")
    }

    function test_7_unloading_drops_the_stream_tabs() {
        win.moduleView.setCurrent(streamPath)
        tryCompare(win.streamList, "count", 1)
        const capture = gentlCombo.captures[streamPath]
        verify(capture.prepare())
        verify(capture.start())
        tryVerify(() => capture.capturing, 30000)
        tryVerify(() => capture.frameCount > 2, 30000)
        GenTLCombo.unloadCti(cti)
        gentlCombo.devs.refresh(false)
        tryCompare(win.streamList, "count", 0, 60000)
        tryVerify(() => !gentlCombo.captures[streamPath], 60000)
        // The page names no card or camera that is gone, and offers none of its levels.
        tryCompare(findChild(win.featureView, "cardName"), "text", "")
        compare(findChild(win.featureView, "cameraName").text, "")
        compare(tabsEnabled(), [false, false, false, false, false])
        // Loading again brings the tree back.
        GenTLCombo.loadCti(cti)
        tryVerify(() => {
            if (!gentlCombo.devs.refreshing && !gentlCombo.captures[streamPath])
                gentlCombo.devs.refresh(false)
            return !!gentlCombo.captures[streamPath]
        }, 60000)
    }
}
