import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels
import VantixViewerData
import VantixViewer

// The cells of a feature tree: name cells of categories and features, and value cells with the
// editor of the feature's kind. An editor writes by assigning the cell's value role and then
// shows the model's value again, so a refused write falls back to the device's value.
DelegateChooser {
    id: chooser

    property string displayRoleName: "display"

    role: "type"

    DelegateChoice {
        roleValue: "title"
        TreeViewDelegate {
            id: titleCell
            required property string nameSpace
            required property bool isFavorite
            text: model[chooser.displayRoleName] ?? ""
            ToolTip.text: model.toolTip ?? ""
            ToolTip.visible: hovered && ToolTip.text !== ""
            ToolTip.delay: 1000
            ToolTip.timeout: 5000

            RefreshButton {
                visible: GlobalConfig.debugMode
                scale: 0.5
                x: -width / 4
                y: -height / 4
                padding: 0
                background: null
                refreshing: titleCell.model.refreshing === true
                highlighted: titleCell.nameSpace === "Standard"
            }
            Label {
                visible: GlobalConfig.debugMode
                anchors.bottom: parent.bottom
                text: titleCell.model.refreshingChildrenCount ?? ""
                font.pixelSize: 10
            }
        }
    }

    DelegateChoice {
        roleValue: "category"
        TreeViewDelegate {
            id: categoryCell
            required property string nameSpace
            readonly property int spanAuxWidth: parent ? parent.width - x : width
            text: model[chooser.displayRoleName] ?? ""
            drawsText: false

            Rectangle {
                parent: categoryCell.background
                height: parent ? parent.height : 0
                width: categoryCell.spanAuxWidth - (parent ? parent.x : 0)
                color: parent ? parent.color : "transparent"
            }
            Label {
                id: spanLabel
                objectName: "categoryLabel"
                parent: categoryCell.contentItem
                width: categoryCell.spanAuxWidth - (parent ? parent.x : 0)
                height: parent ? parent.height : implicitHeight
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                text: categoryCell.text
                color: categoryCell.enabled ? categoryCell.palette.text : categoryCell.palette.mid
                ToolTip.text: categoryCell.model.toolTip ?? ""
                ToolTip.visible: categoryCell.hovered && ToolTip.text !== ""
                ToolTip.delay: 1000
                ToolTip.timeout: 5000
            }

            RefreshButton {
                visible: GlobalConfig.debugMode
                scale: 0.5
                x: -width / 4
                y: -height / 4
                padding: 0
                background: null
                refreshing: categoryCell.model.refreshing === true
                highlighted: categoryCell.nameSpace === "Standard"
            }
            Label {
                visible: GlobalConfig.debugMode
                anchors.bottom: parent.bottom
                text: categoryCell.model.refreshingChildrenCount ?? ""
                font.pixelSize: 10
            }
        }
    }

    DelegateChoice {
        Control {
            id: cell
            required property var model
            required property int row
            required property int column
            readonly property string kind: model.type ?? ""
            // What a screen reader calls the value's field: the feature's name on its row.
            readonly property string featureName: {
                const view = cell.TableView.view
                return view && view.model ? (view.model.data(view.modelIndex(Qt.point(0, row)), Qt.DisplayRole) ?? "") : ""
            }
            readonly property bool writeAccess: model.accessMode === "RW" || model.accessMode === "WO"
            // Why the device or the engine refused the last write: told here, at the field, by a
            // red frame and a tip that shows by itself (the log alone was not looked at).
            readonly property string writeError: model.writeError ?? ""
            onWriteErrorChanged: if (writeError !== "") ToolTip.show(Translator.valueRefused + ": " + writeError, 8000)

            implicitHeight: editorLoader.implicitHeight
            topPadding: (height - implicitHeight) / 2
            bottomPadding: topPadding
            leftPadding: 8
            rightPadding: 8

            // Writes only what differs from the feature's current value; steps and commands
            // always write.
            function commit(x, always) {
                if (always || cell.model.value !== x)
                    cell.model.value = x
            }
            // A text editor compares with the text it showed, so leaving an unchanged field
            // (a number shown as text) writes nothing.
            function commitText(x, shown) {
                if (shown !== x)
                    cell.model.value = x
            }

            Rectangle {
                objectName: "writeErrorFrame"
                x: editorLoader.x - 2
                y: editorLoader.y - 2
                width: editorLoader.width + 4
                height: editorLoader.height + 4
                z: 1
                visible: cell.writeError !== ""
                color: "transparent"
                radius: 3
                border.width: 2
                border.color: GlobalData.errorColor(cell.palette)
            }

            contentItem: Loader {
                id: editorLoader
                objectName: "editorLoader"
                sourceComponent: {
                    switch (cell.kind) {
                    case "integerSpin": case "floatSpin": return spinEditor
                    case "integer": case "float": return numberEditor
                    case "string": return stringEditor
                    case "boolean": return boolEditor
                    case "command": return commandEditor
                    case "enumeration": return enumEditor
                    case "label": return labelEditor
                    case "NI": case "NA": return markerEditor
                    default: return emptyEditor
                    }
                }
            }

            Component {
                id: spinEditor
                RealSpinBox {
                    objectName: "spinEditor"
                    Accessible.name: cell.featureName
                    editable: true
                    enabled: cell.writeAccess
                    // Numbers as a person reads and types them here (the locale's decimal sign);
                    // the feature gets them in the machine's form.
                    readonly property string shown: GlobalData.shownNumber(String(cell.model.value))
                    from: GlobalData.shownNumber(String(cell.model.minimum))
                    to: GlobalData.shownNumber(String(cell.model.maximum))
                    stepSize: GlobalData.shownNumber(String(cell.model.step))
                    value: shown
                    ToolTip.text: cell.writeError !== "" ? Translator.valueRefused + ": " + cell.writeError
                                                         : GlobalData.rangeText(cell.model.minimum, cell.model.maximum, cell.model.step)
                    ToolTip.visible: hovered && ToolTip.text !== ""
                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    onValueModified: {
                        if (value !== shown)
                            cell.model.value = GlobalData.typedNumber(value)
                        value = Qt.binding(() => shown)
                    }
                    onIncreased: {
                        cell.commit("increment", true)
                        value = Qt.binding(() => shown)
                    }
                    onDecreased: {
                        cell.commit("decrement", true)
                        value = Qt.binding(() => shown)
                    }
                }
            }
            Component {
                id: numberEditor
                TextField {
                    objectName: "numberEditor"
                    Accessible.name: cell.featureName
                    enabled: cell.writeAccess
                    readonly property string shown: GlobalData.shownNumber(cell.model.display ?? "")
                    text: shown
                    ToolTip.text: cell.writeError !== "" ? Translator.valueRefused + ": " + cell.writeError
                                                         : GlobalData.rangeText(cell.model.minimum, cell.model.maximum, cell.model.step)
                    ToolTip.visible: hovered && ToolTip.text !== ""
                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    onEditingFinished: {
                        if (text !== shown)
                            cell.model.value = GlobalData.typedNumber(text)
                        text = Qt.binding(() => shown)
                    }
                }
            }
            Component {
                id: stringEditor
                TextField {
                    objectName: "stringEditor"
                    Accessible.name: cell.featureName
                    enabled: cell.writeAccess
                    text: cell.model.display ?? ""
                    ToolTip.text: cell.writeError !== "" ? Translator.valueRefused + ": " + cell.writeError : text
                    ToolTip.visible: hovered && ToolTip.text !== ""
                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    onEditingFinished: {
                        cell.commitText(text, cell.model.display ?? "")
                        text = Qt.binding(() => cell.model.display ?? "")
                    }
                }
            }
            Component {
                id: boolEditor
                Switch {
                    objectName: "boolEditor"
                    Accessible.name: cell.featureName
                    text: " "
                    enabled: cell.writeAccess
                    checked: cell.model.value === true
                    onToggled: {
                        cell.commit(checked, false)
                        checked = Qt.binding(() => cell.model.value === true)
                    }
                }
            }
            Component {
                id: commandEditor
                Button {
                    objectName: "commandEditor"
                    Accessible.name: "send " + cell.featureName
                    text: "send"
                    enabled: cell.model.accessMode === "RW" || cell.model.accessMode === "WO"
                    onClicked: cell.commit("execute", true)
                }
            }
            Component {
                id: enumEditor
                ComboBox {
                    id: combo
                    objectName: "enumEditor"
                    Accessible.name: cell.featureName
                    enabled: cell.model.accessMode === "RW" || cell.model.accessMode === "WO"
                    model: cell.model.valueList ?? []
                    textRole: chooser.displayRoleName
                    valueRole: "value"
                    ToolTip.text: cell.model.display ?? ""
                    ToolTip.visible: hovered && ToolTip.text !== ""
                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    function __bindIndex() {
                        currentIndex = Qt.binding(() => combo.indexOfValue(cell.model.value))
                    }
                    Component.onCompleted: __bindIndex()
                    onActivated: {
                        cell.commit(currentValue, false)
                        __bindIndex()
                    }
                }
            }
            Component {
                id: labelEditor
                Label {
                    objectName: "labelEditor"
                    text: cell.model.display ?? ""
                    elide: Text.ElideRight
                    ToolTip.text: text
                    ToolTip.visible: hoverArea.hovered && ToolTip.text !== ""
                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    HoverHandler { id: hoverArea }
                }
            }
            Component {
                id: markerEditor
                Label {
                    objectName: "markerEditor"
                    text: cell.kind
                }
            }
            Component {
                id: emptyEditor
                Item {
                    objectName: "emptyEditor"
                }
            }
        }
    }
}
