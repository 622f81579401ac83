import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import VantixViewer
import "StatsLogic.js" as Stats

// The live picture of one capture over the whole window with a movable panel of running
// statistics: frame rate, bandwidth, error rate and run time, each a small chart and its value.
Window {
    id: win

    property var capture: null
    property int xlast: 10
    property int updateInterval: 1000
    property int xindex: 0
    property bool enableXAnimation: true
    property bool enableYAnimation: true
    property int paneMargin: 32
    readonly property alias sampler: sampler
    readonly property alias charts: charts
    readonly property alias labels: labels
    readonly property alias panel: panel
    readonly property alias display: display

    visible: false
    color: "black"

    // A line chart drawn on a Canvas; its data and axis live in a ChartModel.
    component StatChart: Item {
        id: gview
        property bool nagativeAxisY: false
        property color lineColor: "#09E933"
        readonly property alias model: data
        property real shownXMax: win.xindex - 1
        property real shownYMax: data.max
        implicitHeight: 100
        implicitWidth: 4 * implicitHeight

        function clear() { data.clear() }
        function append(v) { data.append(win.xindex, v) }

        Behavior on shownXMax { enabled: win.enableXAnimation; NumberAnimation { duration: win.updateInterval } }
        Behavior on shownYMax { enabled: win.enableYAnimation; NumberAnimation { duration: win.updateInterval } }
        onShownXMaxChanged: canvas.requestPaint()
        onShownYMaxChanged: canvas.requestPaint()

        ChartModel {
            id: data
            nagativeAxisY: gview.nagativeAxisY
            xlast: win.xlast
            onPointsChanged: canvas.requestPaint()
            onMinChanged: canvas.requestPaint()
        }
        Canvas {
            id: canvas
            anchors.fill: parent
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const pts = data.points
                if (pts.length === 0)
                    return
                const x0 = gview.shownXMax - win.xlast, x1 = gview.shownXMax
                const y0 = data.min, y1 = gview.shownYMax
                const sx = x => (x - x0) / Math.max(1e-9, x1 - x0) * width
                const sy = y => height - (y - y0) / Math.max(1e-12, y1 - y0) * height
                ctx.lineWidth = 5
                ctx.strokeStyle = gview.lineColor
                ctx.lineJoin = "round"
                ctx.beginPath()
                for (let i = 0; i < pts.length; ++i) {
                    const px = sx(pts[i].x), py = Math.max(0, Math.min(height, sy(pts[i].y)))
                    if (i === 0)
                        ctx.moveTo(px, py)
                    else
                        ctx.lineTo(px, py)
                }
                ctx.stroke()
            }
        }
    }

    component ValueLabel: ColumnLayout {
        property string text
        property string unit
        property string v
        spacing: 0
        function set(vv, vunit) {
            v = vv
            if (vunit !== undefined && vunit !== "")
                unit = vunit
        }
        Label { text: parent.text; font.pixelSize: 18 }
        Label { Layout.topMargin: -5; text: parent.v + parent.unit; font.pixelSize: 30 }
    }

    TextMetrics {
        id: metrics
        font.pixelSize: 30
        text: "012345678910"
    }

    StreamView {
        id: display
        anchors.fill: parent
        autoZoom: true
        focusVisible: false
    }
    StreamPlayers {
        id: players
        capture: win.capture
        viewer: display.viewer
    }
    Connections {
        target: win.capture
        ignoreUnknownSignals: true
        function onCapturingChanged() {
            if (win.capture.capturing)
                players.startLive()
            else
                players.stopLive()
        }
    }

    Pane {
        id: panel
        x: win.paneMargin
        y: win.paneMargin
        padding: win.paneMargin
        contentWidth: statsGrid.implicitWidth
        contentHeight: statsGrid.implicitHeight
        Component.onCompleted: {
            if (background) {
                if (background.radius !== undefined)
                    background.radius = 11
                background.opacity = 0.8
            }
        }
        MouseArea {
            anchors.fill: parent
            drag.target: panel
            drag.axis: Drag.XAndYAxis
            drag.minimumX: win.paneMargin
            drag.maximumX: Math.max(win.paneMargin, win.width - panel.width - win.paneMargin)
            drag.minimumY: win.paneMargin
            drag.maximumY: Math.max(win.paneMargin, win.height - panel.height - win.paneMargin)
        }
        GridLayout {
            id: statsGrid
            columns: 2
            columnSpacing: 18
            rowSpacing: 18
            ColumnLayout {
                Layout.columnSpan: 2
                spacing: 0
                Label { Layout.bottomMargin: 10; text: "Vantix Kapok"; font.pixelSize: 36 }
                Label { text: "cxp 连接等级"; font.pixelSize: 18 }
                Label { Layout.topMargin: -5; text: "CXP12 X4"; font.pixelSize: 30 }
            }
            StatChart { id: gfps }
            ValueLabel { id: lfps; text: "采集帧率"; unit: "fps"; v: "0"; Layout.minimumWidth: metrics.width }
            StatChart { id: gbandwidth }
            ValueLabel { id: lbandwidth; text: "数据带宽"; unit: "Mbps"; v: "0" }
            StatChart { id: gerrorCount; nagativeAxisY: true }
            ValueLabel { id: lerror; text: "误码率" }
            StatChart { id: gtime; lineColor: "#1B9DFF" }
            ValueLabel { id: ltime; text: "运行时间" }
        }
    }

    QtObject {
        id: charts
        readonly property var fps: gfps
        readonly property var bandwidth: gbandwidth
        readonly property var errorCount: gerrorCount
        readonly property var time: gtime
    }
    QtObject {
        id: labels
        readonly property var fps: lfps
        readonly property var bandwidth: lbandwidth
        readonly property var error: lerror
        readonly property var time: ltime
    }

    Timer {
        id: sampler
        property double startTime: 0
        property double bits: 0
        interval: win.updateInterval
        repeat: true
        triggeredOnStart: true
        running: win.visible && win.capture !== null && win.capture !== undefined && win.capture.capturing === true

        function restart0() {
            for (const c of [gfps, gbandwidth, gerrorCount, gtime])
                c.clear()
            win.xindex = 0
        }
        onRunningChanged: {
            restart0()
            if (running) {
                startTime = Date.now()
                bits = 0
            }
        }
        onTriggered: {
            if (!win.capture)
                return
            if (win.xindex > 8388608)
                restart0()
            const f = Number(win.capture.fps)
            gfps.append(f)
            lfps.set(String(f))
            let b = f * Number(win.capture.plsize)
            bits += b * 8
            b = b / 1024 / 1024
            gbandwidth.append(b)
            lbandwidth.set(String(b), "MB/s")
            const r = Stats.errorRate(Number(win.capture.errorCount), bits)
            gerrorCount.append(r > 0 ? Math.log10(r) : -Infinity)
            lerror.set(Stats.errorRateText(r))
            const d = (Date.now() - startTime) / 1000
            gtime.append(d)
            ltime.set(Stats.runTime(d))
            win.xindex += 1
        }
    }
}
