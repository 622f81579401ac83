import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels
import AsyncModel 1.0

// The feature tree of one module: names in column 0, an editor by the feature's kind in column 1.
// Every editor writes the cell's `value` and binds itself to `value` again, so it shows what the
// model reports after the write.
TreeView {
    id: view
    reuseItems: false
    // Reached by Tab; a screen reader hears each editor by its feature's name.
    activeFocusOnTab: true
    keyNavigationEnabled: true
    Accessible.role: Accessible.Tree
    Accessible.name: "features"

    // The feature's name on the row of an editor: what its field is called.
    function nameOf(row) {
        return view.model ? (view.model.data(view.modelIndex(Qt.point(0, row)), Qt.DisplayRole) ?? "") : ""
    }

    component ItemBusyIndicator: BusyIndicator {
        property bool busy: false
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        scale: 0.5
        running: busy
        visible: running
    }

    delegate: DelegateChooser {
        role: "type"
        DelegateChoice {
            roleValue: ""
            ItemDelegate { text: "unkown" }
        }
        DelegateChoice {
            roleValue: "title"
            TreeViewDelegate {
                id: title
                Accessible.name: model.display ?? ""
                ToolTip.delay: 1000
                ToolTip.timeout: 5000
                ToolTip.visible: hovered
                ToolTip.text: model.display
                ItemBusyIndicator {
                    objectName: "busy"
                    busy: title.model.refreshing === true
                }
            }
        }
        DelegateChoice {
            roleValue: "group"
            // The empty value cell of a category: nothing to read or press.
            ItemDelegate { Accessible.ignored: true; focusPolicy: Qt.NoFocus }
        }
        DelegateChoice {
            roleValue: "node"
            ItemDelegate { text: "node" }
        }
        DelegateChoice {
            roleValue: "na"
            ItemDelegate { text: "NA" }
        }
        DelegateChoice {
            roleValue: "ni"
            ItemDelegate { text: "NI" }
        }
        DelegateChoice {
            roleValue: "integer"
            SpinBox {
                id: nint
                required property var model
                required property int row
                Accessible.name: view.nameOf(row)
                editable: true
                enabled: model.writeEnabled === true
                from: model.minimum
                to: model.maximum
                stepSize: model.step
                value: model.value
                ToolTip.delay: 1000
                ToolTip.timeout: 5000
                ToolTip.visible: hovered
                ToolTip.text: model.minimum + ", " + model.maximum
                onValueModified: {
                    if (model.value !== value)
                        model.value = value
                    value = Qt.binding(() => nint.model.value)
                }
            }
        }
        DelegateChoice {
            roleValue: "float"
            SpinBox {
                id: nfloat
                required property var model
                required property int row
                Accessible.name: view.nameOf(row)
                readonly property int decimals: 1
                readonly property real factor: Math.pow(10, decimals)
                function toInt(v) { return Math.floor(v * factor + 0.5) }
                editable: true
                enabled: model.writeEnabled === true
                from: toInt(model.minimum)
                to: toInt(model.maximum)
                stepSize: toInt(model.step)
                value: toInt(model.value)
                validator: DoubleValidator {
                    locale: nfloat.locale.name
                    notation: DoubleValidator.StandardNotation
                    decimals: nfloat.decimals
                    bottom: nfloat.model.minimum
                    top: nfloat.model.maximum
                }
                textFromValue: function (v, locale) { return Number(v / factor).toLocaleString(locale, 'f', decimals) }
                valueFromText: function (text, locale) { return toInt(Number.fromLocaleString(locale, text)) }
                ToolTip.delay: 1000
                ToolTip.timeout: 5000
                ToolTip.visible: hovered
                ToolTip.text: Number(model.minimum).toFixed(1) + ", " + Number(model.maximum).toFixed(1)
                onValueModified: {
                    if (value !== toInt(model.value))
                        model.value = value / factor
                    value = Qt.binding(() => nfloat.toInt(nfloat.model.value))
                }
            }
        }
        DelegateChoice {
            roleValue: "bool"
            SwitchDelegate {
                id: nbool
                required property var model
                required property int row
                Accessible.name: view.nameOf(row)
                checked: model.value === true
                onToggled: {
                    if (model.value !== checked)
                        model.value = checked
                    checked = Qt.binding(() => nbool.model.value === true)
                }
            }
        }
        DelegateChoice {
            roleValue: "string"
            ItemDelegate {
                required property var model
                required property int row
                Accessible.name: view.nameOf(row)
                Accessible.description: text
                text: model.value === undefined ? "" : String(model.value)
                ToolTip.delay: 1000
                ToolTip.timeout: 5000
                ToolTip.visible: hovered
                ToolTip.text: text
            }
        }
        DelegateChoice {
            roleValue: "cmd"
            Button {
                required property var model
                required property int row
                Accessible.name: "send " + view.nameOf(row)
                text: "send"
                onClicked: model.value = !model.value
            }
        }
        DelegateChoice {
            roleValue: "enum"
            ItemDelegate {
                id: nenum
                required property var model
                required property int row
                // The cell itself is only the combo box's frame: no control of its own to read.
                Accessible.ignored: true
                focusPolicy: Qt.NoFocus
                ComboBox {
                    id: comboBox
                    objectName: "comboBox"
                    Accessible.name: view.nameOf(nenum.row)
                    anchors.fill: parent
                    wheelEnabled: false
                    model: nenum.model.valueList
                    currentIndex: model ? model.indexOf(nenum.model.value) : -1
                    popup.width: implicitWidth
                    onActivated: index => {
                        const entry = textAt(index)
                        if (entry !== nenum.model.value)
                            nenum.model.value = entry
                        currentIndex = Qt.binding(() => comboBox.model ? comboBox.model.indexOf(nenum.model.value) : -1)
                    }
                    Component.onCompleted: {
                        let widest = 0
                        for (let i = 0; i < count; ++i)
                            widest = Math.max(widest, fontMetrics.advanceWidth(textAt(i)))
                        implicitContentWidthPolicy = ComboBox.ContentItemImplicitWidth
                        contentItem.implicitWidth = widest
                    }
                    FontMetrics { id: fontMetrics; font: comboBox.font }
                }
            }
        }
    }
}
