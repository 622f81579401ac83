import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs as Dlg
import VantixViewer
import VantixViewerData
import GenTLDataStream

// The tool buttons over a stream's display: capture, record, single shot, continuous shots,
// centre marker and buffer panel. Every start and stop of what they drive becomes a note.
RowLayout {
    id: control

    property QtObject capture: null
    property alias focusVisible: btnFocus.checked
    property alias bufPreviewVisible: btnBuffer.checked
    readonly property bool __captureRunning: capture !== null && capture.running === true

    signal streamStateChanged(var info)

    enabled: capture !== null

    function __note(level, msgid) {
        streamStateChanged({ level: level, msgid: msgid })
    }

    function toggleCapture() {
        if (!capture)
            return
        if (capture.running) {
            capture.cancel()
        } else {
            capture.prepare()
            capture.start()
        }
    }

    function singleShot(dir) {
        singleSaver.saveDir = dir
        singleSaver.fileName = GlobalConfig.getImageSaveName()
        singleSaver.quality = GlobalConfig.imageSaveQuality
        singleSaver.shotSetting = "Y1fY1f"
        singleSaver.start()
    }

    function continuousShot() {
        continuousSaver.saveDir = GlobalConfig.getImageSaveDir()
        continuousSaver.fileName = GlobalConfig.getImageSaveName()
        continuousSaver.quality = GlobalConfig.imageSaveQuality
        continuousSaver.shotSetting = GlobalConfig.continuousShotSetting
        continuousSaver.start()
    }

    // The chosen video file; a name without a suffix gets ".mpg", as the dialog promises. Without
    // a name nothing starts, and the window and the log say so.
    function record(path) {
        if (!path) {
            logUtil.error("record: no file name given, the recording was not started")
            __note("error", "recordNoFile")
            return
        }
        const base = path.substring(path.lastIndexOf("/") + 1)
        recorder.filePath = base.indexOf(".") > 0 ? path : path + ".mpg"
        recorder.start()
    }

    property DataStreamRecorder recorder: DataStreamRecorder {
        capture: control.capture
        onRunningChanged: control.__note("warning", running ? "recordStarted" : "recordStopped")
    }
    property DataStreamSaver singleSaver: DataStreamSaver {
        capture: control.capture
        onRunningChanged: control.__note("error", running ? "singleShotStarted" : "singleShotStopped")
    }
    property DataStreamSaver continuousSaver: DataStreamSaver {
        capture: control.capture
        onRunningChanged: control.__note("info", running ? "continuousShotStarted" : "continuousShotStoped")
    }
    property Connections __captureWatch: Connections {
        target: control.capture
        ignoreUnknownSignals: true
        function onRunningChanged() { control.__note("info", control.capture.running ? "sampleStarted" : "sampleStopped") }
    }

    readonly property alias recordDialog: recordDialog
    FileDialog {
        id: recordDialog
        objectName: "recordDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        fileMode: FileDialog.SaveFile
        acceptLabel: Translator.dlgOk
        defaultSuffix: "mpg"
        nameFilters: ["MPEG-1 video (*.mpg)"]
        currentFolder: vvUtil.toUrl(GlobalConfig.videoSavePath)
        onAccepted: control.record(vvUtil.toLocalFile(selectedFile))
    }
    property Dlg.FolderDialog shotDialog: Dlg.FolderDialog {
        options: Dlg.FolderDialog.DontUseNativeDialog
        acceptLabel: Translator.dlgOk
        rejectLabel: Translator.dlgCancel
        onAccepted: control.singleShot(vvUtil.toLocalFile(selectedFolder))
    }

    ToolButton {
        objectName: "captureButton"
        icon.name: checked ? "stop" : "play"
        checked: control.__captureRunning
        onClicked: {
            checked = Qt.binding(() => control.__captureRunning)
            control.toggleCapture()
        }
    }
    ToolButton {
        objectName: "recordButton"
        icon.name: "record"
        enabled: control.__captureRunning
        checked: recorder.running
        onClicked: {
            checked = Qt.binding(() => recorder.running)
            if (recorder.running)
                recorder.cancel()
            else
                recordDialog.open()
        }
    }
    ToolButton {
        objectName: "singleShotButton"
        icon.name: "capture"
        enabled: control.__captureRunning
        checked: singleSaver.running
        onClicked: {
            checked = Qt.binding(() => singleSaver.running)
            if (singleSaver.running)
                singleSaver.cancel()
            else if (GlobalConfig.singleShotManualPath)
                shotDialog.open()
            else
                control.singleShot(GlobalConfig.getImageSaveDir())
        }
    }
    ToolButton {
        objectName: "continuousShotButton"
        icon.name: "continuousCapture"
        enabled: control.__captureRunning
        checked: continuousSaver.running
        onClicked: {
            checked = Qt.binding(() => continuousSaver.running)
            if (continuousSaver.running)
                continuousSaver.cancel()
            else
                control.continuousShot()
        }
    }
    ToolButton {
        id: btnFocus
        objectName: "focusButton"
        icon.name: "focus"
        checkable: true
        checked: true
    }
    ToolButton {
        id: btnBuffer
        objectName: "bufferButton"
        icon.name: "bufPreview"
        checkable: true
        checked: false
    }
    Item { Layout.fillWidth: true }
}
