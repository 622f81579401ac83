import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import AsyncModel
import VantixViewer
import VantixViewerData

// The viewer's window: module page, feature page, stream page over the info page.
CmmWindow {
    id: root
    objectName: "mainWindow"

    // 1920 x 1080, or the size of the screen the window opens on when that is smaller (the
    // desktop's free area spans every monitor: a window that size ran off a small one). Set once:
    // moved to another monitor the window keeps its size where that one holds it.
    width: Math.min(1920, __screenWidth)
    height: Math.min(1080, __screenHeight)
    visible: true
    // The title is the program's name, set once by the program: no binding a language switch
    // would evaluate again.

    // The window's own screen, in the window's (scaled) pixels, or 1920 x 1080 while none is known.
    readonly property int __screenWidth: Screen.width > 0 ? Screen.width : 1920
    readonly property int __screenHeight: Screen.height > 0 ? Screen.height : 1080
    // Opened on the top left of its own screen, never across two.
    x: Screen.virtualX
    y: Screen.virtualY
    // Room for the menu bar beside the window buttons and for the three panes with their
    // controls; never more than the screen has.
    minimumWidth: Math.min(__screenWidth, Math.max(1024, toolbar.leftPadding + toolbar.rightPadding
                                                         + toolbar.__titlesWidth + 6 * 8))
    minimumHeight: Math.min(__screenHeight, 640)
    maximumWidth: __screenWidth
    maximumHeight: __screenHeight
    // The window system is told the limits; without a window manager nobody holds the window to
    // them, so a size outside them is taken back here.
    onWidthChanged: Qt.callLater(__keepInLimits)
    onHeightChanged: Qt.callLater(__keepInLimits)
    function __keepInLimits() {
        const w = Math.max(minimumWidth, Math.min(maximumWidth, width))
        const h = Math.max(minimumHeight, Math.min(maximumHeight, height))
        if (w !== width)
            width = w
        if (h !== height)
            height = h
        fitToScreen.restart()
    }
    // After every move (a drag, the window system, another monitor) the window lies within the
    // monitor it is on (the one that holds its middle): as large as it was where that monitor
    // holds it, smaller where it does not, moved in where it runs past an edge. Once the move has
    // settled: a drag across two monitors is not held at the edge of the first.
    onXChanged: fitToScreen.restart()
    onYChanged: fitToScreen.restart()
    onScreenChanged: fitToScreen.restart()
    Timer {
        id: fitToScreen
        interval: 300
        onTriggered: root.__fitToScreen()
    }
    function __fitToScreen() {
        if (visibility === Window.Maximized || visibility === Window.FullScreen || visibility === Window.Minimized
                || Screen.width <= 0 || Screen.height <= 0)
            return
        const left = Screen.virtualX, top = Screen.virtualY
        const w = Math.min(width, Screen.width), h = Math.min(height, Screen.height)
        const nx = Math.max(left, Math.min(x, left + Screen.width - w))
        const ny = Math.max(top, Math.min(y, top + Screen.height - h))
        if (w !== width)
            width = w
        if (h !== height)
            height = h
        if (nx !== x)
            x = nx
        if (ny !== y)
            y = ny
    }
    // The opening size and place are taken once: bound to the screen, a move to another monitor
    // took that monitor's corner and width.
    Component.onCompleted: {
        width = width
        height = height
        x = x
        y = y
    }

    // Too narrow for the module and feature headers in one row each beside the info page's header
    // (a small or scaled screen): those headers take two rows, so the stream column keeps the room
    // its own controls need.
    readonly property bool __narrowPanes: width < moduleHeader.buttonsWidth + featureHeader.buttonsWidth
                                                  + infoPage.header.implicitWidth + 4 * 8
    readonly property var gentlDevs: gentlCombo.devs
    readonly property var gentlXmls: gentlCombo.xmls
    readonly property var gentlCaptures: gentlCombo.captures
    readonly property alias streamList: streamList
    readonly property alias moduleView: moduleView
    readonly property alias moduleHeader: moduleHeader
    readonly property alias moduleMenu: moduleMenu
    readonly property alias featureView: featureView
    readonly property alias featureHeader: featureHeader
    readonly property alias streamPage: streamPage
    readonly property alias infoPage: infoPage
    readonly property alias loadCtiDialog: loadCtiDialog
    readonly property alias settings: gsettings
    readonly property alias toolbar: toolbar

    menuBar: MainToolbar {
        id: toolbar
        Accessible.name: Translator.menuBar
        reservedRight: root.windowButtonsWidth + 8
        settingsDialog: gsettings
        onOpenLoadCtiDialog: loadCtiDialog.open()
    }

    // A settings file that could not be read, or a save another program's lock refused, is told
    // here, where the user looks, until closed.
    header: Control {
        id: settingsNote
        objectName: "settingsNote"
        property bool dismissed: false
        visible: (GlobalConfig.unreadableReason !== "" || GlobalConfig.saveRefused !== ""
                  || GlobalConfig.lastExitUnsaved !== "") && !dismissed
        Connections {
            target: GlobalConfig
            function onSaveRefusedChanged() { if (GlobalConfig.saveRefused !== "") settingsNote.dismissed = false }
        }
        padding: 6
        leftPadding: 12
        background: Rectangle {
            color: root.palette.base
            border.width: 1
            border.color: GlobalData.errorColor(root.palette)
        }
        contentItem: RowLayout {
            spacing: 12
            Label {
                objectName: "settingsNoteText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: GlobalData.errorColor(root.palette)
                text: GlobalConfig.unreadableReason !== ""
                      ? Translator.settingsUnreadable.arg(GlobalConfig.filePath).arg(GlobalConfig.unreadableReason)
                                                     .arg(GlobalConfig.unreadableCopy !== "" ? GlobalConfig.unreadableCopy : "-")
                      : GlobalConfig.saveRefused !== "" ? Translator.settingsNotSaved.arg(GlobalConfig.saveRefused)
                      : Translator.settingsNotSavedAtExit.arg(GlobalConfig.lastExitUnsaved)
            }
            Button {
                objectName: "settingsNoteClose"
                text: Translator.closeNote
                onClicked: settingsNote.dismissed = true
            }
        }
    }

    ListModel {
        id: streamList
        dynamicRoles: true
    }

    function appendStream(streamName, streamPath) {
        for (let i = 0; i < streamList.count; ++i) {
            if (streamList.get(i).path === streamPath) {
                streamList.setProperty(i, "name", streamName)
                return i
            }
        }
        streamList.append({ name: streamName, path: streamPath })
        return streamList.count - 1
    }
    function removeStream(streamPath) {
        for (let i = 0; i < streamList.count; ++i) {
            if (streamList.get(i).path === streamPath) {
                streamList.remove(i)
                return
            }
        }
    }

    // System, interface, device, remote device, data stream: the levels above a module and itself.
    function __devicePath(current) {
        const list = []
        let idx = current
        while (idx && idx.valid) {
            list.unshift(idx)
            const type = idx.model.data(idx, AsyncModelTypes.TypeRole)
            // A device's camera (its first child) is listed some time after the device itself.
            if (type === "TLDevice" && idx.model.rowCount(idx) > 0)
                list.push(idx.model.index(0, 0, idx))
            if (type === "TLDataStream") {
                idx = idx.model.index(0, 0, idx.parent)
                list.unshift(idx)
            }
            idx = idx.parent
        }
        return list
    }
    property string __currentModulePath: ""
    property bool __currentIsDevice: false
    property bool __currentWantsCamera: false
    property string __currentCameraName: ""
    function __onModuleChanged(current, previous) {
        __currentModulePath = current && current.valid ? (current.model.data(current, AsyncModelTypes.PathRole) ?? "") : ""
        const indexes = __devicePath(current)
        const xlist = []
        for (const idx of indexes) {
            const p = idx.model.data(idx, AsyncModelTypes.PathRole)
            if (!p)
                break
            xlist.push(p)
        }
        __currentIsDevice = __currentModulePath !== "" && current.model.data(current, AsyncModelTypes.TypeRole) === "TLDevice"
        __currentWantsCamera = __currentIsDevice && xlist.length === 3
        const name = i => indexes[i].model.data(indexes[i], AsyncModelTypes.DisplayNameRole) ?? ""
        const cardName = indexes.length >= 2 ? name(1) : ""
        const rmtCamName = indexes.length >= 4 ? name(3) : ""
        __currentCameraName = rmtCamName
        if (current !== previous)
            featureView.setDataForAllLevel(xlist, cardName, rmtCamName)
        if (indexes.length >= 5) {
            const ds = indexes[4]
            const i = appendStream(rmtCamName + "-S" + ds.row, ds.model.data(ds, AsyncModelTypes.PathRole))
            streamPage.currentIndex = i
        }
    }

    Connections {
        target: root.gentlDevs
        // A row goes with its whole subtree in one removal: the streams below it go too.
        function dropStreams(idx) {
            const m = root.gentlDevs
            if (m.data(idx, AsyncModelTypes.TypeRole) === "TLDataStream")
                root.removeStream(m.data(idx, AsyncModelTypes.PathRole))
            for (let c = m.rowCount(idx) - 1; c >= 0; --c)
                dropStreams(m.index(c, 0, idx))
        }
        // The chosen device's camera listed, its path or its name known, after the device was
        // chosen: the pages are set again, now with the camera's.
        function cameraListed(parent) {
            const m = root.gentlDevs
            if (!root.__currentIsDevice || m.data(parent, AsyncModelTypes.PathRole) !== root.__currentModulePath)
                return
            const camera = m.index(0, 0, parent)
            if (!m.data(camera, AsyncModelTypes.PathRole))
                return
            if (root.__currentWantsCamera || (m.data(camera, AsyncModelTypes.DisplayNameRole) ?? "") !== root.__currentCameraName)
                root.__onModuleChanged(parent, null)
        }
        function onRowsInserted(parent, first, last) {
            if (first === 0 && parent.valid)
                cameraListed(parent)
        }
        function onDataChanged(topLeft, bottomRight) {
            if (topLeft.row === 0 && topLeft.parent.valid)
                cameraListed(topLeft.parent)
        }
        function onRowsAboutToBeRemoved(parent, first, last) {
            const m = root.gentlDevs
            const shown = root.__currentModulePath
            let shownGoes = false
            for (let r = last; r >= first; --r) {
                const idx = m.index(r, 0, parent)
                const p = m.data(idx, AsyncModelTypes.PathRole) ?? ""
                if (p !== "" && (shown === p || shown.startsWith(p + "/")))
                    shownGoes = true
                dropStreams(idx)
            }
            // The module shown (or one above it) goes: its pages name and offer nothing of it.
            if (shownGoes)
                root.__onModuleChanged(null, undefined)
        }
    }

    SplitView {
        id: outer
        objectName: "outerSplit"
        anchors.fill: parent
        orientation: Qt.Horizontal

        Page {
            id: modulePage
            objectName: "modulePage"
            // Qt 6.4 reads a page as a page tab (a control's role is fixed by its kind): the page
            // is passed over, its header and views are read as they are.
            Accessible.ignored: true
            Accessible.name: Translator.moduleList
            SplitView.fillHeight: true
            // The pages beside the stream page leave it at least half of a small window; in a
            // narrow one they take no more than their two-row headers (the user may widen them).
            SplitView.preferredWidth: root.__narrowPanes ? SplitView.minimumWidth
                                      : Math.min(Math.max(GlobalConfig.moduleTreeWidth, moduleHeader.fullWidth), root.width * 0.22)
            SplitView.minimumWidth: root.__narrowPanes ? moduleHeader.implicitWidth : implicitWidth
            SplitView.maximumWidth: moduleHeader.compactMode ? implicitWidth : Infinity
            header: ModulePageHeader {
                id: moduleHeader
                objectName: "moduleHeader"
                narrow: root.__narrowPanes
                dataValid: !!moduleView.model
                refreshing: root.gentlDevs ? root.gentlDevs.refreshing : false
                onRefresh: force => { if (root.gentlDevs) root.gentlDevs.refresh(force) }
                onCollapseAll: moduleView.currentView.collapseRecursively()
                onExpandAll: moduleView.currentView.expandRecursively()
            }
            ModulePageView {
                id: moduleView
                objectName: "moduleView"
                anchors.fill: parent
                clip: true
                compactMode: moduleHeader.compactMode
                autoExpand: moduleHeader.autoExpand
                model: root.gentlDevs
                captures: root.gentlCaptures
                onContextMenuRequested: index => moduleMenu.popupAbout(index)
                onCurrentChanged: (current, previous) => root.__onModuleChanged(current, previous)
            }
            ModuleContextMenu {
                id: moduleMenu
                objectName: "moduleMenu"
                onOpenLoadCtiDialog: loadCtiDialog.open()
            }
        }

        Page {
            id: featurePage
            objectName: "featurePage"
            Accessible.ignored: true
            Accessible.name: Translator.featureList
            SplitView.preferredWidth: root.__narrowPanes ? SplitView.minimumWidth
                                      : Math.min(Math.max(GlobalConfig.featureTreeWidth, featureHeader.fullWidth), root.width * 0.32)
            SplitView.minimumWidth: root.__narrowPanes ? Math.max(featureHeader.implicitWidth, featureView.narrowWidth)
                                                       : implicitWidth
            SplitView.maximumWidth: featureHeader.compactMode ? implicitWidth : Infinity
            header: FeaturePageHeader {
                id: featureHeader
                objectName: "featureHeader"
                narrow: root.__narrowPanes
                dataValid: featureView.currentModel !== null
                refreshing: featureView.currentModel ? featureView.currentModel.refreshing : false
                onRefresh: { if (featureView.currentModel) featureView.currentModel.refresh() }
                onCollapseAll: if (featureView.currentView) featureView.currentView.collapseRecursively()
                onExpandAll: if (featureView.currentView) featureView.currentView.expandRecursively()
            }
            // In compact mode the pane shrinks to its header.
            contentWidth: featureHeader.compactMode ? 0 : featureView.implicitWidth
            FeaturePageView {
                id: featureView
                objectName: "featureView"
                anchors.fill: parent
                visible: !featureHeader.compactMode
                autoExpand: featureHeader.autoExpand
                xmlSet: root.gentlXmls
            }
        }

        SplitView {
            id: inner
            orientation: Qt.Vertical
            SplitView.fillWidth: true

            StreamPageView {
                id: streamPage
                objectName: "streamPage"
                SplitView.fillHeight: true
                SplitView.fillWidth: true
                model: streamList
                captures: root.gentlCaptures
                onCurrentChanged: (current, previous) => moduleView.setCurrent(current)
            }
            InfoPage {
                id: infoPage
                objectName: "infoPage"
                Accessible.ignored: true
                Accessible.name: Translator.infoConsole
                SplitView.fillWidth: true
                SplitView.minimumHeight: implicitHeight
                SplitView.maximumHeight: compactMode ? implicitHeight : Infinity
            }
        }
    }

    FileDialog {
        id: loadCtiDialog
        objectName: "loadCtiDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        nameFilters: ["Common Transport Interface (*.cti)"]
        onAccepted: GenTLCombo.loadCti(selectedFile)
    }

    GSettings {
        id: gsettings
        objectName: "settingsDialog"
        anchors.centerIn: Overlay.overlay
        width: 900
        height: 560
    }

    // Where the keyboard focus is, drawn the same in every style (some styles mark a focused
    // tool button by a tint hardly seen): a frame around the item that took the focus by key.
    Rectangle {
        id: focusFrame
        objectName: "focusFrame"
        parent: Overlay.overlay
        z: 10000
        readonly property Item target: root.activeFocusItem
        // Controls say whether they took the focus by key; anything Tab stops at (a tree, a tab the
        // arrows moved to) is framed while the keyboard moves the focus.
        readonly property bool shown: target !== null && (target.visualFocus === true
                                      || (target.activeFocusOnTab === true && root.keyboardNavigation))
        visible: shown
        color: "transparent"
        radius: 3
        border.width: 2
        border.color: GlobalData.readable(root.palette.highlight, [root.palette.window, root.palette.base],
                                          root.palette.windowText)
        function place() {
            if (!target || !parent)
                return
            const r = target.mapToItem(parent, 0, 0, target.width, target.height)
            x = r.x - 2
            y = r.y - 2
            width = r.width + 4
            height = r.height + 4
        }
        onTargetChanged: place()
        onShownChanged: place()
        // A view around the target may scroll it (a tab brought into sight): followed while shown.
        Timer {
            interval: 100
            repeat: true
            running: focusFrame.shown
            onTriggered: focusFrame.place()
        }
        Connections {
            target: focusFrame.target
            ignoreUnknownSignals: true
            function onWidthChanged() { focusFrame.place() }
            function onHeightChanged() { focusFrame.place() }
            function onXChanged() { focusFrame.place() }
            function onYChanged() { focusFrame.place() }
        }
    }

    // Called before the engine goes (see InfoPage.release).
    function release() {
        infoPage.release()
    }

    // A save that fails as the window closes is said on the terminal and at the next start.
    Component.onDestruction: {
        if (!GlobalConfig.save() && GlobalConfig.unreadableReason === "")
            vvUtil.settingsNotSavedAtExit(GlobalConfig.saveRefused)
    }
}
