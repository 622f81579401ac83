import QtQuick
import QtQuick.Controls
import QtTest
import VantixViewer
import VantixViewerData
import ViewerTest
import VtxUtils
import QtCore

// The capture and misc settings pages, the settings dialog and the buffer panel on a fake capture.
TestCase {
    id: tc
    visible: true
    name: "Settings"
    when: windowShown
    width: 1200
    height: 900

    Component { id: shotComponent; ShotSettings {} }
    Component { id: miscComponent; MiscSettings {} }
    Component { id: dialogComponent; GSettings { width: 900; height: 600 } }
    Component { id: captureComponent; FakeCapture {} }
    Component {
        id: bufferComponent
        BufferSettings { capture: null }
    }

    function init() {
        GlobalConfig.continuousShotSetting = "Y1fY100f"
        GlobalConfig.imageSaveQuality = 95
        GlobalConfig.imageSaveFormat = ".jpg"
        GlobalConfig.imageFileNamePrefix = "image_"
        GlobalConfig.imageFileBaseName = "datetime"
        GlobalConfig.defaultUserLevel = "beginner"
        GlobalConfig.featureNameFrom = "DisplayName"
        GlobalConfig.moduleRefreshStyle = "manual"
    }

    function child(root, name) {
        const found = findChild(root, name)
        verify(found, name)
        return found
    }

    function test_continuousTextEditedPartByPart() {
        const page = createTemporaryObject(shotComponent, tc)
        const flag0 = child(page, "flag0"), count1 = child(page, "count1"), unit1 = child(page, "unit1")
        verify(flag0.checked)
        mouseClick(flag0)
        compare(GlobalConfig.continuousShotSetting, "N1fY100f")
        count1.value = 250
        count1.valueModified()
        compare(GlobalConfig.continuousShotSetting, "N1fY250f")
        unit1.activated(2)
        compare(unit1.currentIndex, 2)
        compare(GlobalConfig.continuousShotSetting, "N1fY250s")
        compare(child(page, "unit0").currentIndex, 0)
    }

    function test_intervalUnitChangesOnlyTheFirstWhenBothAreEqual() {
        const page = createTemporaryObject(shotComponent, tc)
        const unit0 = child(page, "unit0")
        unit0.activated(3)
        compare(unit0.currentIndex, 3)
        compare(GlobalConfig.continuousShotSetting, "Y1minY100f")
        compare(child(page, "unit1").currentIndex, 0)
    }

    function test_textMissingAPartLeavesItsControlsEmpty() {
        GlobalConfig.continuousShotSetting = "Y1f"
        const page = createTemporaryObject(shotComponent, tc)
        verify(child(page, "flag0").checked)
        verify(!child(page, "flag1").checked)
        compare(child(page, "unit1").currentIndex, -1)
        compare(child(page, "unit0").currentIndex, 0)
        compare(GlobalConfig.continuousShotSetting, "Y1f")
    }

    function test_qualityBands() {
        const page = createTemporaryObject(shotComponent, tc)
        mouseClick(child(page, "quality_qualityMedium"))
        compare(GlobalConfig.imageSaveQuality, 85)
        GlobalConfig.imageSaveQuality = 90
        verify(child(page, "quality_qualityHigh").checked)
        verify(!child(page, "quality_qualityMedium").checked)
        GlobalConfig.imageSaveQuality = 101
        for (const k of ["qualityUltraLow", "qualityLow", "qualityMedium", "qualityHigh", "qualityUltraHigh"])
            verify(!child(page, "quality_" + k).checked, k)
    }

    function test_formatEnablesQuality() {
        const page = createTemporaryObject(shotComponent, tc)
        const box = child(page, "formatBox"), row = child(page, "qualityRow")
        box.activated(3)
        compare(box.currentIndex, 3)
        compare(GlobalConfig.imageSaveFormat, ".png")
        verify(!row.enabled)
        box.activated(1)
        compare(box.currentIndex, 1)
        compare(GlobalConfig.imageSaveFormat, ".jpg")
        verify(row.enabled)
        GlobalConfig.imageSaveFormat = ".webp"
        compare(box.currentIndex, -1)
    }

    function test_exampleFollowsEveryChange() {
        const page = createTemporaryObject(shotComponent, tc)
        const ex = child(page, "example")
        Translator.langSel = "en_US"
        // Spelled as the savers write the names (a continuous shot's files read
        // image_2026-12-15_17-50-27.711913627.jpg; sequence numbers have six digits).
        verify(/^Example: {2}image_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.\d{9}\.jpg$/.test(ex.text), ex.text)
        GlobalConfig.imageFileBaseName = "sequence"
        GlobalConfig.imageFileNamePrefix = "cam_"
        GlobalConfig.imageSaveFormat = ".bmp"
        compare(ex.text, Translator.imageFileExample + "cam_000123.bmp")
    }

    function test_prefixFieldsRefuseSlashAndNul() {
        const page = createTemporaryObject(shotComponent, tc)
        const field = child(page, "prefixField")
        field.forceActiveFocus()
        field.selectAll()
        keySequence("a")
        keyClick(Qt.Key_Slash)
        keySequence("b")
        keyClick(Qt.Key_Return)
        compare(GlobalConfig.imageFileNamePrefix, "ab")
        const panel = createTemporaryObject(bufferComponent, tc)
        const bp = child(panel, "bufferPrefix")
        verify(!bp.validator.regularExpression.test("x/y") || bp.validator.regularExpression.exec("x/y")[0] !== "x/y")
    }

    function test_miscPage() {
        const page = createTemporaryObject(miscComponent, tc)
        mouseClick(child(page, "level_guru"))
        compare(GlobalConfig.defaultUserLevel, "guru")
        mouseClick(child(page, "name_Name"))
        compare(GlobalConfig.featureNameFrom, "Name")
        mouseClick(child(page, "moduleRefreshStyle_auto"))
        compare(GlobalConfig.moduleRefreshStyle, "auto")
        GlobalConfig.defaultUserLevel = "expert"
        verify(child(page, "level_expert").checked)
    }

    function test_dialogOpensOnThePageAndSavesOnClose() {
        const d = createTemporaryObject(dialogComponent, tc)
        d.openAt(1)
        tryCompare(d, "opened", true)
        compare(d.currentIndex, 1)
        GlobalConfig.featureNameFrom = "Name"
        d.close()
        tryCompare(d, "visible", false)
        const folder = vvUtil.toLocalFile(StandardPaths.writableLocation(StandardPaths.AppConfigLocation))
        const saved = JSON.parse(FileIO.read(folder + "/config.json"))
        compare(saved.featureNameFrom, "Name")
    }

    // While another program holds the settings' lock nothing is written over its changes, and the
    // save does not wait for it (the window stays live); the note names the holder. Once it lets
    // go, the next save goes through.
    function test_saveRefusedWhileAnotherProgramHoldsTheLock() {
        const path = vvUtil.toLocalFile(StandardPaths.writableLocation(StandardPaths.AppConfigLocation)) + "/config.json"
        verify(GlobalConfig.save())
        const before = FileIO.read(path)
        verify(testEnv.holdLock(path))
        const wanted = GlobalConfig.featureNameFrom === "Name" ? "DisplayName" : "Name"
        GlobalConfig.featureNameFrom = wanted
        verify(!GlobalConfig.save())
        compare(FileIO.read(path), before)
        compare(GlobalConfig.saveRefused.indexOf(path + " is being written by another program (viewer_streams_tests, process "),
                0, GlobalConfig.saveRefused)
        testEnv.releaseLock()
        verify(GlobalConfig.save())
        compare(GlobalConfig.saveRefused, "")
        verify(!("saveRefused" in JSON.parse(FileIO.read(path))))
        compare(JSON.parse(FileIO.read(path)).featureNameFrom, wanted)
    }

    function test_bufferPanelCounts() {
        const cap = createTemporaryObject(captureComponent, tc)
        const panel = createTemporaryObject(bufferComponent, tc, { capture: cap })
        const announce = child(panel, "announceCount"), keep = child(panel, "keepCount")
        compare(announce.value, 8)
        compare(keep.to, 6)
        keep.value = 6
        tryCompare(cap, "keepBufferCount", 6)
        keep.value = 7  // above announce - 2: the box refuses
        compare(keep.value, 6)
        announce.value = 5
        tryCompare(cap, "announceBufferCount", 5)
        compare(keep.to, 3)
        tryCompare(cap, "keepBufferCount", 3)
        // What the capture holds shows again after each write.
        cap.keepBufferCount = 2
        compare(keep.value, 2)
    }

    // While the capture runs, the limit read before its start stays shown (read then, the run's
    // own buffers counted against it: "at most 0"); after the run it is read again.
    function test_bufferPanelKeepsTheLimitWhileRunning() {
        const cap = createTemporaryObject(captureComponent, tc)
        cap.memoryLimit = 175
        const panel = createTemporaryObject(bufferComponent, tc, { capture: cap })
        const limit = child(panel, "announceLimit")
        compare(limit.text, "内存最多容纳 175 个")
        compare(child(panel, "announceCount").to, 175)
        cap.memoryLimit = 0
        cap.start()
        tryCompare(cap, "capturing", true)
        compare(limit.text, "内存最多容纳 175 个")
        cap.cancel()
        compare(limit.text, "内存最多容纳 0 个")
    }

    // While a run holds its buffers the panel says how many it holds, and that it holds fewer than
    // asked when memory ran short after the limit was read; after the run the limit again.
    function test_bufferPanelTellsWhatTheRunHolds_data() {
        return [
            { tag: "all asked", asked: 175, taken: 175, text: "本次采集取得 175 个" },
            { tag: "fewer than asked", asked: 175, taken: 165, text: "本次采集只取得 165 个（申请 175 个，内存不足）" },
        ]
    }
    function test_bufferPanelTellsWhatTheRunHolds(data) {
        const cap = createTemporaryObject(captureComponent, tc)
        cap.memoryLimit = 175
        cap.announceBufferCount = data.asked
        const panel = createTemporaryObject(bufferComponent, tc, { capture: cap })
        const limit = child(panel, "announceLimit")
        cap.takenBufferCount = data.taken
        cap.start()
        tryCompare(cap, "capturing", true)
        compare(limit.text, data.text)
        cap.memoryLimit = 170
        cap.takenBufferCount = 0
        cap.cancel()
        compare(limit.text, "内存最多容纳 170 个")
    }

    function test_bufferPanelWithoutCapture() {
        const panel = createTemporaryObject(bufferComponent, tc)
        compare(child(panel, "announceCount").value, 4)
        compare(child(panel, "keepCount").to, 0)
        mouseClick(child(panel, "saveAllButton"))  // "0,-1": refused by the saver, nothing else happens
        tryCompare(panel.saver, "running", false)
    }

    function test_bufferPanelFileName() {
        const panel = createTemporaryObject(bufferComponent, tc)
        const field = child(panel, "bufferPrefix")
        compare(panel.fileName(), "image_{sequence:06d}.jpg")
        field.text = "a{b}"
        compare(panel.fileName(), "a{{b}}{sequence:06d}.jpg")
        child(panel, "bufferFormat").currentIndex = 3
        compare(panel.fileName(), "a{{b}}{sequence:06d}.png")
    }
}
