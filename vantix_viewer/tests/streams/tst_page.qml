import QtQuick
import QtQuick.Controls
import QtTest
import VantixViewer
import VantixViewerData
import ViewerTest

// The stream page, its delegate, notes and replay bar on fake captures.
TestCase {
    id: tc
    visible: true
    name: "StreamPage"
    when: windowShown
    width: 1200
    height: 900

    Component { id: captureComponent; FakeCapture {} }
    Component { id: listComponent; ListModel {} }
    Component {
        id: pageComponent
        StreamPageView {
            width: 1200
            height: 900
            property var reported: []
            onCurrentChanged: (now, before) => reported.push([now, before])
        }
    }
    Component {
        id: delegateComponent
        TLDataStreamViewDelegate { width: 1000; height: 700 }
    }
    Component { id: notesComponent; MessageListView { width: 200; height: 600; keepTime: 200; dismissTime: 100 } }
    Component {
        id: replayComponent
        StreamReplayController {
            width: 400
            property int starts: 0
            property int stops: 0
            onStart: ++starts
            onStop: ++stops
        }
    }
    // Stands for the playback player: the members the delegate reads.
    Component {
        id: fakeReplayComponent
        QtObject {
            property int frameCount: 0
            property bool canPlayback: false
            property bool running: false
            property int currentFrameSeq: 0
            property int starts: 0
            function start() { ++starts; running = true }
            function stop() { running = false }
        }
    }

    function makePage(paths) {
        const list = createTemporaryObject(listComponent, tc)
        const caps = {}
        for (const p of paths) {
            list.append({ name: "name of " + p, path: p })
            caps[p] = createTemporaryObject(captureComponent, tc)
        }
        const page = createTemporaryObject(pageComponent, tc, { model: list, captures: caps })
        verify(page)
        return page
    }

    function test_knownPathRenamesItsTab() {
        const page = makePage(["/a/stream0", "/b/stream0"])
        const tabs = findChild(page, "tabs")
        compare(tabs.count, 2)
        // What the main window does for a stream already in the list: rename and select.
        page.model.setProperty(1, "name", "renamed")
        page.currentIndex = 1
        compare(tabs.count, 2)
        compare(tabs.itemAt(1).text, "renamed")
        compare(page.reported[page.reported.length - 1], ["/b/stream0", "/a/stream0"])
    }

    function test_closingTheCurrentTab() {
        const page = makePage(["/a/stream0", "/b/stream0"])
        page.currentIndex = 1
        page.reported = []
        const tabs = findChild(page, "tabs")
        tabs.itemAt(1).closed()
        compare(page.model.count, 1)
        compare(page.reported[page.reported.length - 1][0], "/a/stream0")
        tabs.itemAt(0).closed()
        compare(page.model.count, 0)
        compare(page.reported[page.reported.length - 1], ["", "/a/stream0"])
    }

    function test_gridClicks() {
        const page = makePage(["/a/stream0", "/b/stream0", "/c/stream0"])
        mouseClick(findChild(page, "gridButton"))
        verify(page.isGrid)
        const grid = page.view
        tryVerify(() => grid.cellWidth === grid.width / 3)
        page.reported = []
        tryVerify(() => grid.itemAt(grid.cellWidth * 1.5, grid.cellHeight / 2) !== null
                  && grid.itemAt(grid.cellWidth * 1.5, grid.cellHeight / 2).index === 1)
        // Another thumbnail: it becomes current.
        mouseClick(grid, grid.cellWidth * 1.5, grid.cellHeight / 2)
        compare(page.currentIndex, 1)
        compare(page.reported[0], ["/b/stream0", "/a/stream0"])
        // The current one: equal arguments.
        mouseClick(grid, grid.cellWidth * 1.5, grid.cellHeight / 2)
        compare(page.currentIndex, 1)
        compare(page.reported[1], ["/b/stream0", "/b/stream0"])
    }

    function test_delegateWithoutCaptureDisablesTheBar() {
        const d = createTemporaryObject(delegateComponent, tc, { capture: null })
        verify(!findChild(d, "streamOper").enabled)
        verify(!d.capturing)
    }

    function test_captureButtonAndNotes() {
        const cap = createTemporaryObject(captureComponent, tc)
        const d = createTemporaryObject(delegateComponent, tc, { capture: cap })
        const oper = findChild(d, "streamOper")
        verify(oper.enabled)
        mouseClick(findChild(oper, "captureButton"))
        compare(cap.calls, ["prepare", "start"])
        verify(findChild(oper, "captureButton").checked)
        // Told once frames come, not when asked.
        tryCompare(d.notes.model, "count", 1)
        compare(d.notes.model.get(0).msgid, "sampleStarted")
        mouseClick(findChild(oper, "captureButton"))
        compare(cap.calls, ["prepare", "start", "cancel"])
        verify(!findChild(oper, "captureButton").checked)
        compare(d.notes.model.get(0).msgid, "sampleStopped")
    }

    // A start the card refuses: the page tells the refusal, cause first, and never announces a
    // start or a stop; the next start that runs is announced as usual.
    function test_refusedStartIsToldAndNotAnnounced() {
        const cap = createTemporaryObject(captureComponent, tc)
        const d = createTemporaryObject(delegateComponent, tc, { capture: cap })
        const oper = findChild(d, "streamOper")
        cap.refusal = "starting the acquisition failed: /dev/zt0 of card 0: another program is acquiring on its DMA channel 0; acquisition not started"
        mouseClick(findChild(oper, "captureButton"))
        tryCompare(oper, "failure", "another program is acquiring on its DMA channel 0; acquisition not started"
                   + " (采集失败: starting the acquisition, /dev/zt0 of card 0)", 5000)
        verify(!findChild(oper, "captureButton").checked)
        const notes = []
        for (let i = 0; i < d.notes.model.count; ++i)
            notes.push(d.notes.model.get(i).msgid)
        verify(notes.indexOf("sampleStarted") < 0 && notes.indexOf("sampleStopped") < 0, notes.join(" | "))
        // The red line starts with the cause; the whole text is in its tip.
        const line = findChild(oper, "operFailure")
        verify(line.text.startsWith("another program is acquiring"), line.text)
        compare(findChild(oper, "operFailureRow").ToolTip.text, oper.failure)
        cap.refusal = ""
        mouseClick(findChild(oper, "captureButton"))
        tryVerify(() => d.notes.model.count > 0 && d.notes.model.get(0).msgid === "sampleStarted")
        compare(oper.failure, "")
    }

    function test_statusShowsPlayZeroOnTheFirstTick() {
        const cap = createTemporaryObject(captureComponent, tc)
        cap.width = 4096
        cap.height = 3072
        cap.format = "Mono8"
        const d = createTemporaryObject(delegateComponent, tc, { capture: cap })
        Translator.langSel = "en_US"
        cap.running = true
        cap.capturing = true
        cap.frameCount = 30
        cap.fps = 30
        compare(findChild(d, "formatLabel").text, "4096x3072 Mono8")
        tryCompare(d.statistics, "frameCount", 30, 3000)
        compare(d.statistics.playRate, 0)
        compare(d.statistics.text, Translator.sampleCount + ": 30, Capture: 30fps, Play: 0fps")
        cap.capturing = false
        verify(!d.statistics.visible)
        compare(d.statistics.frameCount, 0)
    }

    function test_noteLifetimeAndHover() {
        const n = createTemporaryObject(notesComponent, tc)
        n.push({ level: "info", msgid: "sampleStarted" })
        n.push({ level: "warning", msgid: "recordStarted" })
        compare(n.model.count, 2)
        compare(n.model.get(0).msgid, "recordStarted")
        tryCompare(n.model, "count", 0, 3000)
        // Hovered, a note stays.
        n.push({ level: "error", msgid: "singleShotStarted" })
        tryVerify(() => n.itemAtIndex(0) !== null && n.itemAtIndex(0).msgid === "singleShotStarted")
        mouseMove(n, 20, 10)
        wait(600)
        compare(n.model.count, 1)
        verify(n.itemAtIndex(0).hovered)
        compare(n.itemAtIndex(0).opacity, 1.0)
        mouseMove(n, 150, 590)
        tryCompare(n.model, "count", 0, 3000)
    }

    function test_noteColoursAndCap() {
        const n = createTemporaryObject(notesComponent, tc, { keepTime: 100000 })
        n.push({ level: "info", msgid: "sampleStarted" })
        tryVerify(() => n.itemAtIndex(0) !== null)
        const info = n.itemAtIndex(0)
        compare(String(info.background.color), "#0076ff")
        compare(String(info.contentItem.color), "#ffffff")
        for (let i = 0; i < 8; ++i)
            n.push({ level: "other", msgid: "sampleStopped" })
        compare(n.model.count, 6)
        n.push(null)  // nothing to show: ignored
        compare(n.model.count, 6)
    }

    function test_replayBar() {
        const r = createTemporaryObject(replayComponent, tc)
        const slider = findChild(r, "frameSlider"), play = findChild(r, "playButton")
        compare(slider.to, 0)
        r.frameCount = 1
        compare(slider.from, 0)
        compare(slider.to, 0)
        r.frameCount = 16
        compare(slider.to, 15)
        mouseClick(play)
        compare(r.starts, 1)
        verify(!slider.enabled)
        compare(play.icon.name, "stop")
        r.init()
        verify(!play.checked)
        compare(r.stops, 0)
        mouseClick(play)
        mouseClick(play)
        compare(r.stops, 1)
    }

    function test_delegateReplayFollowsThePlayer() {
        const cap = createTemporaryObject(captureComponent, tc)
        const replay = createTemporaryObject(fakeReplayComponent, tc)
        const d = createTemporaryObject(delegateComponent, tc, { capture: cap, "players.replay": replay })
        const bar = findChild(d, "replayBar")
        verify(!bar.visible)
        replay.frameCount = 1
        replay.canPlayback = true
        verify(bar.visible)
        compare(findChild(bar, "frameSlider").to, 0)
        mouseClick(findChild(bar, "playButton"))
        compare(replay.starts, 1)
        replay.running = false  // the last frame was reached
        verify(!findChild(bar, "playButton").checked)
    }
}
