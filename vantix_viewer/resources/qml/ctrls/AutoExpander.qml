import QtQuick

// Keeps a TreeView expanded while enabled: all of it when switched on or given a new model or
// root, and the rows of every insertion one event-loop turn after the tree has seen it.
Item {
    id: expander

    // Declared inside a TreeView, the item's parent is the view's content item: the tree is the
    // nearest ancestor that can expand.
    property var target: __treeAbove(parent)
    readonly property var model: target ? (target.model ?? null) : null

    visible: false

    function __treeAbove(item) {
        for (let i = item; i; i = i.parent)
            if (typeof i.expandRecursively === "function")
                return i
        return item
    }

    // A destroyed tree or model is still a JS object, but its methods are gone.
    function __alive(obj, method) {
        return obj !== null && obj !== undefined && typeof obj[method] === "function"
    }

    // This Qt's TreeView crashes in expandRecursively() before it is complete or without a
    // model, so nothing runs before the item's own completion and never on a model-less tree.
    property bool __completed: false

    function __expandAll(tree) {
        if (__completed && __alive(tree, "expandRecursively") && tree.model)
            tree.expandRecursively()
    }

    // This Qt's TreeView has no rowAtIndex(); the cell of the index carries the row.
    function __rowAtIndex(tree, index) {
        return typeof tree.rowAtIndex === "function" ? tree.rowAtIndex(index) : tree.cellAtIndex(index).y
    }

    // One step per insertion: the function is made anew for every notification, so several
    // insertions in one turn are not merged by Qt.callLater. A step runs a turn later, when the
    // expander itself may be gone (a closed window): it does nothing then.
    function __insertionStep(tree, model, parentIndex, first, last) {
        return function () {
            if (!expander || !expander.__alive(tree, "expandRecursively") || !expander.__alive(model, "index")
                    || !tree.model)
                return
            if (parentIndex.row >= 0)
                tree.expandToIndex(parentIndex)
            for (let i = first; i <= last; ++i)
                tree.expandRecursively(expander.__rowAtIndex(tree, model.index(i, 0, parentIndex)), -1)
        }
    }

    onEnabledChanged: if (enabled) __expandAll(target)
    onTargetChanged: if (enabled) __expandAll(target)
    Component.onCompleted: {
        __completed = true
        if (enabled)
            __expandAll(target)
    }

    Connections {
        target: expander.enabled ? (expander.target ?? null) : null
        ignoreUnknownSignals: true
        function onModelChanged() {
            const tree = expander.target
            Qt.callLater(function () { if (expander) expander.__expandAll(tree) })
        }
        function onRootIndexChanged() {
            const tree = expander.target
            Qt.callLater(function () { if (expander) expander.__expandAll(tree) })
        }
    }

    Connections {
        target: expander.enabled ? expander.model : null
        ignoreUnknownSignals: true
        function onRowsInserted(parent, first, last) {
            Qt.callLater(expander.__insertionStep(expander.target, expander.model, parent, first, last))
        }
    }
}
