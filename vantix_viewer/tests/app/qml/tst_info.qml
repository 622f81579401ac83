import QtQuick
import QtQuick.Controls
import QtTest
import VantixViewer
import VantixViewerData

// The log table and the module header's refresh rule, without a producer.
TestCase {
    id: tc
    name: "InfoAndHeaders"
    when: windowShown
    width: 1200
    height: 600
    visible: true

    Component {
        id: tableComponent
        TlDebugInfo { width: 1200; height: 400 }
    }
    Component {
        id: headerComponent
        ModulePageHeader { width: 400 }
    }
    SignalSpy { id: refreshSpy; signalName: "refresh" }
    Component {
        id: windowComponent
        CmmWindow { width: 400; height: 300; visible: true }
    }

    function test_window_buttons_and_borders() {
        const w = createTemporaryObject(windowComponent, tc)
        tryVerify(() => w.visible)
        verify(w.flags & Qt.FramelessWindowHint)
        const frame = findItem(w.contentItem.parent, "windowFrame")
        verify(frame)
        compare(frame.borderSize, 4)
        const close = findChild(frame, "closeButton")
        const maximize = findChild(frame, "maximizeButton")
        compare(findChild(frame, "minimizeButton").icon.name, "minimize")
        compare(maximize.icon.name, "maximize")
        compare(close.icon.name, "close")
        // The borders lie above the buttons: 2 px below the top over the close button resizes.
        const over = close.mapToItem(frame, close.width / 2, 0)
        compare(frame.childAt(over.x, 2).objectName, "resizeTop")
        const mid = close.mapToItem(frame, close.width / 2, close.height / 2)
        compare(frame.childAt(mid.x, mid.y).objectName, "windowButtons")
        compare(frame.childAt(1, 1).objectName, "resizeTopLeft")
        compare(frame.childAt(frame.width - 1, frame.height - 1).objectName, "resizeBottomRight")
        compare(frame.childAt(1, frame.height / 2).objectName, "resizeLeft")
        w.showMaximized()
        tryCompare(maximize.icon, "name", "window")
        w.showNormal()
        tryCompare(maximize.icon, "name", "maximize")
    }

    // The visual tree below `item`, depth first.
    function findItem(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        const kids = item.children || []
        for (let i = 0; i < kids.length; ++i) {
            const found = findItem(kids[i], name)
            if (found)
                return found
        }
        return null
    }

    function record(i, level) {
        return { timestamp: 1000000000 * (i + 1), level: level || "INFO", source: "src", message: "message " + i }
    }

    function test_keeps_the_newest_9999() {
        const t = createTemporaryObject(tableComponent, tc)
        for (let i = 0; i < 10000; ++i)
            t.append(record(i))
        compare(t.tblModel.rowCount, 9999)
        compare(t.tblModel.getRow(0).message, "message 1")
        compare(t.tblModel.getRow(9998).message, "message 9999")
    }

    function test_time_is_utc_iso_with_milliseconds() {
        const t = createTemporaryObject(tableComponent, tc)
        compare(t.timeText(1000000000), "1970-01-01T00:00:01.000Z")
        compare(t.timeText(1746077756123456789), "2025-05-01T05:35:56.123Z")
    }

    // Each level keeps its hue and reads at 4.5:1 or better on the style's window and base colours
    // (yellow on light grey did not); levels without a hue take the style's text colour.
    function test_level_colours_data() {
        const light = { window: "#efefef", base: "#ffffff", windowText: "#000000" }
        const dark = { window: "#303030", base: "#1c1c1c", windowText: "#ffffff" }
        const out = []
        for (const p of [["light", light], ["dark", dark]]) {
            out.push({ tag: p[0] + " error", palette: p[1], level: "ERROR", hue: "red" })
            out.push({ tag: p[0] + " warning", palette: p[1], level: "WARNING", hue: "amber" })
            out.push({ tag: p[0] + " notice", palette: p[1], level: "NOTICE", hue: "amber" })
            out.push({ tag: p[0] + " info", palette: p[1], level: "INFO", hue: "" })
            out.push({ tag: p[0] + " critical", palette: p[1], level: "CRITICAL", hue: "" })
        }
        return out
    }
    function test_level_colours(data) {
        const c = GlobalData.levelColor(data.level, data.palette, "default")
        if (data.hue === "") {
            compare(c, "default")
            return
        }
        verify(GlobalData.contrast(c, data.palette.window) >= 4.5, data.tag + " on window: " + c)
        verify(GlobalData.contrast(c, data.palette.base) >= 4.5, data.tag + " on base: " + c)
        if (data.hue === "red")
            verify(c.r > c.g + 0.2 && c.r > c.b + 0.2, "red: " + c)
        else
            verify(c.r >= c.g && c.g > c.b + 0.2, "amber: " + c)
    }
    function test_level_cell_takes_the_table_palette() {
        const t = createTemporaryObject(tableComponent, tc)
        t.append(record(0, "WARNING"))
        let cell = null
        tryVerify(() => (cell = findChild(t.table, "logLevel")) !== null)
        verify(GlobalData.contrast(cell.color, cell.palette.window) >= 4.5, String(cell.color))
        verify(GlobalData.contrast(cell.color, cell.palette.base) >= 4.5, String(cell.color))
    }

    function test_columns_only_widen_and_numbers_restart() {
        const t = createTemporaryObject(tableComponent, tc)
        t.append(record(0))
        tryVerify(() => t.implicitColumnWidths[2] > 1)
        const narrow = t.implicitColumnWidths[2]
        t.append({ timestamp: 0, level: "INFO", source: "a-much-longer-source-name", message: "m" })
        tryVerify(() => t.implicitColumnWidths[2] > narrow)
        const wide = t.implicitColumnWidths[2]
        t.clear()
        compare(t.tblModel.rowCount, 0)
        t.append(record(5))
        wait(250)
        compare(t.implicitColumnWidths[2], wide, "clearing does not narrow a column")
        const labels = []
        const walk = item => {
            if (item.text !== undefined && /^\d{4}$/.test(String(item.text)) && item.visible)
                labels.push(String(item.text))
            const kids = item.children || []
            for (let i = 0; i < kids.length; ++i)
                walk(kids[i])
        }
        tryVerify(() => { labels.length = 0; walk(findChild(t, "logRowNumbers")); return labels.length > 0 })
        compare(labels, ["0001"])
    }

    // A message longer than the table is wide is cut at the table's right edge (no sideways
    // scrolling to read it) and its tool tip holds all of it.
    function test_long_messages_end_at_the_edge_with_the_whole_text_in_the_tip() {
        const t = createTemporaryObject(tableComponent, tc)
        const text = "a much longer message ".repeat(40)
        t.append({ timestamp: 0, level: "INFO", source: "src", message: text })
        let cell = null
        tryVerify(() => (cell = findChild(t.table, "logMessage")) !== null)
        tryVerify(() => Math.abs(cell.mapToItem(t.table, cell.width, 0).x - t.table.width) < 2,
                  5000, "the message cell ends at the table's edge")
        verify(cell.contentItem.truncated, "cut, not wider than the table")
        compare(cell.ToolTip.text, text)
        verify(t.table.contentWidth <= t.table.width + 1, "nothing to scroll sideways")
    }

    // With more records than fit, the newest row is whole at the bottom and so is the top row:
    // nothing is half hidden under the header.
    function test_whole_rows_only() {
        const t = createTemporaryObject(tableComponent, tc)
        for (let i = 0; i < 100; ++i)
            t.append(record(i))
        tryVerify(() => t.table.rows === 100)
        const pitch = t.__rowPitch
        verify(pitch > 8)
        const fits = (t.table.height + t.table.rowSpacing) / pitch
        fuzzyCompare(fits, Math.round(fits), 0.01)
        tryVerify(() => t.table.contentY > 0, 5000, "scrolled to the newest")
        fuzzyCompare(t.table.contentY / pitch, Math.round(t.table.contentY / pitch), 0.01)
        fuzzyCompare(t.table.contentY + t.table.height, t.table.contentHeight, 1)
    }

    function test_no_auto_refresh_while_refreshing() {
        GlobalConfig.autoRefreshModuleInterval = 50
        GlobalConfig.moduleRefreshStyle = "auto"
        const h = createTemporaryObject(headerComponent, tc, { dataValid: true, refreshing: true })
        refreshSpy.target = h
        refreshSpy.clear()
        wait(300)
        compare(refreshSpy.count, 0)
        h.refreshing = false
        tryVerify(() => refreshSpy.count >= 1)
        GlobalConfig.moduleRefreshStyle = "manual"
        GlobalConfig.autoRefreshModuleInterval = 1000
    }
}
