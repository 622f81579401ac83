import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VantixViewer
import VantixViewerData

// One tab per opened stream; below, one stream with its controls, or a 3 x 3 grid of live
// thumbnails (isGrid).
ColumnLayout {
    id: control

    property ListModel model
    required property var captures
    property alias currentIndex: tabs.currentIndex
    property bool isGrid: false
    property string __currentPath: ""
    readonly property alias view: grid

    signal currentChanged(string current, string previous)

    function __pathAt(i) {
        return model && i >= 0 && i < model.count ? model.get(i).path : ""
    }
    function __updateCurrent() {
        const now = __pathAt(currentIndex)
        if (now !== __currentPath) {
            const old = __currentPath
            __currentPath = now
            currentChanged(now, old)
        }
    }
    onCurrentIndexChanged: __updateCurrent()
    Connections {
        target: control.model
        function onCountChanged() { control.__updateCurrent() }
    }

    Control {
        Layout.fillWidth: true
        contentItem: RowLayout {
            TabBar {
                id: tabs
                objectName: "tabs"
                Accessible.name: Translator.streamTabs
                Layout.fillWidth: true
                clip: true
                Repeater {
                    model: control.model
                    ClosableTabButton {
                        required property int index
                        required property string name
                        text: name
                        width: implicitWidth
                        onClosed: control.model.remove(index, 1)
                    }
                }
            }
            RoundButton {
                objectName: "gridButton"
                Layout.alignment: Qt.AlignRight
                flat: true
                icon.name: control.isGrid ? "singleStreamer" : "comboStreamer"
                Accessible.name: control.isGrid ? Translator.singleView : Translator.gridView
                ToolTip.visible: hovered
                ToolTip.delay: 1000
                ToolTip.text: Accessible.name
                onClicked: control.isGrid = !control.isGrid
            }
        }
    }

    GridView {
        id: grid
        objectName: "streamGrid"
        Layout.fillWidth: true
        Layout.fillHeight: true
        // The other streams' pages lie above and below the shown one.
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: control.model
        currentIndex: tabs.currentIndex
        cellWidth: control.isGrid ? width / 3 : width
        cellHeight: control.isGrid ? height / 3 : height
        highlightFollowsCurrentItem: true
        highlight: HighlightViewDelegate {
            z: 1
            visible: control.isGrid
        }
        delegate: Control {
            id: cell
            required property int index
            required property string path
            width: grid.cellWidth
            height: grid.cellHeight
            contentItem: TLDataStreamViewDelegate {
                isEasyMode: control.isGrid
                capture: control.captures ? (control.captures[cell.path] ?? null) : null
            }
            GridView.onRemove: contentItem.releaseForDestruct()
            MouseArea {
                anchors.fill: parent
                z: 1
                enabled: control.isGrid
                preventStealing: true
                onClicked: {
                    if (cell.index === tabs.currentIndex)
                        control.currentChanged(cell.path, cell.path)
                    else
                        tabs.currentIndex = cell.index
                }
            }
        }
    }
}
