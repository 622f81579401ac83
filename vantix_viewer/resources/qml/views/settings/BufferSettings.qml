import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VantixViewer
import VantixViewerData
import GenTLDataStream

// Beside a stream's display: buffers the capture announces and keeps, and saving a range of the
// kept frames as images. Nothing here is stored in the settings.
GridLayout {
    id: control

    required property QtObject capture
    property int bufferCount: 0
    property int currentIndex: 0
    readonly property alias saver: saver

    signal streamStateChanged(var info)

    columns: 2
    // The least width at which every field of the panel still shows whole.
    readonly property real implicitMinimumWidth: 340

    // Buffers of one frame this process can map now; -1 until the stream tells the frame's size.
    // While a run holds its buffers the limit read before its start is kept: read then, the run's
    // own buffers counted against it ("at most 0" beside a run of 8).
    property int announceLimit: -1
    function readLimit() {
        if (capture && capture.running === true && announceLimit >= 0)
            return
        announceLimit = capture && typeof capture.announceLimit === "function" ? capture.announceLimit() : -1
    }
    onVisibleChanged: if (visible) readLimit()
    onCaptureChanged: readLimit()
    Connections {
        target: control.capture
        ignoreUnknownSignals: true
        function onRunningChanged() { control.readLimit() }
        function onFormatChanged() { control.readLimit() }
    }

    // The typed prefix is literal text of the saver's template, as GlobalConfig.getImageSaveName.
    function fileName() {
        let prefix = prefixField.text
        if (prefix.indexOf("/") >= 0 || prefix.indexOf("\u0000") >= 0)
            prefix = "image_"
        prefix = prefix.replace(/\{/g, "{{").replace(/\}/g, "}}")
        return prefix + "{sequence:06d}" + GlobalData.imageFormatList[Math.max(0, formatBox.currentIndex)]
    }

    // The box's value goes to the capture, and the box shows what the capture holds again.
    function __write(box, name, fallback) {
        if (!capture || box.value === capture[name])
            return
        capture[name] = box.value
        box.value = Qt.binding(() => control.capture ? control.capture[name] : fallback)
    }

    function saveRange(first, last) {
        if (saver.running)
            return
        saver.saveDir = folder.text
        saver.fileName = fileName()
        saver.quality = GlobalConfig.imageSaveQuality
        saver.shotSetting = String(first) + "," + String(last)
        saver.start()
    }

    // Told as what happened: started once the first picture is written, stopped only after that;
    // a run that wrote nothing or not every picture is a failure with its cause.
    DataStreamSaver {
        id: saver
        property bool announced: false
        capture: control.capture
        onSavedCountChanged: {
            if (running && savedCount > 0 && !announced) {
                announced = true
                control.streamStateChanged({ level: "info", msgid: "playbackShotStarted" })
            }
        }
        onRunningChanged: {
            if (running) {
                announced = false
                return
            }
            if (announced)
                control.streamStateChanged({ level: "info", msgid: "playbackShotStoped" })
            announced = false
            const r = typeof gentlCombo !== "undefined" && gentlCombo.saverResult ? gentlCombo.saverResult(saver) : null
            if (r && (r.failed > 0 || r.saved === 0)) {
                const text = GlobalData.causeFirst(Translator.shotFailed, r.saved > 0
                    ? Translator.shotFailedDetail.arg(r.saved).arg(r.failed).arg(r.folder).arg(r.failure) : r.failure)
                logUtil.error(text)
                control.streamStateChanged({ level: "error", msgid: text })
            }
        }
    }

    Label { Layout.columnSpan: 2; text: Translator.captureBufferSetting + ":" }

    Label { Layout.alignment: Qt.AlignRight; text: Translator.announceCount }
    SpinBox {
        id: announce
        objectName: "announceCount"
        Layout.fillWidth: true
        editable: true
        from: 4
        // No more than the process can map: a start asked for more failed and broke the stream.
        to: control.announceLimit >= 4 ? Math.min(1000, control.announceLimit) : 1000
        value: control.capture ? control.capture.announceBufferCount : 4
        // Written after the change settles: the keep box's bound follows the capture.
        onValueChanged: announceWrite.restart()
        Timer { id: announceWrite; interval: 0; onTriggered: control.__write(announce, "announceBufferCount", 4) }
    }

    // Buffers the run in progress holds (fewer than asked when memory ran short since the limit
    // was read); else how many fit in memory.
    readonly property int takenCount: capture && capture.running === true && capture.takenBufferCount > 0
                                      ? capture.takenBufferCount : 0
    Label { visible: limitLabel.visible }
    Label {
        id: limitLabel
        objectName: "announceLimit"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        visible: control.takenCount > 0 || control.announceLimit >= 0
        text: control.takenCount > 0 && control.takenCount < control.capture.announceBufferCount
              ? Translator.announceTakenShort.arg(control.takenCount).arg(control.capture.announceBufferCount)
              : control.takenCount > 0 ? Translator.announceTaken.arg(control.takenCount)
                                       : Translator.announceLimit.arg(control.announceLimit)
        opacity: 0.8
    }

    Label { Layout.alignment: Qt.AlignRight; text: Translator.keepCount }
    SpinBox {
        id: keep
        objectName: "keepCount"
        Layout.fillWidth: true
        editable: true
        from: 0
        to: control.capture ? Math.max(0, control.capture.announceBufferCount - 2) : 0
        value: control.capture ? control.capture.keepBufferCount : 0
        onValueChanged: keepWrite.restart()
        Timer { id: keepWrite; interval: 0; onTriggered: control.__write(keep, "keepBufferCount", 0) }
    }

    Label { Layout.columnSpan: 2; text: "" }
    Label { Layout.columnSpan: 2; text: Translator.saveBufferSetting + ":" }

    Label { Layout.alignment: Qt.AlignRight; text: Translator.imageSavePath }
    FolderSelector {
        id: folder
        objectName: "bufferFolder"
        Layout.fillWidth: true
        text: GlobalConfig.imageSavePath
    }

    Label { Layout.alignment: Qt.AlignRight; text: Translator.imageFileName }
    RowLayout {
        Layout.fillWidth: true
        TextField {
            id: prefixField
            Accessible.name: Translator.imageFileName
            objectName: "bufferPrefix"
            Layout.fillWidth: true
            Layout.minimumWidth: 60
            text: "image_"
            validator: RegularExpressionValidator { regularExpression: /[^\/\x00]*/ }
        }
        ComboBox {
            implicitContentWidthPolicy: ComboBox.WidestText
            Accessible.name: Translator.imageNameKind
            enabled: false
            model: [Translator.imageFileDatetime, Translator.imageFileSequence]
            currentIndex: 1
        }
        ComboBox {
            implicitContentWidthPolicy: ComboBox.WidestText
            id: formatBox
            objectName: "bufferFormat"
            Accessible.name: Translator.imageFormat
            model: GlobalData.imageFormatList
            currentIndex: GlobalData.imageFormatList.indexOf(GlobalConfig.imageSaveFormat)
        }
    }

    Label { Layout.alignment: Qt.AlignRight; text: Translator.saveBufferRange }
    RangeSlider {
        id: range
        objectName: "bufferRange"
        Layout.fillWidth: true
        from: 0
        to: Math.max(0, control.bufferCount - 1)
        stepSize: 1
        first.value: from
        second.value: to
        first.onMoved: control.currentIndex = Math.round(first.value)
        second.onMoved: control.currentIndex = Math.round(second.value)
    }

    RowLayout {
        Layout.columnSpan: 2
        Layout.alignment: Qt.AlignRight
        enabled: !saver.running
        Button {
            objectName: "saveButton"
            text: Translator.saveBuffer
            onClicked: control.saveRange(Math.round(range.first.value), Math.round(range.second.value))
        }
        Button {
            objectName: "saveAllButton"
            text: Translator.saveAllBuffer
            onClicked: control.saveRange(0, control.bufferCount - 1)
        }
    }
}
