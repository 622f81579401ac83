import QtQuick
import QtQuick.Controls
import QtTest
import vantix_viewer 1.0
import LegacyTest 1.0

// The capture views. DsCaptureViewV2 (the stream page's): fit at start, two-decimal wheel steps,
// the floor, centring, zoom about the mouse or the centre, the marker, and the way back when
// capturing ends. DsCaptureView (the earlier one): quad, region and marker for each zoom, clip
// and scroll position.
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

    Component { id: plainViewC; DsCaptureViewV2 { width: 800; height: 600 } }
    Component { id: captureC; FakeCapture {} }

    TestCase {
        name: "DsCaptureViewV2"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            cap.capturing = false
            cap.width = 4096
            cap.height = 3000
            view.zoom = 1.0
        }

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
            compare(view.contentX, 0)
            compare(view.contentY, 0)
        }

        function test_centring_data() {
            return [
                { tag: "narrow frame", w: 1000, h: 3000, zoom: 0.2, x: (1000 * 0.2 - 800) / 2, y: 0 },
                { tag: "low frame", w: 4000, h: 1000, zoom: 0.2, x: 0, y: (1000 * 0.2 - 600) / 2 },
                { tag: "exact fit", w: 1600, h: 1200, zoom: 0.5, x: 0, y: 0 },
            ]
        }
        function test_centring(data) {
            cap.width = data.w
            cap.height = data.h
            cap.capturing = true
            fuzzyCompare(view.zoom, data.zoom, 1e-9)
            // An axis that is not centred goes back into bounds with the view's own animation.
            tryVerify(() => Math.abs(view.contentX - data.x) < 0.5 && Math.abs(view.contentY - data.y) < 0.5, 5000,
                      view.contentX + ", " + view.contentY)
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

        function test_steps_from_one_stay_on_two_decimals() {
            cap.capturing = true
            view.zoom = 1.0
            const expected = [1.01, 1.02, 1.03, 1.04, 1.05, 1.06, 1.07, 1.08, 1.09, 1.1]
            for (let i = 0; i < expected.length; ++i) {
                mouseWheel(view, 400, 300, 0, 120)
                compare(view.zoom, expected[i])
            }
        }

        function test_zoom_about_a_point_data() {
            // From zoom 1.0 scrolled to (1000, 500): the content point under the mouse (or under
            // the view's centre when the zoom is set) stays where it is.
            return [
                { tag: "wheel at (100, 100)", wheel: true, px: 100, py: 100, zoom: 1.01 },
                { tag: "wheel at (700, 500)", wheel: true, px: 700, py: 500, zoom: 1.01 },
                { tag: "set, about the centre", wheel: false, px: 400, py: 300, zoom: 2.0 },
            ]
        }
        function test_zoom_about_a_point(data) {
            cap.capturing = true
            view.zoom = 1.0
            view.contentX = 1000
            view.contentY = 500
            const ax = data.px + 1000, ay = data.py + 500
            if (data.wheel)
                mouseWheel(view, data.px, data.py, 0, 120)
            else
                view.zoom = data.zoom
            compare(view.zoom, data.zoom)
            fuzzyCompare(view.contentWidth, 4096 * data.zoom, 0.5)
            fuzzyCompare(view.contentX, ax * data.zoom - data.px, 1)
            fuzzyCompare(view.contentY, ay * data.zoom - data.py, 1)
        }

        function test_item_and_marker() {
            cap.capturing = true
            const marker = findChild(view, "focusMarker")
            verify(marker)
            const item = marker.parent
            compare(item.width, 4096)
            compare(item.height, 3000)
            compare(item.scale, view.zoom)
            const v = item.vertices
            compare(v.length, 4)
            verify(v[0].x === 4096 && v[0].y === 3000 && v[1].x === 4096 && v[1].y === 0, String(v))
            verify(v[2].x === 0 && v[2].y === 3000 && v[3].x === 0 && v[3].y === 0, String(v))
            verify(item.roi.x === 0 && item.roi.y === 0 && item.roi.width === 1 && item.roi.height === 1, String(item.roi))
            fuzzyCompare(marker.x + marker.width / 2, 2048, 0.5)
            fuzzyCompare(marker.y + marker.height / 2, 1500, 0.5)
            fuzzyCompare(marker.scale, 1 / view.zoom, 1e-9)
            compare(marker.enabled, false)
            compare(marker.icon.name, "center_focus_weak")
        }

        function test_without_clip_nothing_reacts() {
            const c = createTemporaryObject(captureC, null, { "width": 4096, "height": 3000 })
            const plain = createTemporaryObject(plainViewC, parent, { "capture": c })
            c.capturing = true
            compare(plain.capturing, true)
            compare(plain.zoom, 1.0)  // no fit
            compare(plain.contentX, 0)
        }
    }

    Component { id: oldViewC; DsCaptureView { width: 800; height: 600 } }

    TestCase {
        name: "DsCaptureView"
        when: windowShown

        function test_geometry_data() {
            // Without capture the frame is 500 x 500; hb, vb: the visible fraction of the zoomed
            // frame; l, r, u, d: the quad; hpos, vpos: the region's corner; fx, fy: the marker.
            return [
                { tag: "no capture, frame fits", zoom: 1, clip: true,
                  l: 150, r: 650, u: 50, d: 550, hb: 1.6, vb: 1.2, hpos: -0.3, vpos: -0.1, fx: 400, fy: 300 },
                { tag: "no capture, fits, no clip", zoom: 1, clip: false,
                  l: 150, r: 650, u: 50, d: 550, hb: 1.6, vb: 1.2, hpos: -0.3, vpos: -0.1, fx: 400, fy: 300 },
                { tag: "zoomed in, clipped", zoom: 4, clip: true, hbar: 0.25, vbar: 0.5,
                  l: 0, r: 800, u: 0, d: 600, hb: 0.4, vb: 0.3, hpos: 0.25, vpos: 0.5, fx: 500, fy: 0 },
                { tag: "zoomed in, not clipped", zoom: 4, clip: false, hbar: 0.25, vbar: 0.5,
                  l: -500, r: 1500, u: -1000, d: 1000, hb: 0.4, vb: 0.3, hpos: 0.25, vpos: 0.5, fx: 500, fy: 0 },
                { tag: "capture, zoomed out", zoom: 0.1, clip: true, w: 4096, h: 3000,
                  l: 195.2, r: 604.8, u: 150, d: 450, hb: 800 / 409.6, vb: 2, hpos: (1 - 800 / 409.6) / 2, vpos: -0.5, fx: 400, fy: 300 },
                { tag: "capture, wide frame", zoom: 0.25, clip: true, w: 4096, h: 1000, hbar: 0.2,
                  l: 0, r: 800, u: 175, d: 425, hb: 800 / 1024, vb: 2.4, hpos: 0.2, vpos: -0.7, fx: 307.2, fy: 300 },
            ]
        }
        function test_geometry(data) {
            const c = data.w ? createTemporaryObject(captureC, null, { "width": data.w, "height": data.h, "capturing": true }) : null
            const v = createTemporaryObject(oldViewC, parent, { "capture": c, "clip": data.clip, "zoom": data.zoom })
            compare(v.imageWidth, data.w ? data.w : 500)
            compare(v.imageHeight, data.h ? data.h : 500)
            const hbar = findChild(v, "hbar")
            const vbar = findChild(v, "vbar")
            if (data.hbar !== undefined)
                hbar.position = data.hbar
            if (data.vbar !== undefined)
                vbar.position = data.vbar
            const eps = 1e-6
            fuzzyCompare(v.hb_size, data.hb, eps)
            fuzzyCompare(v.vb_size, data.vb, eps)
            fuzzyCompare(hbar.size, Math.min(data.hb, 1), eps)  // a scroll bar's size stops at 1
            fuzzyCompare(vbar.size, Math.min(data.vb, 1), eps)
            const q = v.vertices
            const corners = [[data.r, data.d], [data.r, data.u], [data.l, data.d], [data.l, data.u]]
            for (let i = 0; i < 4; ++i) {
                fuzzyCompare(q[i].x, corners[i][0], 1e-3)
                fuzzyCompare(q[i].y, corners[i][1], 1e-3)
            }
            fuzzyCompare(v.roi.x, data.hpos, eps)
            fuzzyCompare(v.roi.y, data.vpos, eps)
            fuzzyCompare(v.roi.width, data.hb, eps)
            fuzzyCompare(v.roi.height, data.vb, eps)
            const marker = findChild(v, "focusMarker")
            fuzzyCompare(marker.x + marker.width / 2, data.fx, 1e-3)
            fuzzyCompare(marker.y + marker.height / 2, data.fy, 1e-3)
        }

        function test_no_capture_and_marker_scale() {
            const v = createTemporaryObject(oldViewC, parent)
            compare(v.capturing, false)
            compare(v.format, "")
            v.scale = 2
            fuzzyCompare(findChild(v, "focusMarker").scale, 0.5, 1e-9)
            const hbar = findChild(v, "hbar")
            compare(hbar.hoverEnabled, true)
            compare(hbar.active, false)
            mouseMove(hbar, hbar.width / 2, hbar.height / 2)
            tryCompare(hbar, "active", true)
        }
    }
}
