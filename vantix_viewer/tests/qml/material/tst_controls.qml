import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material as M
import QtTest
import QtCore
import VtxUtils
import VantixViewerData
import VantixViewer
import ViewerTest

TestCase {
    id: tc
    name: "Controls"
    when: windowShown
    width: 800
    height: 600
    visible: true

    // Plain digits, as refText counts them (a grouping locale would show 99,999).
    Component { id: spinComp; SpinBox { from: 1; to: 99999; value: 1; editable: true; locale: Qt.locale("C") } }
    Component { id: negSpinComp; SpinBox { from: -500; to: -10 } }
    Component { id: revSpinComp; SpinBox { from: 10; to: 1 } }
    Component { id: realSpinComp; RealSpinBox { } }
    Component { id: fieldComp; TextField { } }
    Component { id: buttonComp; Button { text: "Go" } }
    Component { id: switchComp; Switch { } }
    Component { id: comboComp; ComboBox { model: ["a", "bbbbbbbbbbbbbbbb"] } }
    Component { id: sliderComp; RangeSlider { width: 400 } }
    Component { id: refreshComp; RefreshButton { } }
    Component { id: searchComp; SearchBar { width: 200 } }
    Component { id: crumbComp; BreadCrumb { width: 600; height: 40 } }
    Component { id: dialogComp; FileDialog { width: 600; height: 400 } }
    Component { id: highlightComp; HighlightViewDelegate { } }

    function test_setResolvesToMaterialFiles() {
        const tf = createTemporaryObject(fieldComp, tc)
        compare(tf.textFieldHeight, 32)
        compare(tf.implicitHeight, 32)
        compare(tf.implicitWidth, 120)
        const sw = createTemporaryObject(switchComp, tc)
        verify(!(sw instanceof SwitchDelegate))
        verify(sw.implicitHeight >= sw.indicator.implicitHeight + 16)
        const hl = createTemporaryObject(highlightComp, tc)
        compare(hl.border.color, Qt.color("#0B84FF"))
    }

    function test_spinBoxLeavesRoomForTo() {
        const s = createTemporaryObject(spinComp, tc)
        compare(s.implicitHeight, 32)
        compare(s.refText, "99999")
        const w1 = s.implicitWidth
        s.value = 99999
        compare(s.implicitWidth, w1, "no growth while the value grows")
        // Indicators are squares as high as the control, counted into the paddings.
        compare(s.up.indicator.width, s.height)
        compare(s.leftPadding, s.height)
        compare(s.rightPadding, s.height)
        verify(w1 >= s.contentItem.implicitWidth + 2 * s.height)
        const n = createTemporaryObject(negSpinComp, tc)
        compare(n.refText, "-10")
        const r = createTemporaryObject(revSpinComp, tc)
        compare(r.validator.bottom, 1)
        compare(r.validator.top, 10)
    }

    function test_realSpinBoxEnablesByExactText_data() {
        return [
            { tag: "at from", value: "0", from: "0", to: "100", minus: false, plus: true },
            { tag: "1.0 is not 1", value: "1.0", from: "1", to: "100", minus: true, plus: true },
            { tag: "at to", value: "100", from: "0", to: "100", minus: true, plus: false },
            { tag: "outside", value: "500", from: "0", to: "100", minus: true, plus: true }
        ]
    }
    function test_realSpinBoxEnablesByExactText(data) {
        const r = createTemporaryObject(realSpinComp, tc, { from: data.from, to: data.to })
        r.value = data.value
        compare(findChild(r, "minusButton").enabled, data.minus)
        compare(findChild(r, "plusButton").enabled, data.plus)
    }

    function test_realSpinBoxStepsOnlyReport() {
        const r = createTemporaryObject(realSpinComp, tc, { value: "5" })
        let up = 0, down = 0
        r.increased.connect(() => ++up)
        r.decreased.connect(() => ++down)
        mouseClick(findChild(r, "plusButton"))
        mouseClick(findChild(r, "minusButton"))
        compare(up, 1)
        compare(down, 1)
        compare(r.value, "5")
        r.stepSize = ""
        verify(!findChild(r, "plusButton").visible)
        compare(r.leftPadding, 2)
        compare(r.rightPadding, 2)
        r.enabled = false
        verify(!findChild(r, "plusButton").enabled)
    }

    function test_buttonSizes() {
        const b = createTemporaryObject(buttonComp, tc)
        compare(b.implicitHeight, 24 + 8)
        verify(b.implicitWidth >= 64)
        b.enabled = false
        compare(b.contentItem.color, b.M.Material.hintTextColor)
    }

    function test_comboWidthFromContent() {
        const c = createTemporaryObject(comboComp, tc, { implicitContentWidthPolicy: ComboBox.WidestText })
        compare(c.implicitHeight, 32)
        verify(c.implicitWidth < 400)
        verify(c.implicitWidth > c.indicator.width)
    }

    function test_rangeSliderTicks_data() {
        return [
            { tag: "continuous", from: 0, to: 10, step: 0, snap: RangeSlider.NoSnap, ticks: 0 },
            { tag: "no SnapAlways", from: 0, to: 10, step: 2, snap: RangeSlider.SnapOnRelease, ticks: 0 },
            { tag: "uneven step", from: 0, to: 10, step: 3, snap: RangeSlider.SnapAlways, ticks: 0 },
            { tag: "range 10 step 2", from: 0, to: 10, step: 2, snap: RangeSlider.SnapAlways, ticks: 6 },
            { tag: "96 steps fit 388", from: 0, to: 96, step: 1, snap: RangeSlider.SnapAlways, ticks: 97 },
            { tag: "97 steps do not", from: 0, to: 97, step: 1, snap: RangeSlider.SnapAlways, ticks: 0 }
        ]
    }
    function test_rangeSliderTicks(data) {
        const s = createTemporaryObject(sliderComp, tc, { from: data.from, to: data.to, stepSize: data.step, snapMode: data.snap })
        s.width = 388 + s.leftPadding + s.rightPadding
        compare(s.background.width, 388)
        const groove = s.background.children[0]
        compare(groove.repeater.count, data.ticks)
        if (data.ticks === 0)
            compare(groove.width, 388 - s.first.implicitHandleWidth)
    }

    function test_refreshButtonFinishesItsTurn() {
        const b = createTemporaryObject(refreshComp, tc)
        compare(b.highlighted, false)
        b.refreshing = true
        compare(b.highlighted, true)
        wait(200)
        b.refreshing = false
        compare(b.highlighted, false)
        // The animator writes the angle when it stops: a turn run to its end rests at 360.
        tryCompare(b, "rotation", 360, 3000)
    }

    function test_searchBarClearButton() {
        const s = createTemporaryObject(searchComp, tc)
        const clear = findChild(s, "clearButton")
        const pad = s.rightPadding
        verify(!clear.visible)
        s.text = "x"
        verify(clear.visible)
        compare(s.rightPadding, pad)
        mouseClick(clear)
        compare(s.text, "")
        verify(!clear.visible)
    }

    function crumbs(bar) {
        const out = []
        for (let i = 0; i < bar.model.count; ++i)
            out.push((bar.model.get(i).isSeparator ? ">" : "") + bar.model.get(i).dirName)
        return out
    }

    function test_breadCrumbKeepsTheCommonPrefix() {
        const base = vvUtil.toLocalFile(StandardPaths.writableLocation(StandardPaths.AppConfigLocation))
        verify(vvUtil.writeFile(vvUtil.toUrl(base + "/crumbs/a/b/keep"), "x"))
        verify(vvUtil.writeFile(vvUtil.toUrl(base + "/crumbs/c/keep"), "x"))
        const bar = createTemporaryObject(crumbComp, tc, { folder: vvUtil.toUrl(base + "/crumbs/a") })
        const first = crumbs(bar)
        compare(first[first.length - 1], "a")
        const firstItem = bar.itemAtIndex(0)
        bar.folder = vvUtil.toUrl(base + "/crumbs/a/b")
        compare(crumbs(bar), first.concat([">a", "b"]))
        compare(bar.itemAtIndex(0), firstItem, "the prefix keeps its delegates")
        compare(bar.currentFolder, vvUtil.toUrl(base + "/crumbs/a/b"))
        bar.folder = vvUtil.toUrl(base + "/crumbs/c")
        compare(crumbs(bar), first.slice(0, first.length - 1).concat(["c"]))
        // Clicking an earlier crumb makes it the last one.
        const n = bar.model.count
        bar.positionViewAtBeginning()
        mouseClick(bar.itemAtIndex(0))
        compare(bar.model.count, 1)
        compare(bar.currentFolder, "file:///")
        // The root alone: one crumb, no separator.
        bar.folder = "file:///"
        compare(crumbs(bar), ["/"])
        verify(n > 1)
    }

    function test_fileDialogFilterParsing_data() {
        return [
            { tag: "cti", entry: "Common Transport Interface (*.cti)", patterns: ["*.cti"] },
            { tag: "two with blanks", entry: "Images ( *.png , *.jpg )", patterns: ["*.png", "*.jpg"] },
            { tag: "blank-separated stay one", entry: "Images (*.png *.jpg)", patterns: ["*.png *.jpg"] },
            { tag: "no parentheses", entry: "All files", patterns: [""] },
            { tag: "last parentheses", entry: "x (y) (*.a,*.b)", patterns: ["*.a", "*.b"] }
        ]
    }
    function test_fileDialogFilterParsing(data) {
        const d = createTemporaryObject(dialogComp, tc)
        compare(d.parseNameFilter(data.entry), data.patterns)
    }

    function test_fileDialogButtons() {
        const base = vvUtil.toLocalFile(StandardPaths.writableLocation(StandardPaths.AppConfigLocation)) + "/dlg"
        verify(vvUtil.writeFile(vvUtil.toUrl(base + "/sub/x.txt"), "x"))
        verify(vvUtil.writeFile(vvUtil.toUrl(base + "/producer.cti"), "x"))
        verify(vvUtil.writeFile(vvUtil.toUrl(base + "/notes.txt"), "x"))
        const d = createTemporaryObject(dialogComp, tc, {
            nameFilters: ["Common Transport Interface (*.cti)"], currentFolder: vvUtil.toUrl(base) })
        d.open()
        tryCompare(d, "opened", true)
        const list = d.contentItem
        tryCompare(list, "count", 2)   // the folder and the .cti file
        const open = findChild(d.footer, "openButton")
        verify(!open.enabled, "nothing chosen")
        compare(d.selectedFile, "")
        // The view's own current row is no choice of the user's.
        list.currentIndex = 1
        verify(!open.enabled, "a current row nobody chose")
        compare(d.selectedFile, "")
        mouseClick(list.itemAtIndex(0))
        compare(list.currentItem.fileName, "sub")
        verify(!open.enabled, "a folder is chosen")
        compare(d.selectedFile, vvUtil.toUrl(base + "/sub"))
        mouseClick(list.itemAtIndex(1))
        compare(list.currentItem.fileName, "producer.cti")
        verify(open.enabled)
        compare(d.selectedFile, vvUtil.toUrl(base + "/producer.cti"))
        compare(open.text, Translator.openFile)
        // Keys choose as clicks do.
        list.forceActiveFocus()
        keyClick(Qt.Key_Up)
        compare(d.selectedFile, vvUtil.toUrl(base + "/sub"))
        verify(!open.enabled)
        keyClick(Qt.Key_Down)
        compare(d.selectedFile, vvUtil.toUrl(base + "/producer.cti"))
        verify(open.enabled)

        // Another folder and back: nothing of the choice stays, though the same file is listed
        // at the same row again.
        d.currentFolder = vvUtil.toUrl(base + "/sub")
        verify(!open.enabled, "chosen in the folder left")
        compare(d.selectedFile, "")
        d.currentFolder = vvUtil.toUrl(base)
        tryCompare(list, "count", 2)
        verify(!open.enabled, "nothing chosen after coming back")
        compare(d.selectedFile, "")
        const up = findChild(d.header, "upLevelButton")
        verify(up.enabled)
        d.close()
        tryCompare(d, "opened", false)
        verify(!up.enabled, "disabled while the dialog is closed")
    }

    // The path bar names the folder whose files are listed, however the folder was changed.
    function test_fileDialogPathBarFollowsTheFolder() {
        const base = vvUtil.toLocalFile(StandardPaths.writableLocation(StandardPaths.AppConfigLocation)) + "/bar"
        verify(vvUtil.writeFile(vvUtil.toUrl(base + "/a/sub/x.txt"), "x"))
        verify(vvUtil.writeFile(vvUtil.toUrl(base + "/b/one.cti"), "x"))
        const d = createTemporaryObject(dialogComp, tc, { currentFolder: vvUtil.toUrl(base + "/a") })
        d.open()
        tryCompare(d, "opened", true)
        const list = d.contentItem
        const bar = findChild(d.header, "pathBar")
        verify(bar)
        const listed = name => tryVerify(() => list.count === 1 && list.itemAtIndex(0)
                                         && list.itemAtIndex(0).fileName === name, 5000, "lists " + name)
        const lastCrumb = () => bar.model.get(bar.model.count - 1).dirName
        listed("sub")
        compare(lastCrumb(), "a")

        // Set from code on the open dialog after its first listing, as the viewer does.
        d.currentFolder = vvUtil.toUrl(base + "/b")
        listed("one.cti")
        compare(lastCrumb(), "b")
        compare(bar.currentFolder, vvUtil.toUrl(base + "/b"))

        // Up one level: the bar and the list go together.
        mouseClick(findChild(d.header, "upLevelButton"))
        compare(d.currentFolder, vvUtil.toUrl(base))
        compare(lastCrumb(), "bar")
        tryCompare(list, "count", 2)   // a and b

        // Into a folder by double click.
        mouseDoubleClickSequence(list.itemAtIndex(0))
        compare(d.currentFolder, vvUtil.toUrl(base + "/a"))
        compare(lastCrumb(), "a")
        listed("sub")

        // An earlier crumb chosen in the bar lists that folder.
        const n = bar.model.count
        bar.positionViewAtEnd()
        const parentCrumb = bar.itemAtIndex(n - 3)   // "bar", left of the separator before "a"
        verify(parentCrumb)
        mouseClick(parentCrumb)
        compare(d.currentFolder, vvUtil.toUrl(base))
        compare(bar.model.count, n - 2)
        compare(lastCrumb(), "bar")
        tryCompare(list, "count", 2)
    }

    // Save mode: a name typed into the field names the file: a bare name inside the folder shown,
    // a full path as typed, the default suffix added to a name without one; the button reads the
    // accept label and waits for a name that is no folder.
    function test_fileDialogSaveModeNamesTheFile_data() {
        return [
            { tag: "bare name", typed: "clip", file: "/save/clip.mpg" },
            { tag: "name with suffix", typed: "clip.avi", file: "/save/clip.avi" },
            { tag: "dotted folder, bare name", typed: "a.b/clip", file: "/save/a.b/clip.mpg" },
            { tag: "hidden name", typed: ".clip", file: "/save/.clip.mpg" },
            { tag: "blanks around", typed: "  clip  ", file: "/save/clip.mpg" },
            { tag: "full path", typed: "$BASE/other/clip", file: "/other/clip.mpg" },
            { tag: "a folder", typed: "sub", file: "/save/sub.mpg", disabled: true },
            { tag: "ends in a slash", typed: "clip/", file: "", disabled: true },
            { tag: "nothing", typed: "", file: "", disabled: true }
        ]
    }
    function test_fileDialogSaveModeNamesTheFile(data) {
        const base = vvUtil.toLocalFile(StandardPaths.writableLocation(StandardPaths.AppConfigLocation))
        verify(vvUtil.writeFile(vvUtil.toUrl(base + "/save/sub/x.txt"), "x"))
        const d = createTemporaryObject(dialogComp, tc, {
            fileMode: FileDialog.SaveFile, acceptLabel: "Record", defaultSuffix: "mpg",
            nameFilters: ["MPEG-1 video (*.mpg)"], currentFolder: vvUtil.toUrl(base + "/save") })
        d.open()
        tryCompare(d, "opened", true)
        tryCompare(d.contentItem, "count", 1)   // the folder "sub"
        const field = findChild(d.header, "fileNameField")
        verify(field.visible)
        mouseClick(field)
        const typed = data.typed.replace("$BASE", base)
        for (const ch of typed)
            keyClick(ch)
        compare(field.text, typed)
        compare(vvUtil.toLocalFile(d.selectedFile), data.file === "" ? "" : base + data.file)
        const button = findChild(d.footer, "openButton")
        compare(button.text, "Record")
        compare(button.enabled, !data.disabled)
    }

    // Opened again, the dialog shows the last name selected: typing replaces it.
    function test_fileDialogSaveModeSelectsTheLastName() {
        const base = vvUtil.toLocalFile(StandardPaths.writableLocation(StandardPaths.AppConfigLocation)) + "/again"
        verify(vvUtil.writeFile(vvUtil.toUrl(base + "/x.txt"), "x"))
        const d = createTemporaryObject(dialogComp, tc, {
            fileMode: FileDialog.SaveFile, defaultSuffix: "mpg", currentFolder: vvUtil.toUrl(base) })
        d.open()
        tryCompare(d, "opened", true)
        const field = findChild(d.header, "fileNameField")
        tryVerify(() => field.activeFocus, 5000, "the name field takes the keys")
        for (const ch of "first")
            keyClick(ch)
        d.reject()
        tryCompare(d, "opened", false)
        d.open()
        tryCompare(d, "opened", true)
        tryVerify(() => field.activeFocus, 5000, "the name field takes the keys again")
        compare(field.selectedText, "first")
        for (const ch of "second")
            keyClick(ch)
        compare(field.text, "second")
        compare(vvUtil.toLocalFile(d.selectedFile), base + "/second.mpg")
    }

    function test_fileDialogSaveModeTakesAListedName() {
        const base = vvUtil.toLocalFile(StandardPaths.writableLocation(StandardPaths.AppConfigLocation)) + "/over"
        verify(vvUtil.writeFile(vvUtil.toUrl(base + "/old.cfg"), "x"))
        verify(vvUtil.writeFile(vvUtil.toUrl(base + "/notes.txt"), "x"))
        const d = createTemporaryObject(dialogComp, tc, {
            fileMode: FileDialog.SaveFile, defaultSuffix: "cfg", nameFilters: ["Config files (*.cfg)"],
            currentFolder: vvUtil.toUrl(base) })
        d.open()
        tryCompare(d, "opened", true)
        tryCompare(d.contentItem, "count", 1)   // the filter leaves old.cfg only
        mouseClick(d.contentItem.itemAtIndex(0))
        compare(findChild(d.header, "fileNameField").text, "old.cfg")
        compare(d.selectedFile, vvUtil.toUrl(base + "/old.cfg"))
        verify(findChild(d.footer, "openButton").enabled)
    }

    // A folder that is not there: the nearest existing one above it is listed and named.
    function test_fileDialogShowsTheNearestExistingFolder() {
        const base = vvUtil.toLocalFile(StandardPaths.writableLocation(StandardPaths.AppConfigLocation)) + "/near"
        verify(vvUtil.writeFile(vvUtil.toUrl(base + "/here.cfg"), "x"))
        const d = createTemporaryObject(dialogComp, tc, {
            fileMode: FileDialog.SaveFile, currentFolder: vvUtil.toUrl(base + "/Videos/missing") })
        d.open()
        tryCompare(d, "opened", true)
        tryVerify(() => d.contentItem.count === 1 && d.contentItem.itemAtIndex(0)
                        && d.contentItem.itemAtIndex(0).fileName === "here.cfg")
        const bar = findChild(d.header, "pathBar")
        compare(bar.model.get(bar.model.count - 1).dirName, "near")
        findChild(d.header, "fileNameField").text = "clip.mpg"
        compare(d.selectedFile, vvUtil.toUrl(base + "/clip.mpg"))
    }

    function test_fileDialogWithoutFolderShowsTheListedOne() {
        const d = createTemporaryObject(dialogComp, tc)
        verify(d.currentFolder.toString() !== "")
        const bar = findChild(d.header, "pathBar")
        compare(bar.currentFolder, d.currentFolder)
    }
}
