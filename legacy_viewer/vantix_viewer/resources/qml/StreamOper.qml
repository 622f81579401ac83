import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

// The stream operation bar: saving, opening the stream, zoom and rates of one stream page.
// It fits the stream column of a 1024 x 768 window (about 510 px): the control rows wrap, each
// label stays beside its box, the folder has a row of its own, a failed save is said under it, a
// refused start under the open row, and the rate label wraps rather than being cut.
Control {
    id: control
    property var captureModel: null
    property var saveModel: null
    property var streamViewer: null
    property alias scaleValue: scaleV.value

    readonly property bool __saving: !!saveModel && saveModel.running === true
    readonly property bool __running: !!captureModel && captureModel.running === true
    readonly property bool __viewing: !!streamViewer && streamViewer.capturing === true

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: ColumnLayout {
        Flow {
            Layout.fillWidth: true
            spacing: 6
            enabled: control.__running
            Button {
                objectName: "saveButton"
                text: control.__saving ? "cancel" : "save"
                onClicked: {
                    if (!control.saveModel)
                        return
                    if (control.__saving)
                        control.saveModel.cancel()
                    else
                        control.saveModel.start()
                }
            }
            RowLayout {
                Label { text: "save count:" }
                SpinBox {
                    id: totalBox
                    objectName: "totalBox"
                    Accessible.name: "save count"
                    enabled: !!control.saveModel && !control.__saving
                    editable: true
                    from: 0
                    to: 10000
                    value: control.saveModel ? control.saveModel.totalCount : 0
                    onValueModified: {
                        control.saveModel.totalCount = value
                        value = Qt.binding(() => control.saveModel ? control.saveModel.totalCount : 0)
                    }
                }
            }
            RowLayout {
                Label { text: "skip count:" }
                SpinBox {
                    id: dropBox
                    objectName: "dropBox"
                    Accessible.name: "skip count"
                    enabled: !!control.saveModel && !control.__saving
                    editable: true
                    from: 0
                    to: 10000
                    value: control.saveModel ? control.saveModel.dropCount : 0
                    onValueModified: {
                        control.saveModel.dropCount = value
                        value = Qt.binding(() => control.saveModel ? control.saveModel.dropCount : 0)
                    }
                }
            }
        }
        RowLayout {
            enabled: control.__running
            ItemDelegate {
                objectName: "folderField"
                // Named by what it does; the folder is its value.
                Accessible.name: "save folder"
                Accessible.description: text
                Layout.fillWidth: true
                clip: true  // a long folder stays inside the bar; the tool tip shows it whole
                text: control.saveModel ? String(control.saveModel.url) : ""
                ToolTip.delay: 1000
                ToolTip.timeout: 5000
                ToolTip.visible: hovered && text !== ""
                ToolTip.text: text
                onClicked: dlgSaveDir.open()
            }
        }
        // Pictures of frames the camera ended early: they hold only the lines it delivered.
        Label {
            objectName: "saveIncomplete"
            Layout.fillWidth: true
            visible: text !== ""
            wrapMode: Text.Wrap
            color: "#8a6d00"
            text: control.saveModel && control.saveModel.incomplete ? control.saveModel.incomplete : ""
        }
        Label {
            objectName: "saveFailure"
            Layout.fillWidth: true
            visible: text !== ""
            wrapMode: Text.Wrap
            color: "#c62828"  // red in any controls style
            text: control.saveModel && control.saveModel.failure ? control.saveModel.failure : ""
        }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Button {
                objectName: "openButton"
                text: control.__running ? "cancel" : "open"
                enabled: !!control.captureModel
                onClicked: {
                    if (control.__running) {
                        control.captureModel.cancel()
                    } else {
                        control.captureModel.prepare(bufferCount.value)
                        control.captureModel.start()
                    }
                }
            }
            Switch {
                id: allocSwitch
                objectName: "allocSwitch"
                text: "user buffer"
                enabled: !!control.captureModel
                checked: control.captureModel ? control.captureModel.allocMemory : false
                onToggled: {
                    control.captureModel.allocMemory = checked
                    checked = Qt.binding(() => control.captureModel ? control.captureModel.allocMemory : false)
                }
            }
            Switch {
                id: keepSwitch
                objectName: "keepSwitch"
                text: "keep buffer"
                enabled: !!control.captureModel && allocSwitch.enabled
                checked: control.captureModel ? control.captureModel.keepMemory : false
                onToggled: {
                    control.captureModel.keepMemory = checked
                    checked = Qt.binding(() => control.captureModel ? control.captureModel.keepMemory : false)
                }
            }
            RowLayout {
                Label { text: "buffers:" }
                SpinBox {
                    id: bufferCount
                    objectName: "bufferCount"
                    Accessible.name: "buffers"
                    from: 4
                    to: 1024
                    value: 8
                    editable: false
                }
            }
        }
        // A start that failed, or a run that ended by itself: the capture's words, cause first.
        Label {
            objectName: "captureFailure"
            Layout.fillWidth: true
            visible: text !== ""
            wrapMode: Text.Wrap
            color: "#c62828"
            text: control.captureModel && control.captureModel.failure ? control.captureModel.failure : ""
        }
        RowLayout {
            Slider {
                id: scaleV
                objectName: "scaleV"
                Accessible.name: "zoom"
                Layout.preferredWidth: 160
                visible: control.__viewing
                from: 0.01
                to: 2.0
                value: 1.0
            }
            Label {
                objectName: "sizeInfo"
                visible: control.__viewing
                text: control.streamViewer ? control.streamViewer.imageWidth + "x" + control.streamViewer.imageHeight
                                             + ", " + control.streamViewer.format : ""
            }
            Label {
                id: fpsInfo
                objectName: "fpsInfo"
                // The counters at the last tick and the rates of the last second.
                property int frameCount: 0
                property int captureFps: 0
                property int playCount: 0
                property int playFps: 0
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                visible: control.__viewing
                text: "Total: " + frameCount + "frames, Capture: " + captureFps + "fps, Play: " + playFps + "fps"
            }
        }
        // Frames the camera ends early, said right under the picture's size and rates (a line of
        // its own: beside them it left the rates no room).
        Label {
            id: incompleteInfo
            objectName: "incompleteInfo"
            property real count: 0
            property int lines: 0
            Layout.fillWidth: true
            visible: control.__viewing && count > 0
            wrapMode: Text.Wrap
            color: "#8a6d00"
            text: "incomplete frames: " + count + ", holding " + lines + " of "
                  + (control.captureModel ? control.captureModel.height : 0) + " lines"
        }
    }

    // The frame counters have no change notice: read once a second while frames arrive. The rates
    // of a new run start from zero, so its first tick counts every frame of the run so far.
    Timer {
        interval: 1000
        repeat: true
        running: control.__viewing
        onRunningChanged: {
            if (running) {
                fpsInfo.frameCount = 0
                fpsInfo.playCount = 0
                incompleteInfo.count = 0
            }
        }
        onTriggered: {
            const viewer = control.streamViewer
            const captured = viewer && viewer.capture ? viewer.capture.frameCount : 0
            if (viewer && viewer.capture && viewer.capture.incompleteFrames !== undefined) {
                incompleteInfo.count = Number(viewer.capture.incompleteFrames)
                incompleteInfo.lines = viewer.capture.deliveredLines
            }
            fpsInfo.captureFps = captured - fpsInfo.frameCount
            fpsInfo.frameCount = captured
            const shown = viewer ? viewer.frameCount : 0
            fpsInfo.playFps = shown - fpsInfo.playCount
            fpsInfo.playCount = shown
        }
    }

    FolderDialog {
        id: dlgSaveDir
        objectName: "dlgSaveDir"
        currentFolder: control.saveModel ? control.saveModel.url : ""
        onAccepted: {
            console.log("set save folder to: " + selectedFolder)
            control.saveModel.url = selectedFolder
        }
    }
}
