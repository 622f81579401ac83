import QtQuick
import QtQuick.Controls
import QtTest
import vantix_viewer 1.0
import LegacyTest 1.0

// The stream bar: which controls are enabled in which state of capture and saver, what open and
// save do, the limits of the boxes, writes the objects refuse, and the zoom and rate row.
Item {
    id: top
    width: 1200
    height: 700

    Component { id: captureC; FakeCapture { width: 1920; height: 1080; format: "Mono8" } }
    Component { id: saverC; FakeSaver {} }
    Component { id: viewC; DsCaptureViewV2 { y: 200; width: 800; height: 450; clip: true } }
    Component { id: barC; StreamOper { width: 1200 } }

    TestCase {
        name: "StreamOper"
        when: windowShown

        function init() { failOnWarning(/.*/) }

        // A bar with the page's view; a missing capture or saver stays null.
        function make(withCapture, withSaver) {
            const cap = withCapture ? createTemporaryObject(captureC, top) : null
            const sav = withSaver ? createTemporaryObject(saverC, top) : null
            const view = createTemporaryObject(viewC, top, { "capture": cap })
            const bar = createTemporaryObject(barC, top, { "captureModel": cap, "saveModel": sav, "streamViewer": view })
            verify(bar)
            return { "cap": cap, "sav": sav, "view": view, "bar": bar }
        }
        function part(s, name) {
            const it = findChild(s.bar, name)
            verify(it, name)
            return it
        }
        function run(obj) {
            obj.start()
            tryCompare(obj, "running", true, 10000)
        }
        function end(obj) {
            obj.cancel()
            tryCompare(obj, "running", false, 10000)
        }
        function typeInto(box, text) {
            box.contentItem.forceActiveFocus()
            box.contentItem.selectAll()
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
            keyClick(Qt.Key_Return)
        }

        function test_enabling_data() {
            // cap, sav: "none", "idle" or "running". Expected: save button text and state, count
            // boxes, folder field, open button text and state, the two switches.
            return [
                { tag: "nothing", cap: "none", sav: "none",
                  save: "save", saveOn: false, counts: false, folder: false, open: "open", openOn: false, switches: false },
                { tag: "capture idle", cap: "idle", sav: "idle",
                  save: "save", saveOn: false, counts: false, folder: false, open: "open", openOn: true, switches: true },
                { tag: "capture running", cap: "running", sav: "idle",
                  save: "save", saveOn: true, counts: true, folder: true, open: "cancel", openOn: true, switches: true },
                { tag: "saving", cap: "running", sav: "running",
                  save: "cancel", saveOn: true, counts: false, folder: true, open: "cancel", openOn: true, switches: true },
                { tag: "saving, capture ended", cap: "idle", sav: "running",
                  save: "cancel", saveOn: false, counts: false, folder: false, open: "open", openOn: true, switches: true },
                { tag: "running without saver", cap: "running", sav: "none",
                  save: "save", saveOn: true, counts: false, folder: true, open: "cancel", openOn: true, switches: true },
            ]
        }
        function test_enabling(data) {
            const s = make(data.cap !== "none", data.sav !== "none")
            if (data.cap === "running")
                run(s.cap)
            if (data.sav === "running")
                run(s.sav)
            const save = part(s, "saveButton")
            compare(save.text, data.save)
            compare(save.enabled, data.saveOn)
            compare(part(s, "totalBox").enabled, data.counts)
            compare(part(s, "dropBox").enabled, data.counts)
            compare(part(s, "folderField").enabled, data.folder)
            const open = part(s, "openButton")
            compare(open.text, data.open)
            compare(open.enabled, data.openOn)
            compare(part(s, "allocSwitch").enabled, data.switches)
            compare(part(s, "keepSwitch").enabled, data.switches)
            compare(part(s, "bufferCount").enabled, true)
            if (data.sav === "none") {
                compare(part(s, "totalBox").value, 0)
                compare(part(s, "dropBox").value, 0)
                compare(part(s, "folderField").text, "")
            }
        }

        function test_open_prepares_with_the_buffer_count_then_cancels() {
            const s = make(true, true)
            const count = part(s, "bufferCount")
            count.forceActiveFocus()
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Up)
            compare(count.value, 10)
            const open = part(s, "openButton")
            mouseClick(open)
            compare(s.cap.prepareCalls, 1)
            compare(s.cap.preparedCount, 10)
            // prepare answered false: started all the same.
            tryCompare(s.cap, "running", true, 10000)
            compare(open.text, "cancel")
            mouseClick(open)
            tryCompare(s.cap, "running", false, 10000)
            compare(open.text, "open")
            compare(s.cap.prepareCalls, 1)
        }

        function test_box_limits_data() {
            return [
                { tag: "buffers floor", name: "bufferCount", start: 5, key: Qt.Key_Down, from: 4, to: 1024, expect: 4 },
                { tag: "buffers ceiling", name: "bufferCount", start: 1023, key: Qt.Key_Up, from: 4, to: 1024, expect: 1024 },
                { tag: "save count floor", name: "totalBox", start: 1, key: Qt.Key_Down, from: 0, to: 10000, expect: 0 },
                { tag: "save count ceiling", name: "totalBox", start: 9999, key: Qt.Key_Up, from: 0, to: 10000, expect: 10000 },
                { tag: "skip count ceiling", name: "dropBox", start: 9999, key: Qt.Key_Up, from: 0, to: 10000, expect: 10000 },
            ]
        }
        function test_box_limits(data) {
            const s = make(true, true)
            run(s.cap)
            const box = part(s, data.name)
            compare(box.from, data.from)
            compare(box.to, data.to)
            if (data.name === "bufferCount")
                box.value = data.start
            else
                s.sav[data.name === "totalBox" ? "totalCount" : "dropCount"] = data.start
            compare(box.value, data.start)
            box.forceActiveFocus()
            for (let i = 0; i < 3; ++i)
                keyClick(data.key)
            compare(box.value, data.expect)
            if (data.name === "totalBox")
                compare(s.sav.totalCount, data.expect)
            if (data.name === "dropBox")
                compare(s.sav.dropCount, data.expect)
        }

        function test_buffer_count_is_not_typed() {
            const s = make(true, true)
            const count = part(s, "bufferCount")
            typeInto(count, "99")
            compare(count.value, 8)
            compare(count.displayText, "8")
        }

        function test_typed_counts_reach_the_saver_and_the_box_follows_it() {
            const s = make(true, true)
            run(s.cap)
            typeInto(part(s, "totalBox"), "25")
            compare(s.sav.totalCount, 25)
            typeInto(part(s, "dropBox"), "3")
            compare(s.sav.dropCount, 3)
            s.sav.totalCount = 7  // changed elsewhere: the box follows again
            compare(part(s, "totalBox").value, 7)
        }

        function test_save_button_starts_and_cancels_the_saver() {
            const s = make(true, true)
            run(s.cap)
            const save = part(s, "saveButton")
            mouseClick(save)
            tryCompare(s.sav, "running", true, 10000)
            compare(save.text, "cancel")
            compare(part(s, "totalBox").enabled, false)
            mouseClick(save)
            tryCompare(s.sav, "running", false, 10000)
            compare(save.text, "save")
        }

        function test_cancelling_the_capture_leaves_the_save_running_and_disabled() {
            const s = make(true, true)
            run(s.cap)
            run(s.sav)
            mouseClick(part(s, "openButton"))
            tryCompare(s.cap, "running", false, 10000)
            compare(s.sav.running, true)
            const save = part(s, "saveButton")
            compare(save.text, "cancel")
            compare(save.enabled, false)
            mouseClick(save)  // disabled: the saver keeps running
            compare(s.sav.running, true)
            end(s.sav)
        }

        function test_switches_data() {
            return [
                { tag: "written", refuse: false, expect: true },
                { tag: "refused", refuse: true, expect: false },
            ]
        }
        function test_switches(data) {
            const s = make(true, true)
            s.cap.refuseWrites = data.refuse
            const alloc = part(s, "allocSwitch")
            const keep = part(s, "keepSwitch")
            mouseClick(alloc)
            compare(s.cap.allocMemory, data.expect)
            compare(alloc.checked, data.expect)
            mouseClick(keep)
            compare(s.cap.keepMemory, data.expect)
            compare(keep.checked, data.expect)
            s.cap.refuseWrites = false
            // Changed elsewhere: both follow the capture again.
            s.cap.allocMemory = !data.expect
            compare(alloc.checked, !data.expect)
            s.cap.keepMemory = !data.expect
            compare(keep.checked, !data.expect)
        }

        function test_user_buffer_off_leaves_keep_buffer() {
            const s = make(true, true)
            const alloc = part(s, "allocSwitch")
            const keep = part(s, "keepSwitch")
            mouseClick(alloc)
            mouseClick(keep)
            compare(s.cap.keepMemory, true)
            mouseClick(alloc)
            compare(s.cap.allocMemory, false)
            compare(s.cap.keepMemory, true)
            compare(keep.checked, true)
            compare(keep.enabled, true)
        }

        function test_folder_field() {
            const s = make(true, true)
            run(s.cap)
            const folder = part(s, "folderField")
            compare(folder.text, "")
            s.sav.url = "file:///tmp/shots"
            compare(folder.text, "file:///tmp/shots")
            compare(folder.ToolTip.text, "file:///tmp/shots")
            compare(folder.ToolTip.delay, 1000)
            compare(folder.ToolTip.timeout, 5000)
        }

        function test_failed_save_is_said_under_the_folder() {
            const s = make(true, true)
            run(s.cap)
            const said = part(s, "saveFailure")
            compare(said.visible, false)
            s.sav.failure = "cannot create the folder \"/nope\": Permission denied"
            compare(said.visible, true)
            compare(said.text, "cannot create the folder \"/nope\": Permission denied")
            const folder = part(s, "folderField")
            tryVerify(() => said.mapToItem(s.bar, 0, 0).y >= folder.mapToItem(s.bar, 0, 0).y + folder.height,
                      5000, "under the folder")
            s.sav.failure = ""
            compare(said.visible, false)
            const bare = make(true, false)  // without a saver: nothing to say
            compare(part(bare, "saveFailure").visible, false)
        }

        function test_view_row_follows_capturing_and_rates_restart() {
            const s = make(true, true)
            const scale = part(s, "scaleV")
            const size = part(s, "sizeInfo")
            const fps = part(s, "fpsInfo")
            compare(scale.from, 0.01)
            compare(scale.to, 2.0)
            compare(scale.stepSize, 0)
            compare(scale.visible, false)
            compare(size.visible, false)
            compare(fps.visible, false)

            // Every text the label shows, as it shows it (a loaded machine may tick twice
            // before the test looks).
            let seen = []
            const note = () => seen.push(fps.text)
            fps.textChanged.connect(note)

            // Frames shown before the label's timer runs: its first tick counts them all.
            run(s.cap)
            for (let n = 1; n <= 3; ++n) {
                s.cap.deliverFrame()
                tryVerify(() => s.view.frameCount === n, 10000, "frames shown: " + s.view.frameCount)
            }
            s.cap.frameCount = 30
            s.cap.capturing = true
            compare(scale.visible, true)
            compare(size.visible, true)
            compare(fps.visible, true)
            compare(size.text, "1920x1080, Mono8")
            tryVerify(() => seen.indexOf("Total: 30frames, Capture: 30fps, Play: 3fps") >= 0, 10000, String(seen))
            s.cap.frameCount = 55
            tryVerify(() => seen.indexOf("Total: 55frames, Capture: 25fps, Play: 0fps") >= 0, 10000, String(seen))

            s.cap.capturing = false
            compare(scale.visible, false)
            compare(size.visible, false)
            compare(fps.visible, false)

            // A new run counts from 0 again: its first tick shows all of its frames and every
            // frame the view has shown so far.
            seen = []
            s.cap.deliverFrame()
            tryVerify(() => s.view.frameCount === 4, 10000, "frames shown: " + s.view.frameCount)
            s.cap.frameCount = 10
            s.cap.capturing = true
            tryVerify(() => seen.indexOf("Total: 10frames, Capture: 10fps, Play: 4fps") >= 0, 10000, String(seen))
            verify(seen.every(t => t.indexOf("-") < 0), String(seen))
            fps.textChanged.disconnect(note)
        }
    }
}
