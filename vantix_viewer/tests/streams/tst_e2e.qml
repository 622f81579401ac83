import QtQuick
import QtQuick.Controls
import QtTest
import VantixViewer
import VantixViewerData

// Through the buttons of the stream page on the emulated CoaXPress camera (4096 x 3072 Mono8,
// 30 fps): single and continuous shots, a recording, saving kept frames, start/stop cycles,
// closing the tab and unloading the producer while capturing.
TestCase {
    id: tc
    visible: true
    name: "StreamE2E"
    when: windowShown
    width: 1400
    height: 1000

    readonly property string streamPath: testEnv.cxpCti + "/Arden(ZA2401-0001)/device0/stream0"
    readonly property string devicePath: testEnv.cxpCti + "/Arden(ZA2401-0001)/device0"
    readonly property string remotePath: devicePath + "/remote_device"
    property var capture: null

    Component { id: listComponent; ListModel {} }
    Component {
        id: pageComponent
        StreamPageView { width: 1400; height: 1000 }
    }

    function quiet(path) {
        const t = gentlCombo.xmls[path]
        return t !== undefined && t !== null && !t.refreshing && t.rowCount() > 0
    }

    function loadProducer() {
        gentlCombo.loadCti(testEnv.cxpCti)
        tryVerify(() => {
            if (!gentlCombo.devs.refreshing && !gentlCombo.captures[streamPath])
                gentlCombo.devs.refresh(false)
            return !!gentlCombo.captures[streamPath]
        }, 60000)
        // The camera's, the grabber's and the stream's feature trees are read before a start.
        tryVerify(() => quiet(remotePath) && quiet(devicePath) && quiet(streamPath), 60000)
        capture = gentlCombo.captures[streamPath]
    }

    function makePage() {
        const list = createTemporaryObject(listComponent, tc)
        list.append({ name: "stream0", path: streamPath })
        const page = createTemporaryObject(pageComponent, tc, { model: list, captures: gentlCombo.captures })
        tryVerify(() => page.view.itemAtIndex(0) !== null)
        return page
    }
    function delegateOf(page) {
        return page.view.itemAtIndex(0).contentItem
    }
    function button(page, name) {
        const b = findChild(delegateOf(page), name)
        verify(b, name)
        return b
    }
    // Started, with frames coming in (a live save ends at once when no frame is ready yet).
    function startCapture(page) {
        const first = capture.frameCount
        mouseClick(button(page, "captureButton"))
        tryVerify(() => capture.capturing && capture.frameCount > 0 && capture.frameCount !== first, 30000)
    }
    function stopCapture(page) {
        mouseClick(button(page, "captureButton"))
        tryVerify(() => !capture.running, 30000)
    }

    function initTestCase() {
        GlobalConfig.imageSaveAutoCreateSubDir = false
        GlobalConfig.singleShotManualPath = false
        GlobalConfig.continuousShotSetting = "Y1fY100f"
        GlobalConfig.imageSaveFormat = ".jpg"
        GlobalConfig.imageFileBaseName = "datetime"
        GlobalConfig.imageFileNamePrefix = "image_"
        loadProducer()
    }

    function test_1_singleShotAndStatus() {
        const page = makePage()
        const d = delegateOf(page)
        startCapture(page)
        tryCompare(findChild(d, "formatLabel"), "text", "4096x3072 Mono8")
        GlobalConfig.imageSavePath = testEnv.makeDir("single")
        mouseClick(button(page, "singleShotButton"))
        tryVerify(() => testEnv.files(GlobalConfig.imageSavePath).length === 1 && !findChild(d, "streamOper").singleSaver.running, 30000)
        const name = testEnv.files(GlobalConfig.imageSavePath)[0]
        verify(/^image_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d.*\.jpg$/.test(name), name)
        verify(testEnv.probe(GlobalConfig.imageSavePath + "/" + name).indexOf("4096,3072") >= 0)
        tryVerify(() => d.statistics.frameCount > 0, 5000)
        stopCapture(page)
        tryCompare(d.notes.model.get(0), "msgid", "sampleStopped")
    }

    function test_2_continuousShotKeepsAHundredFiles() {
        const page = makePage()
        const oper = findChild(delegateOf(page), "streamOper")
        startCapture(page)
        GlobalConfig.imageSavePath = testEnv.makeDir("continuous")
        mouseClick(button(page, "continuousShotButton"))
        tryVerify(() => oper.continuousSaver.running, 10000)
        tryVerify(() => !oper.continuousSaver.running, 120000)
        const files = testEnv.files(GlobalConfig.imageSavePath)
        compare(files.length, 100)
        compare(new Set(files).size, 100)
        verify(files.every(f => f.startsWith("image_") && f.endsWith(".jpg")))
        stopCapture(page)
    }

    function test_3_recordingWithoutSuffixIsMpeg1() {
        const page = makePage()
        const oper = findChild(delegateOf(page), "streamOper")
        startCapture(page)
        mouseClick(button(page, "recordButton"))
        tryVerify(() => oper.recordDialog.visible)
        compare(oper.recordDialog.defaultSuffix, "mpg")
        oper.recordDialog.close()
        // What the dialog's accept hands over for a name typed without a suffix.
        const path = testEnv.makeDir("video") + "/clip"
        oper.record(path)
        tryVerify(() => oper.recorder.running, 10000)
        wait(1500)
        mouseClick(button(page, "recordButton"))
        tryVerify(() => !oper.recorder.running, 30000)
        compare(testEnv.probe(path + ".mpg"), "mpeg1video,320,240,25/1")
        stopCapture(page)
    }

    function test_4_saveAllKeptFrames() {
        const page = makePage()
        const panel = findChild(delegateOf(page), "bufferPanel")
        mouseClick(button(page, "bufferButton"))
        tryVerify(() => panel.visible && panel.enabled)
        findChild(panel, "announceCount").value = 20
        tryCompare(capture, "announceBufferCount", 20)
        findChild(panel, "keepCount").value = 16
        tryCompare(capture, "keepBufferCount", 16)
        // Fewer buffers than asked keep fewer frames (two stay with the producer): a machine
        // without room for twenty is told as such, not as a short playback.
        panel.readLimit()
        verify(panel.announceLimit >= 20, "buffers of this stream that fit in memory: " + panel.announceLimit)
        startCapture(page)
        tryVerify(() => capture.frameCount >= 20, 30000)
        stopCapture(page)
        // The kept frames as the playback player reports them.
        tryCompare(panel, "bufferCount", 16, 30000)
        findChild(panel, "bufferFolder").text = testEnv.makeDir("kept")
        mouseClick(findChild(panel, "saveAllButton"))
        tryVerify(() => panel.saver.running, 10000)
        tryVerify(() => !panel.saver.running, 60000)
        const expected = []
        for (let i = 0; i < 16; ++i)
            expected.push("image_" + String(i).padStart(6, "0") + ".jpg")
        compare(testEnv.files(testEnv.tempDir + "/kept"), expected)
        findChild(panel, "keepCount").value = 0
        tryCompare(capture, "keepBufferCount", 0)
    }

    // Memory taken after the panel read its limit (as another part of the program takes it): the
    // start holds fewer buffers than the panel offered and was asked for, and the panel says how
    // many it holds, and that memory held no more. The limit is that of `ulimit -v`.
    function test_4b_aRunWithFewerBuffersThanAskedIsTold() {
        const page = makePage()
        const panel = findChild(delegateOf(page), "bufferPanel")
        const label = findChild(panel, "announceLimit")
        mouseClick(button(page, "bufferButton"))
        tryVerify(() => panel.visible && panel.enabled)
        const frame = 4096 * 3072
        // The frames an earlier run kept for replay give their memory to the next start: it counts.
        const kept = Math.floor(Number(capture.heldMemory) / frame)
        verify(testEnv.limitAddressSpace(40 * frame))
        panel.readLimit()
        const offered = panel.announceLimit
        verify(offered >= 20 && offered <= 40 + kept, "buffers offered under the limit: " + offered + " (" + kept
               + " kept frames' memory)")
        compare(findChild(panel, "announceCount").to, offered)
        findChild(panel, "announceCount").value = offered
        tryCompare(capture, "announceBufferCount", offered)
        verify(testEnv.limitAddressSpace(25 * frame))
        mouseClick(button(page, "captureButton"))
        tryVerify(() => capture.takenBufferCount > 0 || capture.error !== "", 30000)
        verify(testEnv.limitAddressSpace(0))
        compare(capture.error, "")
        const taken = capture.takenBufferCount
        verify(taken >= 4 && taken < offered, taken + " buffers taken of " + offered)
        tryCompare(label, "text", Translator.announceTakenShort.arg(taken).arg(offered))
        tryVerify(() => capture.capturing && capture.frameCount > 2, 30000)
        stopCapture(page)
        tryCompare(capture, "takenBufferCount", 0)
        verify(!label.text.startsWith(Translator.announceTakenShort.split("%1")[0]), label.text)
        findChild(panel, "announceCount").value = 8
        tryCompare(capture, "announceBufferCount", 8)
        mouseClick(button(page, "bufferButton"))
    }

    function test_5_startStopCyclesWhileRecordingAndShooting() {
        const page = makePage()
        const oper = findChild(delegateOf(page), "streamOper")
        startCapture(page)
        GlobalConfig.imageSavePath = testEnv.makeDir("cycles")
        GlobalConfig.continuousShotSetting = "Y10fN1f"
        mouseClick(button(page, "continuousShotButton"))
        oper.record(testEnv.makeDir("cycles_video") + "/cycles.mpg")
        tryVerify(() => oper.continuousSaver.running && oper.recorder.running, 10000)
        // Each stop ends both; each cycle starts them again on the new run.
        for (let i = 0; i < 50; ++i) {
            stopCapture(page)
            startCapture(page)
            mouseClick(button(page, "continuousShotButton"))
            oper.record(testEnv.tempDir + "/cycles_video/cycles_" + i + ".mpg")
        }
        stopCapture(page)
        tryVerify(() => !oper.continuousSaver.running && !oper.recorder.running, 30000)
        compare(testEnv.heldBuffers(capture), 0)
        GlobalConfig.continuousShotSetting = "Y1fY100f"
    }

    function test_6_closingTheTabWhileCapturing() {
        const page = makePage()
        startCapture(page)
        findChild(page, "tabs").itemAt(0).closed()
        compare(page.model.count, 0)
        verify(capture.running)  // the controller owns the capture: closing a tab does not stop it
        capture.cancel()
        tryVerify(() => !capture.running, 30000)
        compare(testEnv.heldBuffers(capture), 0)
    }

    function test_7_unloadingTheProducerWhileCapturing() {
        const page = makePage()
        startCapture(page)
        gentlCombo.unloadCti(testEnv.cxpCti)
        tryVerify(() => gentlCombo.captures[streamPath] === undefined, 60000)
        capture = null
        verify(!findChild(delegateOf(page), "streamOper").enabled)
        loadProducer()
        verify(capture)
    }
}
