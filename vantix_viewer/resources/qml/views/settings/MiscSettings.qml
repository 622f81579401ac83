import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VantixViewer
import VantixViewerData

// User level, refresh styles and the feature name source.
GridLayout {
    id: control
    columns: 2

    Label { text: Translator.defaultUserLevel }
    RowLayout {
        ButtonGroup { id: levelGroup }
        Repeater {
            model: GlobalData.userLevelList
            RadioButton {
                required property string modelData
                objectName: "level_" + modelData
                ButtonGroup.group: levelGroup
                text: Translator[modelData]
                checked: GlobalConfig.defaultUserLevel === modelData
                onClicked: GlobalConfig.defaultUserLevel = modelData
            }
        }
    }

    component StyleRow: RowLayout {
        id: row
        required property string setting
        ButtonGroup { id: group }
        Repeater {
            model: [{ value: "auto", key: "runStyleAuto" }, { value: "manual", key: "runStyleManual" }]
            RadioButton {
                required property var modelData
                objectName: row.setting + "_" + modelData.value
                ButtonGroup.group: group
                text: Translator[modelData.key]
                checked: GlobalConfig[row.setting] === modelData.value
                onClicked: GlobalConfig[row.setting] = modelData.value
            }
        }
    }

    Label { text: Translator.moduleRefreshStyle }
    StyleRow { setting: "moduleRefreshStyle" }

    Item { width: 1; height: 1 }
    CheckBox {
        objectName: "invalidateAll"
        text: Translator.invalidateAllWhenChanged
        checked: GlobalConfig.invalidateAllWhenChanged
        onClicked: GlobalConfig.invalidateAllWhenChanged = checked
    }

    Label { text: Translator.featureRefreshStyle }
    StyleRow { setting: "featureRefreshStyle" }

    Label { text: Translator.featureName }
    RowLayout {
        ButtonGroup { id: nameGroup }
        Repeater {
            model: ["DisplayName", "Name"]
            RadioButton {
                required property string modelData
                objectName: "name_" + modelData
                ButtonGroup.group: nameGroup
                text: modelData
                checked: GlobalConfig.featureNameFrom === modelData
                onClicked: GlobalConfig.featureNameFrom = modelData
            }
        }
    }
}
