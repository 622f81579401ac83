import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import VantixViewer
import VantixViewerData

// Everything shown for one stream: operations bar, display with notes, buffer panel, zoom and
// statistics row, replay bar. As a grid thumbnail (isEasyMode) only the picture shows.
GridLayout {
    id: sds

    property bool isEasyMode: false
    required property QtObject capture
    readonly property bool capturing: capture !== null && capture.capturing === true
    readonly property bool bufPreviewVisible: oper.bufPreviewVisible && !isEasyMode
    // Too narrow for the panel beside a usable picture: the panel goes under the picture.
    readonly property bool __panelBelow: bufPreviewVisible && width < bufferPanel.implicitWidth + 340
    readonly property alias display: display
    readonly property alias notes: notes
    readonly property alias players: players
    readonly property alias statistics: statusLabel

    columns: 2

    function releaseForDestruct() {
        players.stopLive()
        players.stopReplay()
        display.viewer.clearForDestruct()
    }

    onIsEasyModeChanged: if (isEasyMode) display.autoZoom = true

    StreamPlayers {
        id: players
        capture: sds.capture
        viewer: display.viewer
        onReplayStopped: replayBar.init()
        onCurrentFrameChanged: replayBar.currentFrame = players.currentFrameSeq
    }

    Connections {
        target: sds.capture
        ignoreUnknownSignals: true
        function onRunningChanged() { if (sds.capture.running) display.clear() }
        function onCapturingChanged() {
            if (sds.capture.capturing) {
                players.startLive()
            } else {
                players.stopLive()
                display.clear()
            }
        }
    }
    Component.onCompleted: if (capturing) players.startLive()

    StreamOper {
        id: oper
        objectName: "streamOper"
        Layout.row: 0
        Layout.column: 0
        Layout.columnSpan: 2
        Layout.fillWidth: true
        visible: !sds.isEasyMode
        capture: sds.capture
        onStreamStateChanged: info => notes.push(info)
    }

    StreamView {
        id: display
        objectName: "streamView"
        Layout.row: 1
        Layout.column: 0
        Layout.columnSpan: sds.bufPreviewVisible && !sds.__panelBelow ? 1 : 2
        Layout.maximumWidth: sds.width
        Layout.fillWidth: true
        Layout.fillHeight: true
        // The picture keeps some room whatever lies under it.
        Layout.minimumHeight: sds.isEasyMode ? 0 : Math.min(120, sds.height * 0.2)
        focusVisible: oper.focusVisible && !sds.isEasyMode
        interactive: !sds.isEasyMode
        clip: true
        autoZoom: true

        // Frames the camera ended early are told over the picture they show: the lines below the
        // delivered ones are not this frame's.
        Label {
            id: incompleteNote
            objectName: "incompleteNote"
            parent: display
            property real count: 0
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 6
            z: 2
            visible: sds.capturing && sds.capture.deliveredLines > 0 && count > 0
            wrapMode: Text.Wrap
            padding: 4
            color: "#393A3E"
            background: Rectangle { color: "#F8D548"; opacity: 0.9; radius: 3 }
            text: sds.capture ? Translator.framesIncomplete.arg(count).arg(sds.capture.deliveredLines)
                                                           .arg(sds.capture.fullLines) : ""
            Connections {
                target: sds.capture
                ignoreUnknownSignals: true
                function onIncompleteChanged() { incompleteNote.count = Number(sds.capture.incompleteCount) }
                function onRunningChanged() { incompleteNote.count = 0 }
            }
        }

        MessageListView {
            id: notes
            objectName: "notes"
            parent: display
            x: 0
            y: 0
            width: Math.min(360, Math.max(200, display.width * 0.6))
            height: display.height
            clip: true
            z: 2
        }
    }

    // Under the picture on a narrow page, the panel takes at most half the height and scrolls, so
    // the picture keeps its room on a small screen.
    Flickable {
        id: bufferScroll
        objectName: "bufferScroll"
        visible: sds.bufPreviewVisible
        Layout.row: sds.__panelBelow ? 2 : 1
        Layout.column: sds.__panelBelow ? 0 : 1
        Layout.columnSpan: sds.__panelBelow ? 2 : 1
        Layout.minimumWidth: Math.min(sds.width, bufferPanel.implicitWidth + 12)
        Layout.maximumWidth: sds.__panelBelow ? sds.width : bufferPanel.implicitWidth + 12
        Layout.fillWidth: sds.__panelBelow
        Layout.preferredWidth: bufferPanel.implicitWidth + 12
        Layout.preferredHeight: bufferPanel.implicitHeight
        Layout.minimumHeight: 0
        Layout.maximumHeight: sds.__panelBelow ? Math.max(0, Math.min(sds.height * 0.45, sds.height - oper.implicitHeight
                                                       - statusRow.implicitHeight - display.Layout.minimumHeight
                                                       - (replayBar.visible ? replayBar.implicitHeight : 0)
                                                       - 4 * sds.rowSpacing))
                                           : bufferPanel.implicitHeight
        Layout.rightMargin: 4
        Layout.alignment: Qt.AlignTop
        // Below the picture the panel takes the page's width (its fields give way down to their
        // least), so nothing of it lies beside the view.
        contentWidth: bufferPanel.width
        contentHeight: bufferPanel.implicitHeight
        clip: true
        // Moves only where the panel is taller than its room; a field the keyboard reaches is
        // brought into sight.
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: bufferScroll.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
        Connections {
            target: sds.Window.window
            function onActiveFocusItemChanged() {
                const item = sds.Window.window.activeFocusItem
                let p = item
                while (p && p !== bufferPanel)
                    p = p.parentItem
                if (!p)
                    return
                const r = item.mapToItem(bufferPanel, 0, 0, item.width, item.height)
                if (r.y < bufferScroll.contentY)
                    bufferScroll.contentY = r.y
                else if (r.y + r.height > bufferScroll.contentY + bufferScroll.height)
                    bufferScroll.contentY = r.y + r.height - bufferScroll.height
            }
        }
        BufferSettings {
            id: bufferPanel
            objectName: "bufferPanel"
            width: sds.__panelBelow ? Math.max(bufferScroll.width - 12, implicitMinimumWidth) : implicitWidth
            enabled: sds.capture !== null && !sds.capture.running && !players.replayRunning
            capture: sds.capture
            bufferCount: players.frameCount
            onCurrentIndexChanged: players.showFrame(currentIndex)
            onStreamStateChanged: info => notes.push(info)
        }
    }

    // Zoom controls, then the picture format and the counters with the rates. Where one line
    // cannot hold them all (a 1280-pixel screen), the format and counters take a line of their
    // own, so the rates are never cut. The room is measured on the widest counters expected, so
    // the rows do not flip as the numbers grow.
    TextMetrics {
        id: widestStatus
        font: statusLabel.font
        text: Translator.sampleCount + ": 999999999, " + Translator.sampleSpeed + ": 9999.9fps, "
              + Translator.playSpeed + ": 9999fps"
    }
    GridLayout {
        id: statusRow
        objectName: "statusRow"
        readonly property bool oneLine: sds.width >= autoZoomBox.implicitWidth + zoomSlider.implicitWidth
                                                     + zoomText.implicitWidth + formatLabel.implicitWidth
                                                     + widestStatus.advanceWidth + 6 * columnSpacing + 16
        Layout.row: 3
        Layout.column: 0
        Layout.columnSpan: 2
        Layout.fillWidth: true
        Layout.maximumWidth: sds.width
        visible: !sds.isEasyMode
        columns: oneLine ? 6 : 4
        rowSpacing: 0
        CheckBox {
            id: autoZoomBox
            objectName: "autoZoomBox"
            text: "Auto Zoom"
            checked: display.autoZoom
            onClicked: {
                display.autoZoom = checked
                checked = Qt.binding(() => display.autoZoom)
            }
        }
        Slider {
            id: zoomSlider
            objectName: "zoomSlider"
            // On two lines the slider gives way to the words beside it (a narrow stream column).
            Layout.fillWidth: !statusRow.oneLine
            Layout.minimumWidth: 60
            Layout.preferredWidth: statusRow.oneLine ? implicitWidth : 60
            Accessible.name: Translator.zoom
            from: 0.01
            to: 16.0
            enabled: !autoZoomBox.checked
            value: display.zoom
            onMoved: {
                display.clearZoomBase()
                display.zoom = value
                value = Qt.binding(() => display.zoom)
            }
        }
        Label { id: zoomText; text: Math.round(display.zoom * 100) + "%" }
        Item { Layout.fillWidth: true }
        Label {
            id: formatLabel
            objectName: "formatLabel"
            visible: sds.capturing
            text: sds.capture ? sds.capture.width + "x" + sds.capture.height + " " + sds.capture.format : ""
        }
        // On a narrow page the counters give way first, cut on the left (the rates stay).
        Label {
            id: statusLabel
            objectName: "statusLabel"
            // Whole pixels: a width rounded below the text's own would cut it with room to spare.
            Layout.fillWidth: true
            Layout.columnSpan: statusRow.oneLine ? 1 : 3
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.maximumWidth: Math.ceil(implicitWidth)
            Layout.minimumWidth: 0
            elide: Text.ElideLeft
            property real frameCount: 0
            property real captureRate: 0
            property real playRate: 0
            property real __playCount: 0
            visible: sds.capturing
            text: Translator.sampleCount + ": " + frameCount + ", " + Translator.sampleSpeed + ": " + captureRate
                  + "fps, " + Translator.playSpeed + ": " + playRate + "fps"
            onVisibleChanged: frameCount = captureRate = playRate = 0
            Timer {
                interval: 1000
                repeat: true
                running: sds.capturing
                onRunningChanged: statusLabel.__playCount = 0
                onTriggered: {
                    const drawn = Number(display.viewer.frameCount)
                    const play = statusLabel.__playCount === 0 ? 0 : drawn - statusLabel.__playCount
                    statusLabel.__playCount = drawn
                    statusLabel.frameCount = Number(sds.capture.frameCount)
                    incompleteNote.count = Number(sds.capture.incompleteCount ?? 0)
                    statusLabel.captureRate = Number(sds.capture.fps)
                    statusLabel.playRate = play
                }
            }
        }
    }

    StreamReplayController {
        id: replayBar
        objectName: "replayBar"
        Layout.row: 4
        Layout.column: 0
        Layout.columnSpan: 2
        Layout.maximumWidth: sds.width
        Layout.fillWidth: true
        visible: !sds.isEasyMode && players.canPlayback
        frameCount: players.frameCount
        onStart: players.startReplay()
        onStop: players.stopReplay()
        onCurrentFrameChanged: players.showFrame(currentFrame)
        onVisibleChanged: if (!visible) { players.stopReplay(); init() }
    }
}
