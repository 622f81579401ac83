import QtQuick
import QtQuick.Controls
import QtTest
import vantix_viewer 1.0
import LegacyTest 1.0

// The feature view: the cell each kind of feature gets, the integer and the scaled float editors
// (limits, steps, typing, no write of the same value, refused writes), switch, command and
// enumeration.
Item {
    id: top
    width: 900
    height: 700

    Component { id: treeC; FakeTree {} }

    XmlCfgView {
        id: view
        anchors.fill: parent
        columnWidthProvider: column => column === 0 ? 300 : (column === 1 ? 400 : -1)
    }

    TestCase {
        name: "XmlCfgView"
        when: windowShown

        property var model: null

        function init() {
            failOnWarning(/.*/)
            model = createTemporaryObject(treeC, top)
            view.model = model
            waitForItemPolished(view)
        }
        // The cells of the last model go before the next test looks for its own.
        function cleanup() {
            view.model = null
            waitForItemPolished(view)
        }

        // Adds the feature and returns the cell of column 1 once the view made it.
        function feature(roles) {
            const row = model.addFeature("F" + model.rowCount(), roles)
            let cell = null
            tryVerify(() => (cell = view.itemAtCell(Qt.point(1, row))) !== null, 5000, "no cell")
            return { "row": row, "cell": cell }
        }
        // The control type of a delegate, e.g. "SpinBox".
        function kind(item) {
            const s = String(item)
            return s.substring(0, s.search(/[_(]/))
        }
        function typeInto(box, text) {
            box.contentItem.forceActiveFocus()
            box.contentItem.selectAll()
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
            keyClick(Qt.Key_Return)
        }

        function test_cells_data() {
            return [
                { tag: "empty type", roles: { "type": "" }, kind: "ItemDelegate", text: "unkown" },
                { tag: "group", roles: { "type": "group" }, kind: "ItemDelegate", text: "" },
                { tag: "node", roles: { "type": "node" }, kind: "ItemDelegate", text: "node" },
                { tag: "na", roles: { "type": "na" }, kind: "ItemDelegate", text: "NA" },
                { tag: "ni", roles: { "type": "ni" }, kind: "ItemDelegate", text: "NI" },
                { tag: "string", roles: { "type": "string", "value": "Vantix CXP-4" }, kind: "ItemDelegate", text: "Vantix CXP-4" },
                { tag: "cmd", roles: { "type": "cmd", "value": false }, kind: "Button", text: "send" },
                { tag: "bool", roles: { "type": "bool", "value": true }, kind: "SwitchDelegate", text: "" },
                { tag: "integer", roles: { "type": "integer", "value": 5, "minimum": 0, "maximum": 9, "step": 1 }, kind: "SpinBox", text: "" },
                { tag: "float", roles: { "type": "float", "value": 5, "minimum": 0, "maximum": 9, "step": 1 }, kind: "SpinBox", text: "" },
                { tag: "enum", roles: { "type": "enum", "value": "On", "valueList": ["Off", "On"] }, kind: "ItemDelegate", text: "" },
            ]
        }
        function test_cells(data) {
            const f = feature(data.roles)
            compare(kind(f.cell), data.kind)
            if (data.kind !== "SpinBox")
                compare(f.cell.text, data.text)
            const title = view.itemAtCell(Qt.point(0, f.row))
            compare(kind(title), "TreeViewDelegate")
            compare(title.contentItem.text, "F" + f.row)  // the name as the delegate shows it
            compare(title.ToolTip.text, "F" + f.row)
            compare(title.ToolTip.delay, 1000)
            compare(title.ToolTip.timeout, 5000)
        }

        function test_string_cell_has_its_text_as_tooltip() {
            const f = feature({ "type": "string", "value": "SN 0042" })
            compare(f.cell.ToolTip.text, "SN 0042")
            compare(f.cell.ToolTip.delay, 1000)
            compare(f.cell.ToolTip.timeout, 5000)
        }

        function test_busy_indicator_only_while_refreshing() {
            const f = feature({ "type": "node" })
            const title = view.itemAtCell(Qt.point(0, f.row))
            const busy = findChild(title, "busy")
            verify(busy)
            compare(busy.visible, false)
            model.setCell(f.row, 0, "refreshing", true)
            compare(busy.running, true)
            compare(busy.visible, true)
            compare(busy.scale, 0.5)
            model.setCell(f.row, 0, "refreshing", false)
            compare(busy.visible, false)
        }

        function test_float_scaling_data() {
            // Integer forms are the tenths, halves taken upwards; the text has one decimal.
            return [
                { tag: "0..100 by 0.01", min: 0, max: 100, step: 0.01, value: 12.34, from: 0, to: 1000, stepSize: 0, int: 123, text: "12.3", tip: "0.0, 100.0" },
                { tag: "half up", min: -5, max: 5, step: 0.5, value: 2.25, from: -50, to: 50, stepSize: 5, int: 23, text: "2.3", tip: "-5.0, 5.0" },
                { tag: "negative half up", min: -5, max: 5, step: 0.25, value: -2.25, from: -50, to: 50, stepSize: 3, int: -22, text: "-2.2", tip: "-5.0, 5.0" },
                { tag: "large", min: 0, max: 100000, step: 1, value: 99999.9, from: 0, to: 1000000, stepSize: 10, int: 999999, text: "99,999.9", tip: "0.0, 100000.0" },
            ]
        }
        function test_float_scaling(data) {
            const f = feature({ "type": "float", "writeEnabled": true, "minimum": data.min, "maximum": data.max,
                                "step": data.step, "value": data.value })
            compare(f.cell.from, data.from)
            compare(f.cell.to, data.to)
            compare(f.cell.stepSize, data.stepSize)
            compare(f.cell.value, data.int)
            compare(f.cell.displayText, data.text)
            compare(f.cell.ToolTip.text, data.tip)
            compare(model.writes, 0)
        }

        function test_float_arrows_do_not_move_with_a_step_below_a_tenth() {
            const f = feature({ "type": "float", "writeEnabled": true, "minimum": 0, "maximum": 100, "step": 0.01, "value": 50 })
            f.cell.forceActiveFocus()
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Down)
            compare(f.cell.value, 500)
            compare(model.writes, 0)
        }

        function test_float_typing_data() {
            return [
                { tag: "one decimal", typed: "42.5", writes: 1, written: 42.5, shown: "42.5" },
                { tag: "second decimal refused", typed: "42.57", writes: 1, written: 42.5, shown: "42.5" },
                { tag: "same value", typed: "12.3", writes: 0, written: undefined, shown: "12.3" },
                { tag: "same value, other spelling", typed: "12.30", writes: 0, written: undefined, shown: "12.3" },
                { tag: "above the top", typed: "250", writes: 1, written: 100, shown: "100.0" },
            ]
        }
        function test_float_typing(data) {
            const f = feature({ "type": "float", "writeEnabled": true, "minimum": 0, "maximum": 100, "step": 0.01, "value": 12.3 })
            typeInto(f.cell, data.typed)
            compare(model.writes, data.writes)
            if (data.writes > 0)
                fuzzyCompare(model.lastWrite, data.written, 1e-9)
            compare(f.cell.displayText, data.shown)
        }

        function test_float_in_another_locale() {
            const f = feature({ "type": "float", "writeEnabled": true, "minimum": 0, "maximum": 100, "step": 0.5, "value": 1.5 })
            f.cell.locale = Qt.locale("de_DE")
            compare(f.cell.displayText, "1,5")
            typeInto(f.cell, "7,5")
            compare(model.writes, 1)
            compare(model.lastWrite, 7.5)
        }

        function test_integer_editor() {
            const f = feature({ "type": "integer", "writeEnabled": true, "minimum": -10, "maximum": 1000, "step": 5, "value": 20 })
            compare(f.cell.from, -10)
            compare(f.cell.to, 1000)
            compare(f.cell.stepSize, 5)
            compare(f.cell.value, 20)
            compare(f.cell.editable, true)
            compare(f.cell.ToolTip.text, "-10, 1000")
            typeInto(f.cell, "20")
            compare(model.writes, 0)  // the same value: nothing written
            f.cell.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(model.writes, 1)
            compare(model.lastWrite, 25)
            compare(f.cell.value, 25)
            typeInto(f.cell, "300")
            compare(model.lastWrite, 300)
            model.setCell(f.row, 1, "value", 64)  // changed by the device: the box follows
            compare(f.cell.value, 64)
        }

        function test_refused_writes_go_back_data() {
            return [
                { tag: "integer", roles: { "type": "integer", "minimum": 0, "maximum": 100, "step": 1, "value": 10 }, prop: "value", expect: 10 },
                { tag: "float", roles: { "type": "float", "minimum": 0, "maximum": 100, "step": 1, "value": 10 }, prop: "value", expect: 100 },
                { tag: "bool", roles: { "type": "bool", "value": false }, prop: "checked", expect: false },
            ]
        }
        function test_refused_writes_go_back(data) {
            let roles = data.roles
            roles.writeEnabled = true
            roles.refuse = true
            const f = feature(roles)
            if (data.tag === "bool") {
                mouseClick(f.cell)
            } else {
                f.cell.forceActiveFocus()
                keyClick(Qt.Key_Up)
            }
            compare(model.writes, 1)
            compare(f.cell[data.prop], data.expect)
        }

        function test_write_access_data() {
            return [
                { tag: "integer", roles: { "type": "integer", "minimum": 0, "maximum": 9, "step": 1, "value": 1 }, off: true },
                { tag: "float", roles: { "type": "float", "minimum": 0, "maximum": 9, "step": 1, "value": 1 }, off: true },
                { tag: "bool", roles: { "type": "bool", "value": false }, off: false },
                { tag: "cmd", roles: { "type": "cmd", "value": false }, off: false },
                { tag: "enum", roles: { "type": "enum", "value": "A", "valueList": ["A", "B"] }, off: false },
            ]
        }
        function test_write_access(data) {
            let roles = data.roles
            roles.writeEnabled = false
            const f = feature(roles)
            compare(f.cell.enabled, !data.off)
            if (data.off) {
                model.setCell(f.row, 1, "writeEnabled", true)
                compare(f.cell.enabled, true)
            }
        }

        function test_switch_writes_the_new_state() {
            const f = feature({ "type": "bool", "value": false })
            compare(f.cell.checked, false)
            mouseClick(f.cell)
            compare(model.writes, 1)
            compare(model.lastWrite, true)
            compare(f.cell.checked, true)
            model.setCell(f.row, 1, "value", false)
            compare(f.cell.checked, false)
        }

        function test_command_sends_the_negation() {
            const f = feature({ "type": "cmd", "value": false })
            mouseClick(f.cell)
            compare(model.writes, 1)
            compare(model.lastWrite, true)
        }

        function test_enum_data() {
            return [
                { tag: "known value", value: "On", index: 1 },
                { tag: "value not listed", value: "Burst", index: -1 },
            ]
        }
        function test_enum(data) {
            const f = feature({ "type": "enum", "value": data.value, "valueList": ["Off", "On", "Continuous"] })
            const combo = findChild(f.cell, "comboBox")
            verify(combo)
            compare(combo.currentIndex, data.index)
            compare(combo.count, 3)
            compare(combo.wheelEnabled, false)
            compare(combo.popup.width, combo.implicitWidth)
            const fm = Qt.createQmlObject("import QtQuick; FontMetrics {}", combo)
            fm.font = combo.font
            verify(combo.contentItem.implicitWidth >= fm.advanceWidth("Continuous") - 0.5)
            fm.destroy()
        }

        function test_enum_picks() {
            const f = feature({ "type": "enum", "value": "On", "valueList": ["Off", "On", "Continuous"] })
            const combo = findChild(f.cell, "comboBox")
            mouseWheel(combo, combo.width / 2, combo.height / 2, 0, -120)
            compare(combo.currentIndex, 1)
            compare(model.writes, 0)
            combo.activated(1)  // the same entry picked again
            compare(model.writes, 0)
            combo.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(model.writes, 1)
            compare(model.lastWrite, "Continuous")
            compare(combo.currentIndex, 2)
            model.setCell(f.row, 1, "value", "Off")  // changed by the device
            compare(combo.currentIndex, 0)
        }

        function test_refused_enum_pick_goes_back() {
            const f = feature({ "type": "enum", "value": "On", "valueList": ["Off", "On"], "refuse": true })
            const combo = findChild(f.cell, "comboBox")
            combo.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(model.writes, 1)
            compare(model.lastWrite, "Off")
            compare(combo.currentIndex, 1)
        }

        function test_null_model_shows_nothing() {
            feature({ "type": "node" })
            view.model = null
            tryVerify(() => view.itemAtCell(Qt.point(1, 0)) === null, 5000)
        }
    }
}
