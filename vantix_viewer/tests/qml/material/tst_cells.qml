import QtQuick
import QtQuick.Controls
import QtTest
import SortFilterProxyModel
import VantixViewerData
import VantixViewer
import ViewerTest

// Feature cells over a recording model behind the sort/filter kit, as the feature tree has them.
TestCase {
    id: tc
    name: "FeatureCells"
    when: windowShown
    width: 900
    height: 800
    visible: true

    RecordingFeatureModel { id: fm }

    SortFilterProxyModel {
        id: proxy
        sourceModel: fm
        delayed: true
        recursiveFilteringEnabled: true
        RegExpFilter { roleName: "display"; pattern: ""; caseSensitivity: Qt.CaseInsensitive }
        RegExpFilter { roleName: "visibility"; pattern: "Beginner|Expert|Guru"; caseSensitivity: Qt.CaseInsensitive }
    }

    TreeView {
        id: tree
        anchors.fill: parent
        model: proxy
        selectionBehavior: TableView.SelectRows
        columnWidthProvider: col => col === 0 ? 300 : 400
        delegate: XmlCfgDelegateChooser { displayRoleName: "display" }
    }

    readonly property var kinds: [
        { name: "Width", value: { type: "integerSpin", accessMode: "RW", value: 640, display: "640", minimum: 16, maximum: 4096, step: 16 } },
        { name: "OffsetX", value: { type: "integer", accessMode: "RW", value: 0, display: "0", minimum: 0, maximum: 100, step: 1 } },
        { name: "Exposure", value: { type: "float", accessMode: "RO", value: 1.5, display: "1.5" } },
        { name: "Gain", value: { type: "label", accessMode: "RO", value: 3, display: "3 dB" } },
        { name: "UserName", value: { type: "string", accessMode: "RW", value: "cam", display: "cam" } },
        { name: "ReverseX", value: { type: "boolean", accessMode: "RW", value: false, display: "false" } },
        { name: "Start", value: { type: "command", accessMode: "WO", value: "", display: "" } },
        { name: "Mode", value: { type: "enumeration", accessMode: "RW", value: 1, display: "Continuous",
                valueList: [{ pname: "SingleFrame", display: "Single Frame", toolTip: "", description: "", value: 0 },
                            { pname: "Continuous", display: "Continuous", toolTip: "", description: "", value: 1 }] } },
        { name: "Missing", value: { type: "NI", accessMode: "NI" } },
        { name: "Absent", value: { type: "NA", accessMode: "NA" } },
        { name: "WriteOnlyInt", value: { type: "", accessMode: "WO" } }
    ]
    property var rowOf: ({})
    property var sourceIndexOf: ({})

    function initTestCase() {
        const cat = fm.addTopRow({ display: "Root", pname: "Root", type: "category", visibility: "Beginner",
                                   nameSpace: "Custom", toolTip: "root category" }, { type: "placeholder" })
        for (let i = 0; i < kinds.length; ++i) {
            const k = kinds[i]
            sourceIndexOf[k.name] = fm.addRow(cat, { display: k.name, pname: k.name, type: "title", visibility: "Beginner",
                                                     nameSpace: "Standard", isFavorite: false, toolTip: k.name + " tip" }, k.value)
            rowOf[k.name] = i + 1
        }
        wait(0)
        tree.expandRecursively()
        tryCompare(tree, "rows", kinds.length + 1)
    }

    function editor(name) {
        tree.positionViewAtRow(rowOf[name], TableView.Contain)
        tree.forceLayout()
        tryVerify(() => tree.itemAtCell(Qt.point(1, rowOf[name])) !== null, 2000, name)
        const cell = tree.itemAtCell(Qt.point(1, rowOf[name]))
        return cell.contentItem.item
    }
    function valueIndex(name) {
        return sourceIndexOf[name].model.index(sourceIndexOf[name].row, 1, sourceIndexOf[name].parent)
    }

    function test_editorPerKind_data() {
        return [
            { tag: "integerSpin", name: "Width", object: "spinEditor" },
            { tag: "integer", name: "OffsetX", object: "numberEditor" },
            { tag: "float RO", name: "Exposure", object: "numberEditor", enabled: false },
            { tag: "label", name: "Gain", object: "labelEditor", text: "3 dB" },
            { tag: "string", name: "UserName", object: "stringEditor" },
            { tag: "boolean", name: "ReverseX", object: "boolEditor" },
            { tag: "command", name: "Start", object: "commandEditor", text: "send" },
            { tag: "enumeration", name: "Mode", object: "enumEditor" },
            { tag: "NI", name: "Missing", object: "markerEditor", text: "NI" },
            { tag: "NA", name: "Absent", object: "markerEditor", text: "NA" },
            { tag: "write-only integer", name: "WriteOnlyInt", object: "emptyEditor" }
        ]
    }
    function test_editorPerKind(data) {
        const e = editor(data.name)
        compare(e.objectName, data.object)
        if (data.text !== undefined)
            compare(e.text, data.text)
        if (data.enabled !== undefined)
            compare(e.enabled, data.enabled)
    }

    function test_nameCells() {
        tree.positionViewAtRow(0, TableView.Contain)
        const cat = tree.itemAtCell(Qt.point(0, 0))
        const label = findChild(cat, "categoryLabel")
        compare(label.text, "Root")
        verify(label.width > 300, "the category text runs across the value column")
        const title = tree.itemAtCell(Qt.point(0, rowOf["Width"]))
        compare(title.text, "Width")
        compare(title.ToolTip.text, "Width tip")
    }

    function test_spinToolTipAndSteps() {
        fm.refuseWrites = false
        fm.clearWrites()
        const e = editor("Width")
        compare(e.ToolTip.text, "16 ~ 4096, 16")
        compare(e.value, "640")
        mouseClick(findChild(e, "plusButton"))
        mouseClick(findChild(e, "plusButton"))
        mouseClick(findChild(e, "minusButton"))
        compare(fm.writes.map(w => w.value), ["increment", "increment", "decrement"])
        compare(e.value, "640", "the box shows the model's value, not its own count")
    }

    function test_refusedSpinEditFallsBack() {
        fm.refuseWrites = true
        fm.clearWrites()
        const e = editor("Width")
        e.forceActiveFocus()
        e.selectAll()
        keyClick(Qt.Key_9); keyClick(Qt.Key_9); keyClick(Qt.Key_9); keyClick(Qt.Key_9); keyClick(Qt.Key_9)
        keyClick(Qt.Key_Return)
        compare(fm.writes.length, 1)
        compare(fm.writes[0].value, "99999")
        compare(e.value, "640", "back to the device value after the refusal")
        // The binding is live again: a later update shows.
        fm.setCell(valueIndex("Width"), { value: 656, display: "656" })
        compare(e.value, "656")
        fm.setCell(valueIndex("Width"), { value: 640, display: "640" })
        fm.refuseWrites = false
    }

    function test_writesOnlyWhatDiffers() {
        fm.clearWrites()
        const e = editor("UserName")
        e.forceActiveFocus()
        keyClick(Qt.Key_Return)          // unchanged text: no write
        compare(fm.writes.length, 0)
        e.selectAll()
        keyClick(Qt.Key_X)
        keyClick(Qt.Key_Return)
        compare(fm.writes.length, 1)
        compare(fm.writes[0].value, "x")
        compare(e.text, "cam", "rebinds to the model's display")
    }

    function test_switchFlipsBackAfterRefusal() {
        fm.refuseWrites = true
        fm.clearWrites()
        const e = editor("ReverseX")
        compare(e.checked, false)
        mouseClick(e.indicator)
        compare(fm.writes.length, 1)
        compare(fm.writes[0].value, true)
        compare(e.checked, false)
        fm.refuseWrites = false
        fm.applyWrites = true
        mouseClick(e.indicator)
        compare(e.checked, true)
        fm.applyWrites = false
        fm.setCell(valueIndex("ReverseX"), { value: false, display: "false" })
        compare(e.checked, false)
    }

    function test_commandWritesEveryTime() {
        fm.clearWrites()
        const e = editor("Start")
        verify(e.enabled)
        mouseClick(e)
        mouseClick(e)
        compare(fm.writes.map(w => w.value), ["execute", "execute"])
    }

    function test_enumerationShowsAndWritesEntryValue() {
        fm.clearWrites()
        const e = editor("Mode")
        compare(e.currentIndex, 1)
        compare(e.currentText, "Continuous")
        compare(e.ToolTip.text, "Continuous")
        e.activated(0)
        e.currentIndex = 0
        e.activated(0)
        compare(fm.writes.length, 1)
        compare(fm.writes[0].value, 0)
        compare(e.currentIndex, 1, "rebound to the model's value")
        fm.setCell(valueIndex("Mode"), { value: 0, display: "SingleFrame" })
        compare(e.currentIndex, 0)
        fm.setCell(valueIndex("Mode"), { value: 1, display: "Continuous" })
    }

    function test_editorFollowsTypeChange() {
        fm.setCell(valueIndex("OffsetX"), { type: "NA", accessMode: "NA" })
        compare(editor("OffsetX").objectName, "markerEditor")
        fm.setCell(valueIndex("OffsetX"), { type: "integer", accessMode: "RW" })
        compare(editor("OffsetX").objectName, "numberEditor")
    }

    function test_debugDecorations() {
        GlobalConfig.debugMode = true
        const title = tree.itemAtCell(Qt.point(0, rowOf["Width"]))
        let marker = null
        for (let i = 0; i < title.children.length; ++i)
            if (title.children[i].refreshing !== undefined)
                marker = title.children[i]
        verify(marker !== null)
        verify(marker.visible)
        compare(marker.scale, 0.5)
        verify(marker.highlighted, "Standard name space")
        GlobalConfig.debugMode = false
        verify(!marker.visible)
    }
}
