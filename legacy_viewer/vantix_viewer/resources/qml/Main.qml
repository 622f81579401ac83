import QtQuick
import QtCore
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Qt.labs.folderlistmodel
import AsyncModel 1.0

ApplicationWindow {
    id: root
    // 1280 x 800, or the screen's size where that is smaller (a 1024 x 768 screen): the window never
    // opens past the screen's edge; resized, the columns share what there is.
    width: Math.min(1280, Screen.width > 0 ? Screen.width : 1280)
    height: Math.min(800, Screen.height > 0 ? Screen.height : 800)
    visible: true
    title: qsTr("Vantix Viewer")
    readonly property var gentlDevs: gentlCombo.devs

    component ItemBusyIndicator: BusyIndicator {
        property bool busy: false
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        scale: 0.5
        running: busy
    }

    GridLayout {
        id: mainlayout
        objectName: "mainlayout"
        anchors.fill: parent
        columns: 3

        // The buttons wrap within the two tree columns: in one row they would widen those columns
        // and push the stream column past a 1024 px window.
        Flow {
            Layout.row: 0
            Layout.column: 0
            Layout.columnSpan: 2
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            Layout.preferredHeight: implicitHeight
            spacing: 6
            Button {
                objectName: "refreshDevices"
                text: "refresh devices"
                enabled: !devsView.refreshing
                onClicked: devsView.refresh()
            }
            Button {
                objectName: "refreshProperties"
                text: "refresh properties"
                enabled: !!xmlCfg.model && !xmlCfg.refreshing
                onClicked: xmlCfg.model.refresh()
            }
            Button {
                objectName: "saveConfigs"
                text: "save configs"
                enabled: xmlCfg.master !== "" && !xmlCfg.refreshing
                onClicked: saveDlg.open()
            }
            Button {
                objectName: "loadConfigs"
                text: "load configs"
                enabled: xmlCfg.master !== "" && !xmlCfg.refreshing
                onClicked: loadDlg.open()
            }
            // How the last save or load went, said where the buttons are: a failure with the
            // producer's words, cause first (the log alone was not looked at).
            Label {
                id: cfgResult
                objectName: "cfgResult"
                property bool failed: false
                width: parent.width
                visible: text !== ""
                wrapMode: Text.Wrap
                color: failed ? "#c62828" : palette.windowText
            }
        }

        ColumnLayout {
            id: allcameras
            objectName: "allcameras"
            Layout.row: 0
            Layout.column: 2
            Layout.rowSpan: 2
            Layout.fillHeight: true
            Layout.fillWidth: true
            Layout.minimumWidth: mainlayout.width / 2
            // Half the window by preference too (the wide bar rows would take the trees' room);
            // filling gives it whatever the trees leave.
            Layout.preferredWidth: Layout.minimumWidth
            property alias model: pages.model

            TabBar {
                id: barStreams
                objectName: "barStreams"
                visible: false
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                Repeater {
                    model: pages.model
                    TabButton {
                        text: model.path
                        ToolTip.visible: hovered
                        ToolTip.text: text
                    }
                }
            }
            StackLayout {
                objectName: "pages"
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: barStreams.currentIndex
                Repeater {
                    id: pages
                    model: ListModel {}
                    Control {
                        id: page
                        required property var capture
                        required property var saver
                        contentItem: ColumnLayout {
                            StreamOper {
                                id: streamOper
                                objectName: "streamOper"
                                Layout.fillWidth: true
                                Layout.maximumHeight: implicitHeight
                                streamViewer: dsqi
                                captureModel: page.capture
                                saveModel: page.saver
                            }
                            DsCaptureViewV2 {
                                id: dsqi
                                objectName: "captureView"
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                clip: true
                                capture: page.capture
                                zoom: streamOper.scaleValue
                                onZoomChanged: {
                                    streamOper.scaleValue = zoom
                                    zoom = Qt.binding(() => streamOper.scaleValue)
                                }
                            }
                        }
                    }
                }
            }
        }

        TreeView {
            id: devsView
            objectName: "devsView"
            Layout.row: 1
            Layout.column: 0
            Layout.preferredWidth: Math.min(mainlayout.width / 6, 300)
            // Up to its preferred width; narrower when the window cannot hold the three columns and
            // their spacing (at 1280 px), so the stream column is never pushed past the window.
            Layout.maximumWidth: Layout.preferredWidth
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick
            reuseItems: false
            // Reached by Tab: the arrows choose the row (its stream page and features follow),
            // Right and Left open and fold it.
            activeFocusOnTab: true
            keyNavigationEnabled: true
            Accessible.role: Accessible.Tree
            Accessible.name: "modules"
            Keys.onRightPressed: event => {
                if (currentRow >= 0 && !isExpanded(currentRow))
                    expand(currentRow)
                event.accepted = true
            }
            Keys.onLeftPressed: event => {
                if (currentRow >= 0 && isExpanded(currentRow))
                    collapse(currentRow)
                event.accepted = true
            }
            // Where the keys are: a frame around the tree while it holds them.
            Rectangle {
                objectName: "devsFocusFrame"
                parent: devsView
                anchors.fill: parent
                z: 10
                visible: devsView.activeFocus
                color: "transparent"
                border.width: 2
                border.color: devsView.palette.highlight
            }
            columnWidthProvider: function (column) { return devsView.width }
            selectionModel: ItemSelectionModel {
                id: devsel
                model: devsView.model ? devsView.model : null
                onCurrentChanged: (current, previous) => root.currentModule(current)
            }
            readonly property bool refreshing: model ? model.refreshing : false
            function refresh() {
                if (model)
                    model.refresh()
            }
            delegate: TreeViewDelegate {
                id: devDelegate
                // The row the keys act on is the one drawn as chosen.
                highlighted: current
                Accessible.name: model.display ?? ""
                ToolTip.delay: 1000
                ToolTip.timeout: 5000
                ToolTip.visible: hovered
                ToolTip.text: model.display
                ItemBusyIndicator {
                    busy: devDelegate.model.refreshing === true
                }
                // Qt 6.4 has modelIndex(cell) only (index(row, column) came with 6.4.3).
                onClicked: devsel.setCurrentIndex(devsView.modelIndex(Qt.point(column, row)), ItemSelectionModel.NoUpdate)
            }
        }

        XmlCfgView {
            id: xmlCfg
            objectName: "xmlCfg"
            Layout.row: 1
            Layout.column: 1
            Layout.preferredWidth: Math.min(mainlayout.width / 3, 500)
            Layout.maximumWidth: Layout.preferredWidth  // as the module tree's
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick
            columnWidthProvider: function (column) {
                if (column === 0)
                    return xmlCfg.width / 2
                if (column === 1)
                    return xmlCfg.width / 2 - xmlCfg.columnSpacing
                return -1
            }
            readonly property string master: model ? model.masterQ() : ""
            readonly property bool refreshing: model ? model.refreshing : false
        }
    }

    function currentModule(current) {
        xmlCfg.model = current.valid ? gentlCombo.xmlOfDev(current) : null
        xmlCfg.contentX = 0
        xmlCfg.contentY = 0
        if (!current.valid)
            return
        const capture = gentlCombo.captureOfDev(current)
        if (!capture)
            return
        const list = pages.model
        for (let i = 0; i < list.count; ++i) {
            if (list.get(i).capture === capture) {
                barStreams.currentIndex = i
                return
            }
        }
        list.append({ "path": gentlCombo.pathOfDev(current), "capture": capture,
                      "saver": gentlCombo.saverOfDev(current) })
        barStreams.currentIndex = list.count - 1
    }

    Connections {
        target: root.gentlDevs
        function onRowsAboutToBeRemoved(parent, first, last) {
            const list = pages.model
            for (let row = first; row <= last; ++row) {
                const capture = gentlCombo.captureOfDev(root.gentlDevs.index(row, 0, parent))
                if (!capture)
                    continue
                for (let i = 0; i < list.count; ++i) {
                    if (list.get(i).capture === capture) {
                        list.remove(i)
                        break
                    }
                }
            }
        }
    }

    FileDialog {
        id: saveDlg
        objectName: "saveDlg"
        fileMode: FileDialog.SaveFile
        currentFolder: StandardPaths.standardLocations(StandardPaths.PicturesLocation)[0]
        onAccepted: root.saveConfig(selectedFile)
    }
    function saveConfig(file) {
        cfgDone(gentlCombo.saveCfg(xmlCfg.master, file), "saved", file)
    }
    function cfgDone(ok, done, file) {
        cfgResult.failed = !ok
        cfgResult.text = ok ? done + ": " + file : gentlCombo.cfgError()
    }
    FileDialog {
        id: loadDlg
        objectName: "loadDlg"
        fileMode: FileDialog.OpenFile
        currentFolder: StandardPaths.standardLocations(StandardPaths.PicturesLocation)[0]
        onAccepted: {
            const ok = gentlCombo.loadCfg(xmlCfg.master, selectedFile)
            root.cfgDone(ok, "loaded", selectedFile)
            loadResult.text = ok ? "load config success!" : "load config failed!"
            loadResult.informativeText = ok ? "" : gentlCombo.cfgError()
            loadResult.open()
        }
    }
    MessageDialog {
        id: loadResult
        objectName: "loadResult"
        buttons: MessageDialog.Ok
    }

    Component.onCompleted: devsView.model = gentlDevs
}
