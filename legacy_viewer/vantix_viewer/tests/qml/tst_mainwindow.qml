import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtCore
import QtTest
import vantix_viewer 1.0
import LegacyTest 1.0

// The main window on the fake controller "gentlCombo": the widths of its three areas, the stream
// page list (one page per stream, kept across other selections, gone with its row), the buttons
// above the trees, the load message and the zoom range of a page.
Item {
    id: top
    width: 200
    height: 200

    Component { id: mainC; Main {} }

    TestCase {
        name: "Main"
        when: windowShown

        property var win: null

        function init() {
            failOnWarning(/.*/)  // a script error in the window shows up as a warning
            gentlCombo.clear()
            win = createTemporaryObject(mainC, top)
            verify(win)
            tryCompare(win, "visible", true)
        }

        function part(name) {
            // Pages are made by a repeater (not QObject children): search the items first.
            const it = findChild(win.contentItem, name) || findChild(win, name)
            verify(it, name)
            return it
        }
        // A system, an interface, two devices; dev0 has the streams ds0 and ds1, dev1 has ds2.
        function tree() {
            const tl = gentlCombo.add("", "tl")
            const intf = gentlCombo.add(tl, "intf0")
            const dev0 = gentlCombo.add(intf, "dev0")
            gentlCombo.add(dev0, "port", "bare")
            gentlCombo.add(dev0, "ds0", "stream")
            gentlCombo.add(dev0, "ds1", "stream")
            const dev1 = gentlCombo.add(intf, "dev1")
            gentlCombo.add(dev1, "ds2", "stream")
        }
        function select(path) {
            const idx = gentlCombo.indexOf(path)
            verify(idx.valid, path)
            part("devsView").selectionModel.setCurrentIndex(idx, ItemSelectionModel.NoUpdate)
        }
        function pageList() { return part("allcameras").model }
        // The paths of the pages, in order, and the one shown.
        function pagePaths() {
            let out = []
            for (let i = 0; i < pageList().count; ++i)
                out.push(pageList().get(i).path)
            return out
        }
        function shownPath() {
            const bar = part("barStreams")
            return bar.currentIndex >= 0 && bar.currentIndex < pageList().count ? pageList().get(bar.currentIndex).path : ""
        }
        // The page items of the stack that are visible.
        function visiblePages() {
            const stack = part("pages")
            let out = []
            for (let i = 0; i < stack.children.length; ++i) {
                const c = stack.children[i]
                if (c.capture !== undefined && c.visible)
                    out.push(c)
            }
            return out
        }

        function test_title_and_tree_model() {
            compare(win.title, "Vantix Viewer")
            compare(part("devsView").model, gentlCombo.devs)
            compare(part("barStreams").visible, false)
        }

        function test_widths_data() {
            return [
                { tag: "900", width: 900 },
                { tag: "1280", width: 1280 },
                { tag: "1500", width: 1500 },
                { tag: "1800", width: 1800 },
                { tag: "2400", width: 2400 },
            ]
        }
        function test_widths(data) {
            win.width = data.width
            const grid = part("mainlayout")
            tryCompare(grid, "width", data.width)
            const devs = part("devsView")
            const xml = part("xmlCfg")
            const streams = part("allcameras")
            const devsWanted = Math.min(data.width / 6, 300)
            const xmlWanted = Math.min(data.width / 3, 500)
            fuzzyCompare(devs.Layout.preferredWidth, devsWanted, 1e-9)
            fuzzyCompare(xml.Layout.preferredWidth, xmlWanted, 1e-9)
            waitForRendering(grid)
            verify(streams.width >= data.width / 2 - 0.5, "stream column " + streams.width)
            // Nothing of it lies past the window (the buttons above the trees wrap instead of
            // widening their columns).
            const right = streams.mapToItem(win.contentItem, streams.width, 0).x
            verify(right <= data.width + 0.5, "the stream column ends at " + right)
            if (devsWanted + xmlWanted + data.width / 2 + 2 * grid.columnSpacing <= data.width) {
                // Room for all: the trees get what they ask for, the streams the rest.
                fuzzyCompare(devs.width, devsWanted, 1)
                fuzzyCompare(xml.width, xmlWanted, 1)
            }
            compare(devs.columnWidthProvider(0), devs.width)
            compare(xml.columnWidthProvider(0), xml.width / 2)
            compare(xml.columnWidthProvider(1), xml.width / 2 - xml.columnSpacing)
            compare(xml.columnWidthProvider(2), -1)
        }

        function test_one_page_per_stream() {
            tree()
            const xml = part("xmlCfg")
            select("/tl/intf0/dev0/ds0")
            compare(pagePaths(), ["/tl/intf0/dev0/ds0"])
            compare(xml.model, gentlCombo.featuresOf("/tl/intf0/dev0/ds0"))
            compare(xml.master, "/tl/intf0/dev0/ds0")
            select("/tl/intf0/dev0")  // not a stream: features change, the page stays
            compare(xml.model, gentlCombo.featuresOf("/tl/intf0/dev0"))
            compare(pagePaths(), ["/tl/intf0/dev0/ds0"])
            compare(shownPath(), "/tl/intf0/dev0/ds0")
            select("/tl/intf0/dev1/ds2")
            compare(pagePaths(), ["/tl/intf0/dev0/ds0", "/tl/intf0/dev1/ds2"])
            compare(shownPath(), "/tl/intf0/dev1/ds2")
            select("/tl/intf0/dev0/ds0")  // again: no second page, its page is shown
            compare(pagePaths(), ["/tl/intf0/dev0/ds0", "/tl/intf0/dev1/ds2"])
            compare(shownPath(), "/tl/intf0/dev0/ds0")
            tryVerify(() => visiblePages().length === 1)
            compare(visiblePages()[0].capture, gentlCombo.captureOf("/tl/intf0/dev0/ds0"))
            compare(pageList().get(0).saver, gentlCombo.saverOfDev(gentlCombo.indexOf("/tl/intf0/dev0/ds0")))
            select("/tl/intf0/dev0/port")  // no feature tree
            compare(xml.model, null)
            compare(xml.master, "")
            compare(shownPath(), "/tl/intf0/dev0/ds0")
        }

        function test_clearing_the_selection_keeps_the_pages() {
            tree()
            select("/tl/intf0/dev0/ds1")
            const features = gentlCombo.featuresOf("/tl/intf0/dev0/ds1")
            for (let i = 0; i < 60; ++i)
                features.addFeature("F" + i, { "type": "node" })
            const xml = part("xmlCfg")
            tryVerify(() => xml.contentHeight > xml.height)
            xml.contentY = 200
            part("devsView").selectionModel.clearCurrentIndex()
            compare(xml.model, null)
            compare(xml.contentY, 0)
            compare(pagePaths(), ["/tl/intf0/dev0/ds1"])
        }

        function test_new_module_is_shown_from_the_top() {
            tree()
            const features = gentlCombo.featuresOf("/tl/intf0/dev0")
            for (let i = 0; i < 60; ++i)
                features.addFeature("F" + i, { "type": "node" })
            select("/tl/intf0/dev0")
            const xml = part("xmlCfg")
            tryVerify(() => xml.contentHeight > xml.height)
            xml.contentY = 300
            select("/tl/intf0/dev1")
            compare(xml.contentX, 0)
            compare(xml.contentY, 0)
        }

        function test_clicks_in_the_module_tree() {
            tree()
            const devs = part("devsView")
            devs.expandRecursively()
            let cell = null
            tryVerify(() => (cell = devs.itemAtCell(Qt.point(0, 4))) !== null)  // tl, intf0, dev0, port, ds0
            mouseClick(cell)
            compare(gentlCombo.pathOfDev(devs.selectionModel.currentIndex), "/tl/intf0/dev0/ds0")
            compare(pagePaths(), ["/tl/intf0/dev0/ds0"])
            mouseClick(devs.itemAtCell(Qt.point(0, 2)))  // dev0: features change, the page stays
            compare(part("xmlCfg").master, "/tl/intf0/dev0")
            compare(pagePaths(), ["/tl/intf0/dev0/ds0"])
        }

        function test_removal_data() {
            // Pages open for ds0, ds1 and ds2 first.
            return [
                { tag: "a stream", remove: "/tl/intf0/dev0/ds0", left: ["/tl/intf0/dev0/ds1", "/tl/intf0/dev1/ds2"] },
                { tag: "a device above two streams", remove: "/tl/intf0/dev0", left: ["/tl/intf0/dev1/ds2"] },
                { tag: "the interface", remove: "/tl/intf0", left: [] },
                { tag: "a row without capture", remove: "/tl/intf0/dev0/port", left: ["/tl/intf0/dev0/ds0", "/tl/intf0/dev0/ds1", "/tl/intf0/dev1/ds2"] },
                { tag: "two streams in one notice", rows: ["/tl/intf0/dev0", 1, 2], left: ["/tl/intf0/dev1/ds2"] },
            ]
        }
        function test_removal(data) {
            tree()
            select("/tl/intf0/dev0/ds0")
            select("/tl/intf0/dev0/ds1")
            select("/tl/intf0/dev1/ds2")
            compare(pageList().count, 3)
            if (data.remove)
                gentlCombo.remove(data.remove)
            else
                gentlCombo.removeRows(data.rows[0], data.rows[1], data.rows[2])
            compare(pagePaths(), data.left)
            // The objects go after the notice; the pages left still hold live ones.
            wait(0)
            for (let i = 0; i < pageList().count; ++i) {
                verify(pageList().get(i).capture !== null)
                verify(pageList().get(i).saver !== null)
            }
            tryVerify(() => visiblePages().every(p => p.capture !== null))
        }

        function test_buttons_data() {
            // select: the module made current ("" none); then the states of the two trees.
            return [
                { tag: "nothing selected", select: "", devsBusy: false, featBusy: false, master: null, expect: [true, false, false, false] },
                { tag: "module tree refreshing", select: "", devsBusy: true, featBusy: false, master: null, expect: [false, false, false, false] },
                { tag: "module with features", select: "/tl/intf0/dev0", devsBusy: false, featBusy: false, master: null, expect: [true, true, true, true] },
                { tag: "features refreshing", select: "/tl/intf0/dev0", devsBusy: false, featBusy: true, master: null, expect: [true, false, false, false] },
                { tag: "no master", select: "/tl/intf0/dev0", devsBusy: false, featBusy: false, master: "", expect: [true, true, false, false] },
                { tag: "module without features", select: "/tl/intf0/dev0/port", devsBusy: false, featBusy: false, master: null, expect: [true, false, false, false] },
            ]
        }
        function test_buttons(data) {
            tree()
            const features = data.select !== "" ? gentlCombo.featuresOf(data.select) : null
            if (features && data.master !== null)
                features.master = data.master  // a model's master is fixed before it is shown
            if (data.select !== "")
                select(data.select)
            if (features)
                features.refreshing = data.featBusy
            gentlCombo.devs.refreshing = data.devsBusy
            const names = ["refreshDevices", "refreshProperties", "saveConfigs", "loadConfigs"]
            for (let i = 0; i < names.length; ++i)
                compare(part(names[i]).enabled, data.expect[i], names[i])
            const before = gentlCombo.devs.refreshCalls
            mouseClick(part("refreshDevices"))
            compare(gentlCombo.devs.refreshCalls, before + (data.expect[0] ? 1 : 0))
            if (features) {
                mouseClick(part("refreshProperties"))
                compare(features.refreshCalls, data.expect[1] ? 1 : 0)
            }
        }

        function test_config_dialogs_data() {
            return [
                { tag: "load succeeds", load: true, result: true, message: "load config success!", told: "loaded: " },
                { tag: "load fails", load: true, result: false, message: "load config failed!",
                  told: "not a configuration file (loading the configuration of /tl/intf0/dev1)" },
                { tag: "save succeeds", load: false, result: true, message: "", told: "saved: " },
                { tag: "save fails", load: false, result: false, message: "",
                  told: "the file system is read-only (saving the configuration of /tl/intf0/dev1)" },
            ]
        }
        function test_config_dialogs(data) {
            tree()
            select("/tl/intf0/dev1")
            gentlCombo.loadResult = data.result
            gentlCombo.saveResult = data.result
            const dlg = part(data.load ? "loadDlg" : "saveDlg")
            compare(String(dlg.currentFolder), String(StandardPaths.standardLocations(StandardPaths.PicturesLocation)[0]))
            dlg.accepted()
            compare(gentlCombo.cfgDev, "/tl/intf0/dev1")
            compare(gentlCombo.loadCalls, data.load ? 1 : 0)
            compare(gentlCombo.saveCalls, data.load ? 0 : 1)
            const msg = part("loadResult")
            if (data.load) {
                compare(msg.text, data.message)
                compare(msg.informativeText, data.result ? "" : data.told)
                tryCompare(msg, "visible", true)
                msg.close()
            } else {
                compare(msg.visible, false)
            }
            // Said under the buttons too, a failure in the producer's words.
            const told = part("cfgResult")
            verify(told.text.indexOf(data.told) === 0, told.text)
            compare(told.visible, true)
            compare(told.failed, !data.result)
        }

        // The stream bar in the program's own window (1280x800: the stream column is about 630 px
        // wide) and in one resized to a 1024x768 screen (about 510 px): every control lies inside
        // the stream column, none is squeezed below its own width or lies over another, the folder
        // field keeps room to be clicked, and no label is cut, also with a long rate text, a failed
        // save's words and a refused start's.
        function test_stream_bar_fits_the_default_window_data() {
            return [
                { tag: "1280x800, as opened", width: 0, height: 0, shot: "legacy-bar-default" },
                { tag: "1024x768", width: 1024, height: 768, shot: "legacy-bar-1024" },
            ]
        }
        // Every visible item of the bar that a user reads or presses (labels included), outermost
        // first: a control's own parts are not looked into.
        function barControls(item, out) {
            for (let i = 0; i < item.children.length; ++i) {
                const c = item.children[i]
                if (!c.visible)
                    continue
                // (instanceof does not know the C++ types here: a control has a content item, a
                // text its wrap mode.)
                if (c.contentItem !== undefined || c.wrapMode !== undefined)
                    out.push(c)
                else
                    barControls(c, out)
            }
            return out
        }
        function test_stream_bar_fits_the_default_window(data) {
            if (data.width === 0) {
                // 1280 x 800, or the screen's size on a smaller screen (also run on 1024 x 768).
                compare(win.width, Math.min(1280, Screen.width))
                compare(win.height, Math.min(800, Screen.height))
            } else {
                win.width = data.width
                win.height = data.height
                tryCompare(win.contentItem, "width", data.width)
            }
            tree()
            select("/tl/intf0/dev0/ds0")
            const cap = gentlCombo.captureOf("/tl/intf0/dev0/ds0")
            const bar = part("streamOper")
            cap.width = 4096
            cap.height = 3072
            cap.frameCount = 123456789
            cap.start()
            tryCompare(cap, "running", true, 10000)
            cap.capturing = true
            bar.saveModel.url = "file:///home/operator/Pictures/line 4/station 12/inspection camera left"
            bar.saveModel.failure = "cannot create the folder \"/home/operator/Pictures/line 4\": Permission denied"
            cap.failure = "another program is acquiring on its DMA channel 0; acquisition not started "
                          + "(cannot start the capture: starting the acquisition)"
            const names = ["saveButton", "totalBox", "dropBox", "folderField", "saveFailure", "openButton",
                           "allocSwitch", "keepSwitch", "bufferCount", "captureFailure", "scaleV", "sizeInfo",
                           "fpsInfo"]
            tryVerify(() => part("fpsInfo").text.indexOf("Total: 123456789frames") === 0, 10000)
            waitForRendering(bar)
            for (const name of names) {
                const it = part(name)
                verify(it.visible, name + " shown")
                const r = it.mapToItem(win.contentItem, 0, 0, it.width, it.height)
                verify(r.x >= -0.5 && r.x + r.width <= win.width + 0.5,
                       name + " from " + r.x + " to " + (r.x + r.width) + " in a window of " + win.width)
                verify(r.y >= -0.5 && r.y + r.height <= win.height + 0.5, name + " below the window")
                if (it.contentWidth !== undefined && it.wrapMode !== undefined)
                    verify(it.contentWidth <= it.width + 0.5, name + " cut: " + it.contentWidth + " > " + it.width)
            }
            verify(part("folderField").width >= 200, "folder field " + part("folderField").width)
            // Inside the stream column; at its own width at least; over no other control.
            const column = part("allcameras").mapToItem(win.contentItem, 0, 0, part("allcameras").width, 1)
            const controls = barControls(bar.contentItem, [])
            verify(controls.length >= 16, "controls found: " + controls.length)
            let rects = []
            for (const c of controls) {
                const what = c.objectName !== "" ? c.objectName : (c.text !== undefined ? "\"" + c.text + "\"" : String(c))
                const r = c.mapToItem(win.contentItem, 0, 0, c.width, c.height)
                verify(r.x >= column.x - 0.5 && r.x + r.width <= column.x + column.width + 0.5,
                       what + " from " + r.x + " to " + (r.x + r.width) + " in a column from " + column.x
                       + " to " + (column.x + column.width))
                // Words and number boxes at their own width (the zoom slider's width is its own choice).
                const sized = c.text !== undefined || c.editable !== undefined
                if (sized && (c.wrapMode === undefined || c.wrapMode === Text.NoWrap))
                    verify(c.width >= c.implicitWidth - 0.5, what + " squeezed: " + c.width + " < " + c.implicitWidth)
                for (const o of rects) {
                    const apart = r.x >= o.r.x + o.r.width - 0.5 || o.r.x >= r.x + r.width - 0.5
                                  || r.y >= o.r.y + o.r.height - 0.5 || o.r.y >= r.y + r.height - 0.5
                    verify(apart, what + " lies over " + o.what)
                }
                rects.push({ r: r, what: what })
            }
            if (screensFolder !== "")
                grabImage(win.contentItem).save(screensFolder + "/" + data.shot + "-" + Screen.width + ".png")
            cap.capturing = false
            cap.cancel()
        }

        function test_page_zoom_range_data() {
            return [
                { tag: "fit below the slider's floor", w: 200000, h: 100, wheel: 0, zoom: 0.01 },
                { tag: "wheel past the top", w: 4096, h: 3000, set: 2.0, wheel: 120, zoom: 2.0 },
                { tag: "wheel inside the range", w: 4096, h: 3000, set: 1.5, wheel: 120, zoom: 1.51 },
            ]
        }
        function test_page_zoom_range(data) {
            tree()
            select("/tl/intf0/dev0/ds0")
            const cap = gentlCombo.captureOf("/tl/intf0/dev0/ds0")
            cap.width = data.w
            cap.height = data.h
            cap.capturing = true
            const view = part("captureView")
            const bar = part("streamOper")
            tryVerify(() => view.width > 0 && view.height > 0)
            if (data.set !== undefined) {
                bar.scaleValue = data.set
                compare(view.zoom, data.set)
            }
            if (data.wheel !== 0)
                mouseWheel(view, view.width / 2, view.height / 2, 0, data.wheel)
            fuzzyCompare(view.zoom, data.zoom, 1e-9)
            fuzzyCompare(bar.scaleValue, data.zoom, 1e-9)
            bar.scaleValue = 0.5  // the slider drives the view again
            compare(view.zoom, 0.5)
            cap.capturing = false
            compare(view.zoom, 1.0)
            compare(bar.scaleValue, 1.0)
        }
    }
}
