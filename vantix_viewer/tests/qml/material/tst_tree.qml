import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material as M
import QtTest
import VantixViewerData
import VantixViewer
import ViewerTest

TestCase {
    id: tc
    name: "Tree"
    when: windowShown
    width: 900
    height: 700
    visible: true

    RecordingFeatureModel { id: fm; applyWrites: false }

    Component {
        id: treeComp
        TreeView {
            id: tv
            property alias expander: exp
            property bool autoExpand: false
            width: 900
            height: 700
            delegate: TreeViewDelegate { }
            AutoExpander { id: exp; enabled: tv.autoExpand }
        }
    }

    function addTree(model) {
        const a = model.addTopRow({ display: "A", type: "category" }, { type: "placeholder" })
        const a1 = model.addRow(a, { display: "A1", type: "category" }, { type: "placeholder" })
        model.addRow(a1, { display: "A1x", type: "title" }, { type: "label", display: "1" })
        model.addTopRow({ display: "B", type: "category" }, { type: "placeholder" })
        return a
    }

    function test_delegateIndentAndRowHeight() {
        const m = createTemporaryQmlObject("import ViewerTest; RecordingFeatureModel {}", tc)
        addTree(m)
        const t = createTemporaryObject(treeComp, tc, { model: m })
        t.expandRecursively()
        t.forceLayout()
        tryVerify(() => t.itemAtCell(Qt.point(0, 2)) !== null)
        const leaf = t.itemAtCell(Qt.point(0, 2))
        compare(leaf.depth, 2)
        compare(leaf.indicator.width, 20)
        compare(leaf.indicator.x, 56)
        compare(leaf.leftPadding, 84)
        compare(leaf.implicitHeight, 40)
        compare(leaf.buttonHeight, 24)
        const top = t.itemAtCell(Qt.point(0, 0))
        compare(top.indicator.x, 16)
        // Value column: no indent.
        const value = t.itemAtCell(Qt.point(1, 2))
        compare(value.leftPadding, 16)
    }

    function test_autoExpanderExpandsWhenSwitchedOn() {
        const m = createTemporaryQmlObject("import ViewerTest; RecordingFeatureModel {}", tc)
        addTree(m)
        const t = createTemporaryObject(treeComp, tc, { model: m })
        compare(t.rows, 2)
        t.autoExpand = true
        tryCompare(t, "rows", 4)
        t.autoExpand = false
        compare(t.rows, 4, "switching off collapses nothing")
    }

    function test_autoExpanderStepsOncePerInsertion() {
        const m = createTemporaryQmlObject("import ViewerTest; RecordingFeatureModel {}", tc)
        const a = m.addTopRow({ display: "A", type: "category" }, { type: "placeholder" })
        const t = createTemporaryObject(treeComp, tc, { model: m, autoExpand: true })
        const spy = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: \"expanded\" }", tc)
        spy.target = t
        // Three insertions in one turn under a collapsed parent, one with a child of its own.
        t.collapse(0)
        const x = m.addRow(a, { display: "x", type: "category" }, { type: "placeholder" })
        m.addRow(x, { display: "x1", type: "title" }, { type: "label" })
        m.addRow(a, { display: "y", type: "title" }, { type: "label" })
        compare(t.rows, 1, "nothing expanded within the turn")
        tryCompare(t, "rows", 4)
        // One step per notification: each ran expandRecursively(row, -1) for its own row.
        wait(20)
        const deep = spy.signalArguments.filter(a => a[1] === -1)
        compare(deep.length, 3, JSON.stringify(spy.signalArguments))
    }

    function test_autoExpanderOffLeavesInsertionsCollapsed() {
        const m = createTemporaryQmlObject("import ViewerTest; RecordingFeatureModel {}", tc)
        const a = m.addTopRow({ display: "A", type: "category" }, { type: "placeholder" })
        const t = createTemporaryObject(treeComp, tc, { model: m })
        m.addRow(a, { display: "x", type: "title" }, { type: "label" })
        wait(50)
        compare(t.rows, 1)
    }

    function test_autoExpanderIgnoresADestroyedTree() {
        const m = createTemporaryQmlObject("import ViewerTest; RecordingFeatureModel {}", tc)
        const a = m.addTopRow({ display: "A", type: "category" }, { type: "placeholder" })
        const t = treeComp.createObject(tc, { model: m, autoExpand: true })
        m.addRow(a, { display: "x", type: "title" }, { type: "label" })
        t.destroy()
        wait(50)   // the deferred step runs against the destroyed tree: no error (the run fails on a warning)
    }

    // The tree and its expander deleted at once after an insertion, as when the window closes: the
    // step still queued for it finds them gone and does nothing, in words or otherwise.
    function test_autoExpanderStepAfterItsOwnDeletion() {
        const m = createTemporaryQmlObject("import ViewerTest; RecordingFeatureModel {}", tc)
        const a = m.addTopRow({ display: "A", type: "category" }, { type: "placeholder" })
        const t = treeComp.createObject(tc, { model: m, autoExpand: true })
        m.addRow(a, { display: "x", type: "title" }, { type: "label" })
        const other = createTemporaryQmlObject("import ViewerTest; RecordingFeatureModel {}", tc)
        addTree(other)
        t.model = other   // a second step queued: expand the whole new model
        testUtil.deleteNow(t)
        wait(50)
        compare(m.rowCount(m.index(0, 0)), 1)
    }
}
