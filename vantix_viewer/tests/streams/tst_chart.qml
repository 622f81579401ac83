import QtQuick
import QtTest
import VantixViewer
import ViewerTest
import "../../resources/qml/views/StatsLogic.js" as Stats

// The statistics window's chart logic (no drawing) and the window on a fake capture.
TestCase {
    id: tc
    visible: true
    name: "Statistics"
    when: windowShown

    Component { id: chartComponent; ChartModel {} }
    Component { id: negativeComponent; ChartModel { nagativeAxisY: true } }
    Component { id: captureComponent; FakeCapture {} }
    Component { id: windowComponent; FullScreenStreamView { width: 800; height: 600; updateInterval: 50 } }

    function test_tables() {
        const c = createTemporaryObject(chartComponent, tc)
        compare(c.axisEnds.length, 28)
        compare(c.ticks.length, 28)
        compare(c.axisEnds.slice(0, 7), [1, 2, 5, 10, 20, 50, 100])
        compare(c.axisEnds[27], 1000000000)
        compare(c.thresholds.slice(0, 6), [0.8, 1.6, 4, 8, 16, 40])
        compare(c.thresholds[27], 800000000)
        compare(c.ticks.slice(0, 6), [0.2, 0.5, 1, 2, 5, 10])
        compare(c.ticks[27], 200000000)
        for (let i = 2; i < 28; ++i)
            compare(c.ticks[i], c.axisEnds[i - 2], "T[i] = C[i-2] at " + i)
    }

    function test_axisGrowth_data() {
        return [
            { tag: "30 on top 1", values: [30], max: 50, tick: 10 },
            { tag: "then 10 keeps 50", values: [30, 10], max: 50, tick: 10 },
            { tag: "then 45 gives 100", values: [30, 10, 45], max: 100, tick: 20 },
            { tag: "under four fifths of 1", values: [0.79], max: 1, tick: 0.2 },
            { tag: "at four fifths of 1", values: [0.8], max: 2, tick: 0.5 },
            { tag: "never shrinks", values: [1000, 1], max: 2000, tick: 500 },
            { tag: "at the last threshold", values: [800000000], max: 1000000000, tick: 200000000 },
            { tag: "past the table", values: [5e9], max: 1000000000, tick: 200000000 }
        ]
    }
    function test_axisGrowth(data) {
        const c = createTemporaryObject(chartComponent, tc)
        compare(c.max, 1)
        for (let i = 0; i < data.values.length; ++i)
            c.append(i, data.values[i])
        compare(c.max, data.max)
        compare(c.tickInterval, data.tick)
        compare(c.min, 0)
    }

    function test_negativeAxisFollowsEverySample() {
        const c = createTemporaryObject(negativeComponent, tc)
        compare(c.min, -1)
        compare(c.max, 0)
        c.append(0, -9)  // 10^-9 errors per bit
        compare(c.min, -20)
        compare(c.tickInterval, 5)
        c.append(1, -3)  // recomputed from every sample: it shrinks too
        compare(c.min, -5)
        compare(c.tickInterval, 1)
        compare(c.max, 0)
        // No errors: the point lies on the floor and the axis stays.
        c.append(2, -Infinity)
        compare(c.min, -5)
        compare(c.points[2].y, -5)
        verify(c.points[2].floor)
    }

    function test_twelveSampleWindow() {
        const c = createTemporaryObject(chartComponent, tc)
        for (let x = 0; x < 20; ++x) {
            c.append(x, x)
            compare(c.points.length, Math.min(x + 1, 13), "after " + x)
        }
        compare(c.points[0].x, 7)
        compare(c.points[12].x, 19)
        c.clear()
        compare(c.points.length, 0)
    }

    function test_runTime_data() {
        return [
            { tag: "zero", s: 0, text: "00:00:00" },
            { tag: "01:02:03", s: 3723.9, text: "01:02:03" },
            { tag: "hours past 99", s: 100 * 3600 + 59, text: "100:00:59" },
            { tag: "a day", s: 86400, text: "24:00:00" }
        ]
    }
    function test_runTime(data) {
        compare(Stats.runTime(data.s), data.text)
    }

    function test_errorRate() {
        compare(Stats.errorRate(0, 1e9), 0)
        compare(Stats.errorRate(5, 0), 0)
        compare(Stats.errorRate(3, 1e9), 3e-9)
        compare(Stats.errorRateText(0), "0")
        compare(Stats.errorRateText(3.14159e-9), "3.1e-9")
    }

    function test_windowSamplesACapturingCapture() {
        const cap = createTemporaryObject(captureComponent, tc)
        cap.fps = 30
        cap.plsize = 1024 * 1024
        const w = createTemporaryObject(windowComponent, tc, { capture: cap })
        w.show()
        verify(!w.sampler.running)
        cap.capturing = true
        tryVerify(() => w.xindex >= 3, 5000)
        compare(w.labels.fps.v, "30")
        compare(w.labels.bandwidth.v, "30")
        compare(w.labels.bandwidth.unit, "MB/s")
        compare(w.labels.error.v, "0")
        compare(w.charts.fps.model.max, 50)
        compare(w.charts.fps.model.tickInterval, 10)
        // A stream without errors plots on the floor of its axis.
        const e = w.charts.errorCount.model
        compare(e.points[0].y, e.min)
        cap.errorCount = 4
        tryVerify(() => w.labels.error.v !== "0", 5000)
        verify(Number(w.labels.error.v) > 0)
        verify(/^\d\d:\d\d:\d\d$/.test(w.labels.time.v))
        // Stopping clears the charts and starts x again.
        cap.capturing = false
        compare(w.xindex, 0)
        compare(w.charts.fps.model.points.length, 0)
        w.close()
    }

    function test_windowWithoutCaptureDoesNotSample() {
        const w = createTemporaryObject(windowComponent, tc)
        w.show()
        wait(120)
        compare(w.xindex, 0)
        w.capture = null
        w.close()
    }
}
