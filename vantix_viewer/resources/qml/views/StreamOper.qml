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
        __record(path, false)
    }
    // `replace`: the user agreed to replace a file of that name (the dialog asked).
    function __record(path, replace) {
        if (!path) {
            logUtil.error("record: no file name given, the recording was not started")
            __note("error", "recordNoFile")
            return
        }
        const base = path.substring(path.lastIndexOf("/") + 1)
        recorder.filePath = base.indexOf(".") > 0 ? path : path + ".mpg"
        recorder.overwrite = replace === true
        // The file is taken first: a refusal (a folder not writable, a file another program
        // records) is told as a failure, and no start is announced.
        if (!recorder.claimOutput()) {
            __failed("record", GlobalData.causeFirst(Translator.recordFailed, recorder.error))
            return
        }
        recorder.start()
    }

    // The last failure of a recording or an image save, told next to the buttons until the next
    // start of the same kind (the log row alone was cut off where nobody looked).
    property string failure: ""
    property string __failureOf: ""
    function __failed(kind, text) {
        failure = text
        __failureOf = kind
        logUtil.error(text)
        streamStateChanged({ level: "error", msgid: text })
    }
    function __started(kind) {
        if (__failureOf === kind)
            failure = __failureOf = ""
    }

    // A saver run told as what happened: started once its first picture is written, done or
    // stopped only after that; a run that wrote nothing, or not every frame it took, is a failure
    // with its cause (a run the user stopped before its first frame is none); pictures of frames
    // the camera ended early are said to hold only the lines it delivered.
    function __saverEnded(saver, kind, cancelled, announced, done, stopped) {
        if (typeof gentlCombo === "undefined" || !gentlCombo.saverResult)
            return
        const r = gentlCombo.saverResult(saver)
        if (announced)
            __note("info", cancelled ? stopped : done)
        if (r.failed > 0 && r.saved > 0)
            __failed(kind, GlobalData.causeFirst(Translator.shotFailed, Translator.shotFailedDetail.arg(r.saved)
                                                 .arg(r.failed).arg(r.folder).arg(r.failure)))
        else if (r.failed > 0 || (r.saved === 0 && !cancelled))
            __failed(kind, GlobalData.causeFirst(Translator.shotFailed, r.failure))
        if (r.incomplete > 0)
            __note("warning", Translator.picturesIncomplete.arg(r.incomplete).arg(r.fewestLines === r.mostLines
                   ? r.mostLines : r.fewestLines + "-" + r.mostLines).arg(r.height))
    }

    property DataStreamRecorder recorder: DataStreamRecorder {
        capture: control.capture
        onRunningChanged: {
            if (running)
                control.__started("record")
            if (running || error === "")
                control.__note("warning", running ? "recordStarted" : "recordStopped")
            else
                control.__failed("record", GlobalData.causeFirst(Translator.recordFailed, error))
        }
    }
    // A saver that tells its start once its first picture is written.
    component ShotSaver: DataStreamSaver {
        id: shotSaver
        required property string kind
        required property string startedText
        required property string doneText
        required property string stoppedText
        property bool cancelled: false
        property bool announced: false
        capture: control.capture
        onSavedCountChanged: {
            if (running && savedCount > 0 && !announced) {
                announced = true
                control.__note("info", startedText)
            }
        }
        onRunningChanged: {
            if (running) {
                announced = false
                control.__started(kind)
                return
            }
            control.__saverEnded(shotSaver, kind, cancelled, announced, doneText, stoppedText)
            cancelled = false
            announced = false
        }
    }
    property DataStreamSaver singleSaver: ShotSaver {
        kind: "single"
        startedText: "singleShotStarted"
        doneText: "singleShotDone"
        stoppedText: "singleShotStopped"
    }
    property DataStreamSaver continuousSaver: ShotSaver {
        kind: "continuous"
        startedText: "continuousShotStarted"
        doneText: "continuousShotDone"
        stoppedText: "continuousShotStoped"
    }
    // Started is told once frames are being acquired, stopped only after that: a start the card
    // or another program refused is told as a failure alone.
    property bool __acquired: false
    property Connections __captureWatch: Connections {
        target: control.capture
        ignoreUnknownSignals: true
        function onCapturingChanged() {
            if (control.capture.capturing && !control.__acquired) {
                control.__acquired = true
                control.__note("info", "sampleStarted")
            }
        }
        function onRunningChanged() {
            const running = control.capture.running
            if (running) {
                control.__started("capture")
                return
            }
            if (control.__acquired)
                control.__note("info", "sampleStopped")
            control.__acquired = false
            // A start that failed, or a run that ended by itself: the capture's words, cause first.
            if ((control.capture.error ?? "") !== "")
                control.__failed("capture", GlobalData.causeFirst(Translator.captureFailed, control.capture.error))
        }
    }

    // An icon with its words: the tip on hover, the name a screen reader reads.
    component OperButton: ToolButton {
        property string tip: ""
        Accessible.name: tip
        ToolTip.visible: hovered && tip !== ""
        ToolTip.delay: 500
        ToolTip.text: tip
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
        onAccepted: control.__record(vvUtil.toLocalFile(selectedFile), true)
    }
    property Dlg.FolderDialog shotDialog: Dlg.FolderDialog {
        options: Dlg.FolderDialog.DontUseNativeDialog
        acceptLabel: Translator.dlgOk
        rejectLabel: Translator.dlgCancel
        onAccepted: control.singleShot(vvUtil.toLocalFile(selectedFolder))
    }

    OperButton {
        objectName: "captureButton"
        icon.name: checked ? "stop" : "play"
        tip: checked ? Translator.stopCapture : Translator.startCapture
        checked: control.__captureRunning
        onClicked: {
            checked = Qt.binding(() => control.__captureRunning)
            control.toggleCapture()
        }
    }
    OperButton {
        objectName: "recordButton"
        icon.name: "record"
        tip: checked ? Translator.stopRecord : Translator.recordVideo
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
    OperButton {
        objectName: "singleShotButton"
        icon.name: "capture"
        tip: Translator.singleShot
        enabled: control.__captureRunning
        checked: singleSaver.running
        onClicked: {
            checked = Qt.binding(() => singleSaver.running)
            if (singleSaver.running) {
                singleSaver.cancelled = true
                singleSaver.cancel()
            }
            else if (GlobalConfig.singleShotManualPath)
                shotDialog.open()
            else
                control.singleShot(GlobalConfig.getImageSaveDir())
        }
    }
    OperButton {
        objectName: "continuousShotButton"
        icon.name: "continuousCapture"
        tip: Translator.continuousShot
        enabled: control.__captureRunning
        checked: continuousSaver.running
        onClicked: {
            checked = Qt.binding(() => continuousSaver.running)
            if (continuousSaver.running) {
                continuousSaver.cancelled = true
                continuousSaver.cancel()
            }
            else
                control.continuousShot()
        }
    }
    OperButton {
        id: btnFocus
        objectName: "focusButton"
        icon.name: "focus"
        tip: Translator.centreMarker
        checkable: true
        checked: true
    }
    OperButton {
        id: btnBuffer
        objectName: "bufferButton"
        icon.name: "bufPreview"
        tip: Translator.bufferPanel
        checkable: true
        checked: false
    }
    // Takes the room left and no more: a long reason never widens the page. The reason comes
    // first; the path it names follows, cut in its middle where the room is short.
    RowLayout {
        id: failureRow
        objectName: "operFailureRow"
        readonly property var parts: GlobalData.splitPath(control.failure)
        Layout.fillWidth: true
        Layout.preferredWidth: 0
        Layout.minimumWidth: 0
        Layout.leftMargin: 8
        spacing: 8
        visible: control.failure !== ""
        Label {
            id: failureLabel
            objectName: "operFailure"
            Layout.preferredWidth: implicitWidth
            Layout.minimumWidth: 0
            text: failureRow.parts.reason
            elide: Text.ElideRight
            color: GlobalData.errorColor(palette)
        }
        Label {
            objectName: "operFailurePath"
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            Layout.minimumWidth: 0
            visible: text !== ""
            text: failureRow.parts.path
            elide: Text.ElideMiddle
            color: GlobalData.errorColor(palette)
        }
        ToolTip.visible: failureHover.hovered
        ToolTip.text: control.failure
        HoverHandler { id: failureHover }
    }
}
