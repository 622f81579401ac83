import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import AsyncModel
import VantixViewer
import VantixViewerData

// The feature trees of the chosen module and of every level above it, one tab per level, with
// search, user level, the current feature's description and Save/Load of the shown level.
SplitView {
    id: control

    orientation: Qt.Vertical

    required property var xmlSet
    property bool autoExpand: false
    readonly property var currentModel: currentView ? currentView.sourceModel : null
    readonly property var currentView: pages.currentItem
    readonly property alias tabBar: tabs
    readonly property alias saveDialog: saveDialog
    readonly property alias openDialog: openDialog
    readonly property alias description: description
    // Records are changed in place: a new list would rebuild tabs and pages.
    readonly property var model: [
        levelRecord.createObject(control, { tlLevel: "tlSystem" }),
        levelRecord.createObject(control, { tlLevel: "tlInterface" }),
        levelRecord.createObject(control, { tlLevel: "tlDevice" }),
        levelRecord.createObject(control, { tlLevel: "tlRemoteCamera" }),
        levelRecord.createObject(control, { tlLevel: "tlDataStream" })
    ]
    property string __cardName: ""
    property string __rmtCamName: ""

    // Set by the controls, never by what the labels say: the names and the result line elide
    // within the width they are given (a long file name pushed the other panes off the window).
    implicitWidth: Math.max(upper.implicitWidth, lower.implicitWidth)
    // The least width at which the choices and the buttons stay whole: two a row, the result line
    // between them (a narrow window's page).
    readonly property real narrowWidth: Math.max(viewTypeCombo.implicitWidth + levelCombo.implicitWidth,
                                                 saveButton.implicitWidth + loadButton.implicitWidth)
                                        + bottomRow.columnSpacing

    // A label that takes the room left to it and no more, the whole text in its tool tip.
    component NameLabel: Label {
        Layout.fillWidth: true
        Layout.preferredWidth: 0
        Layout.minimumWidth: 0
        elide: Text.ElideRight
        Accessible.ignored: text === ""
        ToolTip.visible: nameHover.hovered && truncated
        ToolTip.text: text
        HoverHandler { id: nameHover }
    }

    // A level tab whose text reads on the bar in every style: the style's own colour for the
    // tab's state (taken from a hidden twin, once the state has changed: the colour itself sends no
    // change), made readable where the style draws it too faint (Universal, at a fifth).
    component LevelTab: TabButton {
        id: tab
        TabButton {
            id: twin
            visible: false
            autoExclusive: false
            text: tab.text
            font: tab.font
            checked: tab.checked
            enabled: tab.enabled
        }
        function __recolor() {
            if (contentItem && contentItem.color !== undefined && twin.contentItem && twin.contentItem.color !== undefined)
                contentItem.color = GlobalData.readable(twin.contentItem.color, [tab.palette.window, tab.palette.base],
                                                        tab.palette.windowText, tab.enabled ? 4.5 : 2.5)
        }
        Timer { id: recolor; interval: 0; onTriggered: tab.__recolor() }
        // The arrows go from tab to tab (passing the levels not shown) and show the level.
        function __step(by) {
            const bar = tab.TabBar.tabBar
            if (!bar)
                return
            for (let i = tab.TabBar.index + by; i >= 0 && i < bar.count; i += by) {
                const next = bar.itemAt(i)
                if (next && next.enabled) {
                    bar.setCurrentIndex(i)
                    next.forceActiveFocus(Qt.TabFocusReason)
                    return
                }
            }
        }
        Keys.onLeftPressed: __step(-1)
        Keys.onRightPressed: __step(1)
        onCheckedChanged: recolor.restart()
        onEnabledChanged: recolor.restart()
        Component.onCompleted: recolor.restart()
    }

    // Another module shown: the last save or load was of the one before.
    onCurrentModelChanged: configResult.text = ""

    Component {
        id: levelRecord
        QtObject {
            property string tlLevel
            property string xmlid: ""
        }
    }

    function setDataForAllLevel(xlist, cardName, rmtCamName) {
        const m = Math.min(xlist.length, 5)
        for (let i = 0; i < 5; ++i)
            model[i].xmlid = i < m ? xlist[i] : ""
        tabs.setCurrentIndex(m - 1)
        __cardName = cardName
        __rmtCamName = rmtCamName
    }

    // A module whose tree never loaded a description (a camera without one) has nothing to show or
    // save; while its tree refreshes that is not known yet. A camera its producer has no port for
    // never gets a tree: it is undescribed too, for the producer's reason.
    function __described(model, path) {
        if (model === null)
            return __noPortReason(path) === ""
        return model.refreshing || (typeof gentlCombo !== "undefined" && gentlCombo.hasDescription(path))
    }
    function __noPortReason(path) {
        return path !== "" && typeof gentlCombo !== "undefined" ? gentlCombo.noCameraPortReason(path) : ""
    }

    // Save or load the shown level through the chosen file; the outcome shows next to the buttons.
    function saveConfig(url) {
        __report(gentlCombo.savePersist(url, currentModel), Translator.cfgSaved, Translator.cfgSaveFailed,
                 Translator.cfgSaveFailedCause, url)
    }
    function loadConfig(url) {
        __report(gentlCombo.loadPersist(url, currentModel), Translator.cfgLoaded, Translator.cfgLoadFailed,
                 Translator.cfgLoadFailedCause, url)
    }
    // A failure says its cause first, the file after it (the line is cut in its middle where it is
    // narrow; its tip holds it whole).
    function __report(ok, done, failed, failedCause, url) {
        const path = vvUtil.toLocalFile(url)
        const file = path !== "" ? path : Translator.noFileChosen
        const cause = ok ? "" : gentlCombo.persistError()
        configResult.failed = !ok
        configResult.text = ok ? done + ": " + file
                               : cause !== "" ? failedCause.arg(cause).arg(file) : failed + ": " + file
    }

    function __descriptionText() {
        const view = pages.currentItem
        if (!view || !view.currentIndex || !view.currentIndex.valid)
            return ""
        const idx = view.currentIndex
        const proxy = view.proxy
        const name = proxy.index(idx.row, 0, idx.parent)
        const value = proxy.index(idx.row, 1, idx.parent)
        const unit = proxy.data(value, AsyncModelTypes.UnitRole)
        let text = "Name: " + (proxy.data(name, AsyncModelTypes.PNameRole) ?? "")
        if (unit !== undefined && unit !== null && unit !== "")
            text += "\nUnit: " + unit
        return text + "\n\n" + (proxy.data(name, AsyncModelTypes.DescriptionRole) ?? "")
    }

    ColumnLayout {
        id: upper
        SplitView.fillHeight: true

        GridLayout {
            columns: 3
            columnSpacing: 0
            rowSpacing: 0
            Label { leftPadding: 12; text: Translator.sampleCard }
            Label { text: ": "; Accessible.ignored: true }
            NameLabel { objectName: "cardName"; text: control.__cardName }
            Label { leftPadding: 12; text: Translator.camera }
            Label { text: ": "; Accessible.ignored: true }
            NameLabel { objectName: "cameraName"; text: control.__rmtCamName }
        }
        TabBar {
            id: tabs
            objectName: "levelTabs"
            Accessible.name: Translator.levelTabs
            Layout.fillWidth: true
            // The tabs scroll where the page is narrower than they are; they set no width of it,
            // and those scrolled out of the pane are not drawn over the pane beside it.
            Layout.preferredWidth: 0
            clip: true
            currentIndex: pages.currentIndex
            Repeater {
                model: control.model
                LevelTab {
                    required property var modelData
                    objectName: "levelTab_" + modelData.tlLevel
                    width: implicitWidth
                    enabled: modelData.xmlid !== ""
                    text: Translator[modelData.tlLevel]
                }
            }
            Component.onCompleted: setCurrentIndex(-1)
        }
        SearchBar {
            id: search
            objectName: "featureSearch"
            Accessible.name: Translator.searchBarHolder
            Layout.fillWidth: true
            placeholderText: Translator.searchBarHolder
            readonly property string fuzzRegExp: GlobalData.searchStringToRegExpString(text)
        }
        SwipeView {
            id: pages
            Accessible.name: Translator.featureList
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            interactive: false
            currentIndex: tabs.currentIndex
            Component.onCompleted: contentItem.highlightMoveDuration = 0
            Repeater {
                model: control.model
                FeatureTreeView {
                    id: page
                    required property var modelData
                    required property int index
                    readonly property bool described: control.__described(sourceModel, modelData.xmlid)
                    Accessible.role: Accessible.Tree
                    objectName: String(index)
                    clip: true
                    // Only the level shown takes the keys: the others lie beside it, out of sight,
                    // and nothing of them (their editors neither) is a Tab stop or read out.
                    visible: SwipeView.isCurrentItem
                    activeFocusOnTab: SwipeView.isCurrentItem
                    Accessible.name: Translator[modelData.tlLevel] ?? ""
                    sourceModel: modelData.xmlid !== "" ? (control.xmlSet[modelData.xmlid] ?? null) : null
                    searchPattern: search.fuzzRegExp
                    visibilityPattern: levelCombo.currentValue ?? "Beginner"
                    AutoExpander { enabled: control.autoExpand }
                    Column {
                        parent: page
                        anchors.centerIn: parent
                        visible: !page.described
                        spacing: 6
                        Label {
                            objectName: "noDescription"
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: page.modelData.tlLevel === "tlRemoteCamera" ? Translator.noCameraDescription
                                                                              : Translator.noModuleDescription
                        }
                        // What the producer said, so the user knows how to reach the camera.
                        Label {
                            objectName: "noDescriptionReason"
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: Math.min(implicitWidth, page.width - 24)
                            visible: text !== ""
                            text: page.described ? "" : control.__noPortReason(page.modelData.xmlid)
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                            opacity: 0.7
                        }
                    }
                }
            }
        }
    }

    ColumnLayout {
        id: lower
        // On a short window the tree above keeps the larger part.
        SplitView.preferredHeight: Math.min(260, control.height * 0.38)
        SplitView.minimumHeight: bottomRow.implicitHeight
        IconTitle {
            iconName: "description"
            text: Translator.featureDescription
            font: control.font
        }
        FeatureDescription {
            id: description
            objectName: "featureDescription"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            Layout.preferredHeight: 0
            text: control.__descriptionText()
        }
        // Choices, then the result line and the buttons; on a narrow page the result line and the
        // buttons take a row of their own, on a narrower one the result line too, so Save and Load
        // are never cut.
        GridLayout {
            id: bottomRow
            objectName: "featureButtons"
            Layout.fillWidth: true
            readonly property real __oneRowWidth: viewTypeCombo.implicitWidth + levelCombo.implicitWidth
                                                  + saveButton.implicitWidth + loadButton.implicitWidth
                                                  + 5 * columnSpacing + 60
            readonly property real __threeColumnsWidth: viewTypeCombo.implicitWidth
                                                        + Math.max(levelCombo.implicitWidth, saveButton.implicitWidth)
                                                        + loadButton.implicitWidth + 2 * columnSpacing
            columns: width >= __oneRowWidth ? 6 : width >= __threeColumnsWidth ? 3 : 2
            rowSpacing: 2
            ComboBox {
                id: viewTypeCombo
                objectName: "viewTypeCombo"
                // Named by what it chooses; its value is read as its value.
                Accessible.name: Translator.featureViewType
                enabled: false
                implicitContentWidthPolicy: ComboBox.WidestText
                textRole: "text"
                valueRole: "value"
                model: GlobalData.featureViewTypes
            }
            ComboBox {
                id: levelCombo
                objectName: "levelCombo"
                Accessible.name: Translator.userLevel
                implicitContentWidthPolicy: ComboBox.WidestText
                textRole: "text"
                valueRole: "pattern"
                model: [
                    { role: "beginner", text: Translator.beginner, pattern: "Beginner" },
                    { role: "expert", text: Translator.expert, pattern: "Beginner|Expert" },
                    { role: "guru", text: Translator.guru, pattern: "Beginner|Expert|Guru" }
                ]
                Component.onCompleted: currentIndex = Math.max(0, ["beginner", "expert", "guru"].indexOf(GlobalConfig.defaultUserLevel))
            }
            Item { visible: bottomRow.columns !== 2; Layout.fillWidth: bottomRow.columns === 3; Layout.preferredWidth: 0 }
            Label {
                id: configResult
                Layout.columnSpan: bottomRow.columns === 2 ? 2 : 1
                objectName: "configResult"
                Accessible.ignored: text === ""
                property bool failed: false
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                Layout.minimumWidth: 0
                // A success names its file, cut in its middle; a failure is read from its cause on,
                // over up to three lines, so the narrow pane still shows why.
                elide: failed ? Text.ElideRight : Text.ElideMiddle
                wrapMode: failed ? Text.Wrap : Text.NoWrap
                maximumLineCount: failed ? 3 : 1
                horizontalAlignment: failed ? Text.AlignLeft : Text.AlignRight
                color: failed ? GlobalData.errorColor(palette) : palette.windowText
                ToolTip.visible: resultHover.hovered && text !== ""
                ToolTip.text: text
                HoverHandler { id: resultHover }
            }
            Button {
                id: saveButton
                objectName: "saveConfigButton"
                text: Translator.saveConfig
                enabled: control.currentModel !== null && control.currentView.described
                onClicked: saveDialog.open()
            }
            Button {
                id: loadButton
                objectName: "loadConfigButton"
                text: Translator.loadConfig
                enabled: control.currentModel !== null && control.currentView.described
                onClicked: openDialog.open()
            }
        }
    }

    FileDialog {
        id: saveDialog
        objectName: "saveConfigDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        fileMode: FileDialog.SaveFile
        acceptLabel: Translator.dlgSave
        defaultSuffix: "cfg"
        nameFilters: ["Config files (*.cfg)"]
        onAccepted: control.saveConfig(selectedFile)
    }
    FileDialog {
        id: openDialog
        objectName: "openConfigDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        acceptLabel: Translator.dlgOpen
        nameFilters: ["Config files (*.cfg)"]
        onAccepted: control.loadConfig(selectedFile)
    }
}
