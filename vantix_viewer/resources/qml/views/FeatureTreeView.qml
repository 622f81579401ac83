import QtQuick
import QtQuick.Controls
import QtQml.Models
import SortFilterProxyModel
import VantixViewer
import VantixViewerData

// One feature tree, filtered by the search text and the user level.
TreeView {
    id: view

    property var sourceModel: null
    required property string visibilityPattern
    required property string searchPattern
    readonly property string displayRoleName: GlobalConfig.featureNameFrom === "Name" ? "pname" : "display"
    property alias currentIndex: selection.currentIndex
    readonly property real availableContentWidth: width - leftMargin - rightMargin
    readonly property alias proxy: proxy

    selectionBehavior: TableView.SelectRows
    // Reached by Tab; the arrow keys move the current row, Left and Right fold a category.
    activeFocusOnTab: true
    keyNavigationEnabled: true
    reuseItems: false
    boundsBehavior: Flickable.StopAtBounds
    model: proxy
    selectionModel: ItemSelectionModel {
        id: selection
        model: proxy
    }
    delegate: XmlCfgDelegateChooser { displayRoleName: view.displayRoleName }
    columnWidthProvider: column => {
        const first = Math.min(view.width / 2, view.implicitColumnWidth(0))
        if (column === 0)
            return first
        if (column === 1)
            return view.availableContentWidth - view.columnSpacing - first
        return view.implicitColumnWidth(column)
    }

    SortFilterProxyModel {
        id: proxy
        delayed: true
        sourceModel: view.sourceModel
        recursiveFilteringEnabled: true
        RegExpFilter { roleName: view.displayRoleName; pattern: view.searchPattern; caseSensitivity: Qt.CaseInsensitive }
        // While searching, a category shows for the features found in it, not for its own name (a
        // search for "Gain" left the empty category "ImageFormatControl", whose name holds g, a, i, n).
        RegExpFilter { roleName: "type"; pattern: "^title$"; enabled: view.searchPattern !== GlobalData.searchStringToRegExpString("") }
        RegExpFilter { roleName: "visibility"; pattern: view.visibilityPattern; caseSensitivity: Qt.CaseInsensitive }
        ValueFilter { roleName: "isFavorite"; value: true; enabled: false }
        onSourceModelChanged: view.modelChanged()
    }

    SelectionRectangle { target: view }

    // 6.4's TableView selects nothing by pointer: a tap makes its row current and selected.
    TapHandler {
        onTapped: eventPoint => {
            const p = eventPoint.position
            const cell = view.cellAtPosition(p.x + view.contentX, p.y + view.contentY, false)
            if (cell.x >= 0 && cell.y >= 0)
                selection.setCurrentIndex(view.modelIndex(cell), ItemSelectionModel.ClearAndSelect)
        }
    }

    onContentHeightChanged: Qt.callLater(view.returnToBounds)

    // The row of an item inside one of this view's cells (an editor, a part of one), else -1.
    function __rowOf(item) {
        for (let i = item; i && i !== view; i = i.parent) {
            if (i.parent === view.contentItem)
                return i.row ?? -1
        }
        return -1
    }
    // Keys act only on a row the user sees, chosen: an editor that takes the focus (Tab, a click)
    // brings its whole row into view and makes it the chosen row.
    Connections {
        target: view.Window.window
        function onActiveFocusItemChanged() {
            const row = view.__leaving ? -1 : view.__rowOf(view.Window.activeFocusItem)
            if (row < 0)
                return
            view.positionViewAtRow(row, TableView.Contain)
            if (view.currentRow !== row)
                selection.setCurrentIndex(view.modelIndex(Qt.point(0, row)), ItemSelectionModel.ClearAndSelect)
        }
    }
    // Another row chosen (arrow keys, a click on a name) while an editor of another row holds the
    // focus: the keys go to the tree, not on into that editor.
    // The view is a focus scope: it would hand the focus straight back to the editor still marked
    // as its focused child, so the marks go first.
    onCurrentRowChanged: {
        const focused = Window.activeFocusItem
        const row = __rowOf(focused)
        if (row < 0 || row === currentRow)
            return
        __leaving = true
        for (let i = focused; i && i !== view; i = i.parent)
            i.focus = false
        view.forceActiveFocus(Qt.OtherFocusReason)
        __leaving = false
    }
    property bool __leaving: false
}
