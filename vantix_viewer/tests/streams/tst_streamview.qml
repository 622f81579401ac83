import QtQuick
import QtTest
import VantixViewer

// Zoom with the wheel and the position rules of the stream display (no frames: the frame item
// takes the view's size as its own after clear()).
TestCase {
    id: tc
    visible: true
    name: "StreamView"
    when: windowShown
    width: 400
    height: 300

    Component {
        id: viewComponent
        StreamView { width: 400; height: 300 }
    }

    function makeView() {
        const v = createTemporaryObject(viewComponent, tc)
        verify(v)
        v.clear()
        return v
    }

    function wheel(v, x, y, delta) {
        mouseWheel(v, x, y, 0, delta)
    }

    function test_clearLeavesAnEmptyViewAtZoomOne() {
        const v = makeView()
        compare(v.zoom, 1.0)
        compare(v.viewer.width, 400)
        compare(v.viewer.height, 300)
        compare(v.contentX, 0)
        compare(v.contentY, 0)
    }

    function test_wheelSteps_data() {
        return [
            { tag: "down at the floor", start: 0.01, delta: -120, expected: 0.01 },
            { tag: "up from the floor", start: 0.01, delta: 120, expected: 0.02 },
            { tag: "down from one", start: 1.0, delta: -120, expected: 0.99 },
            { tag: "up from one, a big delta is one step", start: 1.0, delta: 960, expected: 1.01 },
            { tag: "two decimals", start: 0.07, delta: 120, expected: 0.08 },
            { tag: "no upper limit", start: 16.0, delta: 120, expected: 16.01 }
        ]
    }
    function test_wheelSteps(data) {
        const v = makeView()
        v.autoZoom = false
        v.zoom = data.start
        wheel(v, 200, 150, data.delta)
        compare(v.zoom, data.expected)
        verify(v.zoom.toFixed(2) === String(data.expected.toFixed(2)))
        compare(v.autoZoom, false)
    }

    function test_repeatedStepsDoNotAccumulateFractions() {
        const v = makeView()
        v.autoZoom = false
        v.zoom = 0.5
        for (let i = 0; i < 30; ++i)
            wheel(v, 10, 10, 120)
        compare(v.zoom, 0.8)
    }

    function test_smallerPictureIsCentredWithNegativeContentX() {
        const v = makeView()
        v.autoZoom = false
        v.zoom = 0.5
        tryCompare(v, "contentWidth", 200)
        compare(v.contentX, -100)
        compare(v.contentY, -75)
        // Dragging cannot move it sideways.
        mouseDrag(v, 200, 150, 80, 60)
        compare(v.contentX, -100)
        compare(v.contentY, -75)
    }

    function test_largerPictureStopsAtItsEdges() {
        const v = makeView()
        v.autoZoom = false
        v.zoom = 2.0
        tryCompare(v, "contentWidth", 800)
        v.contentX = -50
        compare(v.contentX, 0)
        v.contentX = 900
        compare(v.contentX, 400)
        v.contentY = 1000
        compare(v.contentY, 300)
        v.contentY = -3
        compare(v.contentY, 0)
    }

    function test_wheelKeepsThePointUnderThePointer_data() {
        return [
            { tag: "left top quarter", x: 100, y: 75 },
            { tag: "right bottom", x: 350, y: 260 },
            { tag: "middle", x: 200, y: 150 }
        ]
    }
    function test_wheelKeepsThePointUnderThePointer(data) {
        const v = makeView()
        v.autoZoom = false
        v.zoom = 2.0
        tryCompare(v, "contentWidth", 800)
        v.contentX = 200
        v.contentY = 150
        // The frame pixel under the pointer before and after a step up.
        const before = Qt.point((data.x + v.contentX) / v.zoom, (data.y + v.contentY) / v.zoom)
        wheel(v, data.x, data.y, 120)
        compare(v.zoom, 2.01)
        const after = Qt.point((data.x + v.contentX) / v.zoom, (data.y + v.contentY) / v.zoom)
        fuzzyCompare(after.x, before.x, 0.01)
        fuzzyCompare(after.y, before.y, 0.01)
    }

    function test_zoomFromOutsideAfterClearZoomBaseKeepsTheMiddle() {
        const v = makeView()
        v.autoZoom = false
        v.zoom = 2.0
        tryCompare(v, "contentWidth", 800)
        v.contentX = 100
        v.contentY = 50
        wheel(v, 10, 10, 120)  // a wheel point far from the middle
        v.clearZoomBase()
        const mid = Qt.point((200 + v.contentX) / v.zoom, (150 + v.contentY) / v.zoom)
        v.zoom = 3.0
        fuzzyCompare((200 + v.contentX) / v.zoom, mid.x, 0.01)
        fuzzyCompare((150 + v.contentY) / v.zoom, mid.y, 0.01)
    }

    function test_autoZoomFitsAgainWhenTurnedOn() {
        const v = makeView()
        v.autoZoom = false
        v.zoom = 3.0
        v.autoZoom = true
        compare(v.zoom, 1.0)
    }
}
