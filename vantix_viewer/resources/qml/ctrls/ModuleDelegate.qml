import QtQuick
import QtQuick.Controls
import VantixViewer

// A row of the module tree: a tree delegate with a tool tip; says remove() when its row is about
// to leave the model, so that a row holding a display can let go of it first.
TreeViewDelegate {
    id: control

    property string toolTipText: text
    signal remove()

    // A row to a screen reader (6.4 reads a delegate as a list item); the current row is the one
    // the keys act on.
    Accessible.name: text
    Accessible.description: toolTipText !== text ? toolTipText : ""
    Accessible.focusable: true
    Accessible.focused: current && treeView !== null && treeView.activeFocus
    Accessible.selected: selected

    ToolTip.delay: 500
    ToolTip.timeout: 5000
    // The row's own text too: on a narrow page it is cut.
    ToolTip.visible: hovered && (toolTipText !== "" || text !== "")
    ToolTip.text: toolTipText === "" || toolTipText === text ? text : text + "\n" + toolTipText

    // Says whether the row was current already (then the selection reports no change).
    signal tapped(bool wasCurrent)

    // 6.4's TableView has no selection mode: a click makes the row current and the only selected.
    onClicked: {
        const tree = control.treeView
        if (!tree || !tree.selectionModel)
            return
        const idx = tree.modelIndex(Qt.point(control.column, control.row))
        const wasCurrent = control.current && control.selected
        tree.selectionModel.setCurrentIndex(idx, ItemSelectionModel.ClearAndSelect)
        control.tapped(wasCurrent)
    }

    Connections {
        target: control.treeView ? control.treeView.model : null
        function onRowsAboutToBeRemoved(parent, first, last) {
            const tree = control.treeView
            // A row goes with its whole subtree in one removal: this row goes when it or any
            // row above it is in the range.
            for (let idx = tree.modelIndex(Qt.point(control.column, control.row)); idx.valid; idx = idx.parent) {
                const up = idx.parent
                const sameParent = up.valid === parent.valid
                    && (!up.valid || (up.row === parent.row && up.internalId === parent.internalId))
                if (sameParent && idx.row >= first && idx.row <= last) {
                    control.remove()
                    return
                }
            }
        }
    }
}
