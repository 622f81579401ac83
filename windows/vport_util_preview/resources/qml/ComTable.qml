import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels
import vport_util

// The channels and their COM ports: serial, model, index, COM number, action.
Rectangle {
    id: root
    color: "transparent"
    property alias model: table.model
    implicitWidth: vheader.width + table.contentWidth + 2 * table.anchors.leftMargin

    function forceLayout() {
        table.forceLayout()
        hheader.forceLayout()
        vheader.forceLayout()
    }

    HorizontalHeaderView {
        id: hheader
        objectName: "horizontalHeader"
        syncView: table
        clip: true
        anchors.left: table.left
        anchors.top: parent.top
        textRole: "display"
        delegate: Label {
            text: {
                const keys = [Translator.cardSN, Translator.cardModel, Translator.incardIndex, Translator.comNumber]
                return column < 4 ? "    " + keys[column] + "    " : ""
            }
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            padding: 4
        }
    }

    VerticalHeaderView {
        id: vheader
        syncView: table
        clip: true
        anchors.top: table.top
        anchors.left: parent.left
        delegate: Label {
            text: row + 1
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            padding: 4
        }
    }

    TableView {
        id: table
        objectName: "comTable"
        enabled: !serialManager.running
        anchors.left: vheader.right
        anchors.top: hheader.bottom
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 8
        anchors.topMargin: 8
        clip: true
        alternatingRows: true
        columnSpacing: 8
        rowSpacing: 8
        ScrollBar.vertical: ScrollBar {}
        ScrollBar.horizontal: ScrollBar {}
        // A column as wide as its widest cell or header; a row as high as its highest.
        columnWidthProvider: function (column) {
            const w = Math.max(explicitColumnWidth(column), implicitColumnWidth(column))
            const h = hheader.implicitColumnWidth(column)
            return Math.max(w > 0 ? w : 0, h > 0 ? h : 0)
        }

        delegate: DelegateChooser {
            DelegateChoice {
                column: 0
                delegate: Label { text: display; horizontalAlignment: Text.AlignHCenter; padding: 2 }
            }
            DelegateChoice {
                column: 1
                delegate: Label {
                    text: display === "" ? Translator.unknown : display
                    enabled: display !== ""
                    horizontalAlignment: Text.AlignHCenter
                    padding: 4
                }
            }
            DelegateChoice {
                column: 2
                delegate: Label { text: display; horizontalAlignment: Text.AlignHCenter; padding: 2 }
            }
            DelegateChoice {
                column: 3
                // The controls' own "display" and "model" would hide the cell's: an item around.
                delegate: Item {
                    id: comCell
                    property int comId: display
                    property int cellRow: row
                    implicitWidth: combo.implicitWidth
                    implicitHeight: combo.implicitHeight
                    ComboBox {
                        id: combo
                        objectName: "comBox" + comCell.cellRow
                        anchors.fill: parent
                        textRole: "text"
                        valueRole: "used"
                        model: ListModel { id: items }
                        currentIndex: comCell.comId > 0 ? comCell.comId - 1 : -1
                        implicitContentWidthPolicy: ComboBox.WidestText
                        function rebuild() {
                            const used = serialManager.comdb
                            for (let i = 0; i < used.length; ++i) {
                                const item = { "text": "COM " + (i + 1), "used": used[i] }
                                if (i < items.count)
                                    items.set(i, item)
                                else
                                    items.append(item)
                            }
                            if (items.count > used.length)
                                items.remove(used.length, items.count - used.length)
                            currentIndex = Qt.binding(function () { return comCell.comId > 0 ? comCell.comId - 1 : -1 })
                        }
                        Component.onCompleted: rebuild()
                        Connections {
                            target: serialManager
                            function onComdbChanged() { combo.rebuild() }
                        }
                        delegate: ItemDelegate {
                            objectName: "comItem" + index
                            width: combo.width
                            text: model.text
                            enabled: !model.used
                            highlighted: combo.highlightedIndex === index
                        }
                        onActivated: function (index) {
                            serialManager.update(comCell.cellRow, index + 1)
                            currentIndex = Qt.binding(function () { return comCell.comId > 0 ? comCell.comId - 1 : -1 })
                            ToolTip.show(Translator.pleaseRestart, 2000)
                        }
                    }
                }
            }
            DelegateChoice {
                column: 4
                delegate: Item {
                    id: actionCell
                    property int comId: display
                    property int cellRow: row
                    implicitWidth: action.implicitWidth
                    implicitHeight: action.implicitHeight
                    Button {
                        id: action
                        objectName: "action" + actionCell.cellRow
                        anchors.fill: parent
                        text: actionCell.comId > 0 ? Translator.actionDelete : Translator.actionAdd
                        onClicked: actionCell.comId > 0 ? serialManager.remove(actionCell.cellRow)
                                                        : serialManager.create(actionCell.cellRow)
                    }
                }
            }
        }
    }
}
