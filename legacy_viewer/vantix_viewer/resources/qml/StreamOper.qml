import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

// The stream operation bar: saving, opening the stream, zoom and rates of one stream page.
ColumnLayout {
    id: bar
    property var captureModel: null
    property var saveModel: null
    property var streamViewer: null
    property alias scaleValue: scaleV.value

    readonly property bool saving: !!saveModel && saveModel.running
    readonly property bool capturing: !!captureModel && captureModel.running
    property real frameCount: 0
    property real captureFps: 0
    property real playFps: 0

    RowLayout {
        enabled: bar.capturing
        Button {
            objectName: "saveButton"
            text: bar.saving ? "cancel" : "save"
            onClicked: bar.saving ? bar.saveModel.cancel() : bar.saveModel.start()
        }
        Label { text: "save count:" }
        SpinBox {
            id: totalBox
            enabled: !!bar.saveModel && !bar.saving
            editable: true
            from: 0
            to: 10000
            value: bar.saveModel ? bar.saveModel.totalCount : 0
            onValueModified: {
                bar.saveModel.totalCount = value
                value = Qt.binding(() => bar.saveModel ? bar.saveModel.totalCount : 0)
            }
        }
        Label { text: "skip count:" }
        SpinBox {
            id: dropBox
            enabled: !!bar.saveModel && !bar.saving
            editable: true
            from: 0
            to: 10000
            value: bar.saveModel ? bar.saveModel.dropCount : 0
            onValueModified: {
                bar.saveModel.dropCount = value
                value = Qt.binding(() => bar.saveModel ? bar.saveModel.dropCount : 0)
            }
        }
        ItemDelegate {
            Layout.fillWidth: true
            text: bar.saveModel ? String(bar.saveModel.url) : ""
            ToolTip.delay: 1000
            ToolTip.timeout: 5000
            ToolTip.visible: hovered && text !== ""
            ToolTip.text: text
            onClicked: dlgSaveDir.open()
        }
    }
    RowLayout {
        Button {
            objectName: "openButton"
            text: bar.capturing ? "cancel" : "open"
            enabled: !!bar.captureModel
            onClicked: {
                if (bar.capturing) {
                    bar.captureModel.cancel()
                } else {
                    bar.captureModel.prepare(bufferCount.value)
                    bar.captureModel.start()
                }
            }
        }
        Switch {
            id: allocSwitch
            text: "user buffer"
            enabled: !!bar.captureModel
            checked: bar.captureModel ? bar.captureModel.allocMemory : false
            onToggled: {
                bar.captureModel.allocMemory = checked
                checked = Qt.binding(() => bar.captureModel ? bar.captureModel.allocMemory : false)
            }
        }
        Switch {
            id: keepSwitch
            text: "keep buffer"
            enabled: !!bar.captureModel && allocSwitch.enabled
            checked: bar.captureModel ? bar.captureModel.keepMemory : false
            onToggled: {
                bar.captureModel.keepMemory = checked
                checked = Qt.binding(() => bar.captureModel ? bar.captureModel.keepMemory : false)
            }
        }
        SpinBox {
            id: bufferCount
            from: 4
            to: 1024
            value: 8
            editable: false
        }
    }
    RowLayout {
        Slider {
            id: scaleV
            from: 0.01
            to: 2.0
            value: 1.0
        }
        Label {
            text: bar.streamViewer ? bar.streamViewer.imageWidth + "x" + bar.streamViewer.imageHeight + ", "
                                     + bar.streamViewer.format : ""
        }
        Label {
            id: fpsInfo
            text: "Total: " + bar.frameCount + "frames, Capture: " + bar.captureFps + "fps, Play: " + bar.playFps + "fps"
        }
    }

    // Frame counters have no change notice: read once a second.
    property real lastCaptured: 0
    property real lastShown: 0
    Timer {
        interval: 1000
        repeat: true
        running: bar.capturing
        onTriggered: {
            const captured = bar.captureModel ? bar.captureModel.frameCount : 0
            const shown = bar.streamViewer ? bar.streamViewer.frameCount : 0
            bar.frameCount = captured
            bar.captureFps = Math.max(0, captured - bar.lastCaptured)
            bar.playFps = Math.max(0, shown - bar.lastShown)
            bar.lastCaptured = captured
            bar.lastShown = shown
        }
    }

    FolderDialog {
        id: dlgSaveDir
        currentFolder: bar.saveModel ? bar.saveModel.url : ""
        onAccepted: {
            console.log("set save folder to: " + selectedFolder)
            bar.saveModel.url = selectedFolder
        }
    }
}
