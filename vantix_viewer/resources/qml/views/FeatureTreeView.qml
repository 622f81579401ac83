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
}
