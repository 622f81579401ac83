import QtQuick
import QtQuick.Controls
import QtQml.Models
import Qt.labs.qmlmodels
import AsyncModel
import SortFilterProxyModel
import VantixViewer
import VantixViewerData

// The module tree of every loaded producer: systems, card interfaces, devices and data streams
// (remote devices hidden), or in compact mode only systems as separators and interfaces as
// buttons. Reports the current module as an index of the module tree itself.
Control {
    id: control

    property bool compactMode: false
    required property var model
    required property var captures
    property bool autoExpand: false
    readonly property var currentView: compactMode ? compactTree : fullTree
    readonly property alias fullTree: fullTree
    readonly property alias compactTree: compactTree

    signal currentChanged(var current, var previous)
    signal contextMenuRequested(var index)

    function setCurrent(path) {
        if (!model)
            return
        const src = model.indexOfPath(path)
        if (!src.valid)
            return
        const idx = fullProxy.mapFromSource(src)
        if (!idx.valid)
            return
        fullTree.expandToIndex(idx)
        fullTree.selectionModel.setCurrentIndex(idx, ItemSelectionModel.ClearAndSelect)
    }

    function __source(proxy, idx) {
        return idx && idx.valid ? proxy.mapToSource(idx) : idx
    }

    // Both trees stay; only the one of the mode shows.
    contentItem: Item {
        data: [fullTree, compactTree]
    }

    SortFilterProxyModel {
        id: fullProxy
        sourceModel: control.model
        recursiveFilteringEnabled: true
        RegExpFilter { roleName: "type"; pattern: "(^TLSystem$|^TLInterface$|^TLDevice$|^TLDataStream$)" }
    }
    SortFilterProxyModel {
        id: compactProxy
        sourceModel: control.model
        recursiveFilteringEnabled: true
        RegExpFilter { roleName: "type"; pattern: "(^TLSystem$|^TLInterface$)" }
    }

    TreeView {
        id: fullTree
        objectName: "moduleTree"
        anchors.fill: parent
        visible: !control.compactMode
        // Reached by Tab; the arrow keys move the current row, Left and Right fold it; Space or
        // Enter on a stream's row starts or stops that stream, the row shown as chosen.
        activeFocusOnTab: true
        keyNavigationEnabled: true
        Accessible.role: Accessible.Tree
        Accessible.name: Translator.moduleList
        Keys.onPressed: event => {
            if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                return
            const idx = fullTree.selectionModel.currentIndex
            if (!idx.valid)
                return
            const cell = fullTree.cellAtIndex(idx)
            const row = fullTree.itemAtCell(cell)
            if (row && row.toggleCapture) {
                row.toggleCapture()
                event.accepted = true
            }
        }
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        reuseItems: false
        selectionBehavior: TableView.SelectRows
        columnWidthProvider: () => width
        model: fullProxy
        selectionModel: ItemSelectionModel {
            model: fullProxy
            onCurrentChanged: (current, previous) =>
                control.currentChanged(control.__source(fullProxy, current), control.__source(fullProxy, previous))
        }
        delegate: DelegateChooser {
            role: "type"
            DelegateChoice {
                roleValue: "TLSystem"
                ModuleDelegate {
                    // A producer that failed keeps its row greyed, with the reason on it: a
                    // disabled row shows no tool tip.
                    readonly property bool __failed: model.initialized !== true && (model.toolTip ?? "") !== ""
                                                     && model.toolTip !== model.path
                    enabled: model.initialized === true
                    // The reason right after the file's name; the whole text (with the path) in the tip.
                    text: (model.display ?? "") + (__failed ? ": " + GlobalData.failureReason(model.toolTip) : "")
                    toolTipText: model.toolTip ?? ""
                    icon.name: "capture"
                }
            }
            DelegateChoice {
                roleValue: "TLInterface"
                ModuleDelegate {
                    enabled: model.initialized === true
                    text: model.display ?? ""
                    toolTipText: model.toolTip ?? ""
                    icon.name: "pci-card"
                }
            }
            DelegateChoice {
                roleValue: "TLDevice"
                ModuleDelegate {
                    enabled: model.initialized === true
                    text: model.display ?? ""
                    toolTipText: model.toolTip ?? ""
                    icon.name: "capture"
                }
            }
            DelegateChoice {
                roleValue: "TLDataStream"
                TLDataStreamDelegate {
                    id: ds
                    objectName: "streamRow"
                    enabled: model.initialized === true
                    text: model.display ?? ""
                    toolTipText: model.toolTip ?? ""
                    // The card, the device and the stream: the path's last three parts.
                    place: String(model.path ?? "").split("/").slice(-3).join(" ") || text
                    capture: control.captures ? (control.captures[model.path] ?? null) : null
                    // A click on the current stream row brings its page to the front again.
                    onTapped: wasCurrent => {
                        if (wasCurrent) {
                            const src = control.__source(fullProxy, fullTree.modelIndex(Qt.point(column, row)))
                            control.currentChanged(src, src)
                        }
                    }
                }
            }
        }

        AutoExpander { enabled: control.autoExpand }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            propagateComposedEvents: true
            onClicked: mouse => {
                const cell = fullTree.cellAtPosition(mouse.x + fullTree.contentX, mouse.y + fullTree.contentY, false)
                if (cell.x >= 0 && cell.y >= 0) {
                    const idx = fullTree.modelIndex(cell)
                    control.contextMenuRequested(idx.model.mapToSource(idx))
                } else {
                    control.contextMenuRequested(null)
                }
            }
        }
    }

    TreeView {
        id: compactTree
        objectName: "compactModuleTree"
        anchors.fill: parent
        visible: control.compactMode
        activeFocusOnTab: true
        Accessible.role: Accessible.Tree
        Accessible.name: Translator.moduleList
        keyNavigationEnabled: true
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        reuseItems: false
        selectionBehavior: TableView.SelectRows
        columnWidthProvider: () => width
        model: compactProxy
        selectionModel: ItemSelectionModel {
            model: compactProxy
            onCurrentChanged: (current, previous) =>
                control.currentChanged(control.__source(compactProxy, current), control.__source(compactProxy, previous))
        }
        delegate: DelegateChooser {
            role: "type"
            DelegateChoice {
                roleValue: "TLSystem"
                ToolSeparator {
                    required property int row
                    orientation: Qt.Horizontal
                    TapHandler {}
                }
            }
            DelegateChoice {
                roleValue: "TLInterface"
                RoundButton {
                    required property int row
                    required property int column
                    required property bool selected
                    required property var model
                    objectName: "compactInterface"
                    flat: true
                    Accessible.name: model.display ?? ""
                    ToolTip.visible: hovered
                    ToolTip.delay: 500
                    ToolTip.text: Accessible.name
                    icon.name: "pci-card"
                    highlighted: selected
                    onClicked: compactTree.selectionModel.setCurrentIndex(
                                   compactTree.modelIndex(Qt.point(column, row)), ItemSelectionModel.ClearAndSelect)
                }
            }
        }
        AutoExpander { enabled: control.autoExpand }
    }
}
