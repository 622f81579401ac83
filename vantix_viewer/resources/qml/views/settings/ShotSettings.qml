import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VantixViewer
import VantixViewerData

// Where and under which names images are saved, their quality and the continuous-capture text.
GridLayout {
    id: control

    property real textMargin: 8
    // Working copy of the continuous-capture text, written back on every change.
    property string cfgN: GlobalConfig.continuousShotSetting
    onCfgNChanged: GlobalConfig.continuousShotSetting = cfgN

    readonly property var __qualityBands: [
        { lower: 0, upper: 50, key: "qualityUltraLow" },
        { lower: 51, upper: 70, key: "qualityLow" },
        { lower: 71, upper: 85, key: "qualityMedium" },
        { lower: 86, upper: 95, key: "qualityHigh" },
        { lower: 96, upper: 100, key: "qualityUltraHigh" }
    ]
    readonly property var __units: [
        { value: "f", key: "unitFrame" }, { value: "ms", key: "unitMs" },
        { value: "s", key: "unitS" }, { value: "min", key: "unitMin" }
    ]
    readonly property var __nameKinds: [
        { config: "datetime", key: "imageFileDatetime" }, { config: "sequence", key: "imageFileSequence" }
    ]

    function __part(pattern, n) {
        return GlobalData.matchN(cfgN, pattern, n)
    }
    function __setPart(pattern, n, value) {
        cfgN = GlobalData.replaceN(cfgN, pattern, value, n)
    }

    columns: 5

    Label { text: Translator.imageSavePath }
    FolderSelector {
        objectName: "saveFolder"
        Layout.columnSpan: 4
        Layout.leftMargin: control.textMargin
        Layout.fillWidth: true
        Layout.minimumWidth: 400
        text: GlobalConfig.imageSavePath
        onAccepted: GlobalConfig.imageSavePath = text
    }

    Item { width: 1; height: 1 }
    CheckBox {
        objectName: "manualPath"
        Layout.columnSpan: 4
        text: Translator.singleShotManualPath
        checked: GlobalConfig.singleShotManualPath
        onClicked: GlobalConfig.singleShotManualPath = checked
    }

    Item { width: 1; height: 1 }
    CheckBox {
        objectName: "subDir"
        Layout.columnSpan: 4
        text: Translator.autoCreateSubDir
        checked: GlobalConfig.imageSaveAutoCreateSubDir
        onClicked: GlobalConfig.imageSaveAutoCreateSubDir = checked
    }

    Label { text: Translator.imageFileName }
    RowLayout {
        Layout.columnSpan: 4
        Layout.leftMargin: control.textMargin
        TextField {
            objectName: "prefixField"
            Accessible.name: Translator.imageFileName
            Layout.fillWidth: true
            text: GlobalConfig.imageFileNamePrefix
            // A prefix never leaves the folder nor cuts the name.
            validator: RegularExpressionValidator { regularExpression: /[^\/\x00]*/ }
            onEditingFinished: GlobalConfig.imageFileNamePrefix = text
        }
        ComboBox {
            implicitContentWidthPolicy: ComboBox.WidestText
            objectName: "nameKind"
            Accessible.name: Translator.imageNameKind
            textRole: "text"
            model: control.__nameKinds.map(k => ({ config: k.config, text: Translator[k.key] }))
            currentIndex: control.__nameKinds.findIndex(k => k.config === GlobalConfig.imageFileBaseName)
            onActivated: i => GlobalConfig.imageFileBaseName = control.__nameKinds[i].config
        }
        ComboBox {
            implicitContentWidthPolicy: ComboBox.WidestText
            objectName: "formatBox"
            Accessible.name: Translator.imageFormat
            model: GlobalData.imageFormatList
            currentIndex: GlobalData.imageFormatList.indexOf(GlobalConfig.imageSaveFormat)
            onActivated: i => GlobalConfig.imageSaveFormat = GlobalData.imageFormatList[i]
        }
    }

    Item { width: 1; height: 1 }
    Label {
        objectName: "example"
        Layout.columnSpan: 4
        Layout.leftMargin: control.textMargin
        text: Translator.imageFileExample + GlobalConfig.imageFileNamePrefix
              // As the savers write the names: the time with its nine fraction digits, or six digits.
              + (GlobalConfig.imageFileBaseName === "datetime" ? "2025-05-01_13-35-56.123456789"
                 : GlobalConfig.imageFileBaseName === "sequence" ? "000123" : "")
              + GlobalConfig.imageSaveFormat
    }

    Label { text: Translator.imageSaveQuality }
    RowLayout {
        objectName: "qualityRow"
        Layout.columnSpan: 4
        enabled: GlobalConfig.imageSaveFormat === ".jpg" || GlobalConfig.imageSaveFormat === ".jxl"
        ButtonGroup { id: qualityGroup }
        Repeater {
            model: control.__qualityBands
            RadioButton {
                required property var modelData
                objectName: "quality_" + modelData.key
                Layout.fillWidth: true
                ButtonGroup.group: qualityGroup
                text: Translator[modelData.key]
                checked: GlobalConfig.imageSaveQuality >= modelData.lower && GlobalConfig.imageSaveQuality <= modelData.upper
                onClicked: GlobalConfig.imageSaveQuality = modelData.upper
            }
        }
    }

    component Triple: RowLayout {
        id: triple
        required property int n
        required property string checkKey
        required property string descriptionKey
        Layout.columnSpan: 4
        CheckBox {
            objectName: "flag" + triple.n
            text: Translator[triple.checkKey]
            checked: control.__part(triple.n === 0 ? /[YN]+/g : /[YN]/g, triple.n) === "Y"
            onClicked: control.__setPart(triple.n === 0 ? /[YN]+/g : /[YN]/g, triple.n, checked ? "Y" : "N")
        }
        SpinBox {
            objectName: "count" + triple.n
            Accessible.name: Translator[triple.checkKey]
            editable: true
            from: 1
            to: 99999
            value: Number(control.__part(/[0-9]+/g, triple.n) ?? 0)
            onValueModified: control.__setPart(/[0-9]+/g, triple.n, String(value))
        }
        ComboBox {
            implicitContentWidthPolicy: ComboBox.WidestText
            objectName: "unit" + triple.n
            Accessible.name: Translator.unitOf.arg(Translator[triple.checkKey])
            textRole: "text"
            valueRole: "value"
            model: control.__units.map(u => ({ value: u.value, text: Translator[u.key] }))
            currentIndex: control.__units.findIndex(u => u.value === control.__part(/[a-z]+/g, triple.n))
            onActivated: i => control.__setPart(/[a-z]+/g, triple.n, control.__units[i].value)
        }
        Label { text: Translator[triple.descriptionKey] }
    }

    Label { text: Translator.continuousShot }
    Triple { n: 0; checkKey: "csInterval"; descriptionKey: "csIntervalDescription" }

    Item { width: 1; height: 1 }
    Triple { n: 1; checkKey: "csTotal"; descriptionKey: "csTotalDescription" }
}
