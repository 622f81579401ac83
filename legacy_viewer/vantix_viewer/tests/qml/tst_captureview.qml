import QtQuick
import QtTest
import vantix_viewer 1.0
import LegacyTest 1.0

// The stream page's capture view: fit at start, two-decimal wheel steps, the floor, centring, and
// the way back when capturing ends.
Item {
    width: 800
    height: 600

    FakeCapture { id: cap; width: 4096; height: 3000; format: "Mono8" }

    DsCaptureViewV2 {
        id: view
        anchors.fill: parent
        clip: true
        capture: cap
    }

    TestCase {
        name: "DsCaptureViewV2"
        when: windowShown

        function init() { cap.capturing = false; view.zoom = 1.0 }

        function test_fit_at_start_and_back() {
            compare(view.capturing, false)
            compare(view.imageWidth, 800)
            cap.capturing = true
            compare(view.capturing, true)
            compare(view.imageWidth, 4096)
            compare(view.zoom, 0.1953125)  // the width decides
            compare(view.format, "Mono8")
            // 3000 x 0.1953125 = 585.9 is lower than the view: centred with a negative offset.
            verify(view.contentY < 0)
            fuzzyCompare(view.contentY, (3000 * 0.1953125 - 600) / 2, 0.5)
            cap.capturing = false
            compare(view.zoom, 1.0)
            compare(view.contentWidth, 800)
            compare(view.contentHeight, 600)
        }

        function test_wheel_steps_of_two_decimals_and_the_floor() {
            cap.capturing = true
            mouseWheel(view, 400, 300, 0, 120)
            compare(view.zoom, 0.21)
            mouseWheel(view, 400, 300, 0, 120)
            compare(view.zoom, 0.22)
            mouseWheel(view, 400, 300, 0, -120)
            compare(view.zoom, 0.21)
            view.zoom = 0.02
            mouseWheel(view, 400, 300, 0, -120)
            compare(view.zoom, 0.01)
            mouseWheel(view, 400, 300, 0, -120)
            compare(view.zoom, 0.01)
            mouseWheel(view, 400, 300, 120, 0)  // a horizontal wheel zooms out
            compare(view.zoom, 0.01)
        }
    }
}
