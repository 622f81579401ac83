import QtQuick
import QtTest
import QtCore
import VtxUtils
import VantixViewerData

TestCase {
    id: tc
    name: "Data"

    readonly property string cfgFolder: vvUtil.toLocalFile(StandardPaths.writableLocation(StandardPaths.AppConfigLocation))
    readonly property var defaults: ({
        debugMode: false, moduleTreeWidth: 300, moduleTreeAutoExpand: true, featureTreeWidth: 600,
        featureTreeAutoExpand: true, recentFiles: [], moduleRefreshStyle: "manual",
        autoRefreshModuleInterval: 1000, invalidateAllWhenChanged: true, featureRefreshStyle: "manual",
        autoRefreshFeatureInterval: 1000, defaultUserLevel: "beginner", featureNameFrom: "DisplayName",
        announceBufferCount: 8, singleShotManualPath: false, imageSaveAutoCreateSubDir: true,
        imageSaveFormat: ".jpg", imageSaveQuality: 95, imageFileNamePrefix: "image_",
        imageFileBaseName: "datetime", continuousShotSetting: "Y1fY100f"
    })
    readonly property var order: ["debugMode", "moduleTreeWidth", "moduleTreeAutoExpand", "featureTreeWidth",
        "featureTreeAutoExpand", "recentFiles", "moduleRefreshStyle", "autoRefreshModuleInterval",
        "invalidateAllWhenChanged", "featureRefreshStyle", "autoRefreshFeatureInterval", "defaultUserLevel",
        "featureNameFrom", "announceBufferCount", "imageSavePath", "videoSavePath", "singleShotManualPath",
        "imageSaveAutoCreateSubDir", "imageSaveFormat", "imageSaveQuality", "imageFileNamePrefix",
        "imageFileBaseName", "continuousShotSetting"]

    // Every setting at its default, an empty settings file, and that read as this program's start.
    function resetConfig() {
        for (const k in defaults)
            GlobalConfig[k] = defaults[k]
        writeConfig("{}")
        GlobalConfig.load()
    }
    function writeConfig(text) {
        verify(vvUtil.writeFile(vvUtil.toUrl(cfgFolder + "/config.json"), text))
    }

    function test_1_propertyListIsTheTwentyThreeSettingsInOrder() {
        compare(GlobalConfig.__propertyNames, order)
    }

    function test_saveWritesTabIndentedMembersInOrder() {
        resetConfig()
        GlobalConfig.recentFiles = ["/a.cti", "/b.cti"]
        GlobalConfig.save()
        const text = FileIO.read(cfgFolder + "/config.json")
        const keys = text.split("\n").filter(l => l.startsWith("\t\"")).map(l => l.match(/^\t"([^"]+)"/)[1])
        compare(keys, order)
        verify(text.indexOf("\t\"recentFiles\": [\n\t\t\"/a.cti\",\n\t\t\"/b.cti\"\n\t]") >= 0, text)
        // Round trip: what was saved loads back.
        GlobalConfig.recentFiles = []
        GlobalConfig.moduleTreeWidth = 1
        GlobalConfig.load()
        compare(GlobalConfig.recentFiles, ["/a.cti", "/b.cti"])
        compare(GlobalConfig.moduleTreeWidth, 300)
    }

    function test_partialFileKeepsDefaultsOfMissingMembers() {
        resetConfig()
        writeConfig('{"debugMode": true}')
        GlobalConfig.load()
        compare(GlobalConfig.debugMode, true)
        for (const k in defaults)
            if (k !== "debugMode")
                compare(GlobalConfig[k], defaults[k], k)
    }

    function test_badFilesKeepEverythingWithOneErrorLine_data() {
        return [
            { tag: "broken", text: '{"debugMode": tru' },
            { tag: "array", text: '[1, 2]' },
            { tag: "empty", text: '' },
            { tag: "null", text: 'null' }
        ]
    }
    function test_badFilesKeepEverythingWithOneErrorLine(data) {
        resetConfig()
        writeConfig(data.text)
        GlobalConfig.load()
        for (const k in defaults)
            compare(GlobalConfig[k], defaults[k], k)
    }

    function test_wrongMemberTypesAreSkipped() {
        resetConfig()
        writeConfig('{"moduleTreeWidth": "wide", "recentFiles": [1, {}], "debugMode": 1, "imageSaveQuality": 50}')
        GlobalConfig.load()
        compare(GlobalConfig.moduleTreeWidth, 300)
        compare(GlobalConfig.recentFiles, [])
        compare(GlobalConfig.debugMode, false)
        compare(GlobalConfig.imageSaveQuality, 50)
    }

    // A value of the right type but outside what the setting may hold takes the default; the
    // members around it still load.
    function test_outOfRangeValuesTakeTheDefault_data() {
        return [
            { tag: "wide module page", name: "moduleTreeWidth", value: 99999 },
            { tag: "narrow feature page", name: "featureTreeWidth", value: 0 },
            { tag: "fraction", name: "featureTreeWidth", value: 400.5 },
            { tag: "fast refresh", name: "autoRefreshModuleInterval", value: 1 },
            { tag: "negative refresh", name: "autoRefreshFeatureInterval", value: -5 },
            { tag: "one buffer", name: "announceBufferCount", value: 1 },
            { tag: "quality", name: "imageSaveQuality", value: 101 },
            { tag: "refresh style", name: "moduleRefreshStyle", value: "sometimes" },
            { tag: "feature refresh style", name: "featureRefreshStyle", value: "" },
            { tag: "user level", name: "defaultUserLevel", value: "wizard" },
            { tag: "feature name", name: "featureNameFrom", value: "Nickname" },
            { tag: "image format", name: "imageSaveFormat", value: ".exe" },
            { tag: "image folder", name: "imageSavePath", value: "  " },
            { tag: "video folder", name: "videoSavePath", value: "" },
            { tag: "shot setting", name: "continuousShotSetting", value: "every frame" },
            { tag: "shot unit", name: "continuousShotSetting", value: "Y1weekY100f" },
            { tag: "recent list", name: "recentFiles", value: ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"] }
        ]
    }
    function test_outOfRangeValuesTakeTheDefault(data) {
        resetConfig()
        const folders = {
            imageSavePath: vvUtil.toLocalFile(StandardPaths.writableLocation(StandardPaths.PicturesLocation)),
            videoSavePath: vvUtil.toLocalFile(StandardPaths.writableLocation(StandardPaths.MoviesLocation))
        }
        GlobalConfig.imageSavePath = "/data/pics"
        GlobalConfig.videoSavePath = "/data/videos"
        GlobalConfig.recentFiles = ["/x.cti"]
        const obj = { debugMode: true, imageSaveQuality: 50 }
        obj[data.name] = data.value
        writeConfig(JSON.stringify(obj))
        GlobalConfig.load()
        compare(GlobalConfig[data.name], folders[data.name] ?? defaults[data.name], data.name)
        compare(GlobalConfig.debugMode, true)
        if (data.name !== "imageSaveQuality")
            compare(GlobalConfig.imageSaveQuality, 50)
    }
    function test_valuesWithinRangeLoad() {
        resetConfig()
        writeConfig('{"moduleTreeWidth": 800, "featureTreeWidth": 200, "autoRefreshModuleInterval": 100, '
                    + '"defaultUserLevel": "guru", "imageSaveFormat": ".png", "continuousShotSetting": "N5msY20s"}')
        GlobalConfig.load()
        compare(GlobalConfig.moduleTreeWidth, 800)
        compare(GlobalConfig.featureTreeWidth, 200)
        compare(GlobalConfig.autoRefreshModuleInterval, 100)
        compare(GlobalConfig.defaultUserLevel, "guru")
        compare(GlobalConfig.imageSaveFormat, ".png")
        compare(GlobalConfig.continuousShotSetting, "N5msY20s")
    }

    function test_imageSaveNameAndDir() {
        resetConfig()
        compare(GlobalConfig.getImageSaveName(), "image_{timestamp:%Y-%m-%d_%H-%M-%S}.jpg")
        GlobalConfig.imageFileBaseName = "sequence"
        GlobalConfig.imageSaveFormat = ".png"
        compare(GlobalConfig.getImageSaveName(), "image_{sequence:06d}.png")
        GlobalConfig.imageSavePath = "/data/pics"
        compare(GlobalConfig.getImageSaveDir(), "/data/pics/{starttime:%Y-%m-%d_%H-%M-%S}")
        GlobalConfig.imageSaveAutoCreateSubDir = false
        compare(GlobalConfig.getImageSaveDir(), "/data/pics")
    }

    function test_imagePrefixIsLiteral_data() {
        return [
            { tag: "braces", prefix: "a{b}", expected: "a{{b}}{sequence:06d}.jpg" },
            { tag: "slash", prefix: "../x/", expected: "image_{sequence:06d}.jpg" },
            { tag: "nul", prefix: "a\u0000b", expected: "image_{sequence:06d}.jpg" },
            { tag: "cjk", prefix: "图像_", expected: "图像_{sequence:06d}.jpg" }
        ]
    }
    function test_imagePrefixIsLiteral(data) {
        resetConfig()
        GlobalConfig.imageFileBaseName = "sequence"
        GlobalConfig.imageFileNamePrefix = data.prefix
        compare(GlobalConfig.getImageSaveName(), data.expected)
    }

    // A file goes to the head of the list once its producer opened; a refused or failed load
    // leaves the list as it was.
    function test_recentList() {
        resetConfig()
        gentlCombo.clear()
        verify(GenTLCombo.loadCti("/p/a.cti"))
        verify(GenTLCombo.loadCti("/p/b.cti"))
        verify(GenTLCombo.loadCti(vvUtil.toUrl("/p/c.cti")))
        compare(gentlCombo.calls, ["load:/p/a.cti", "load:/p/b.cti", "load:/p/c.cti"])
        compare(GlobalConfig.recentFiles, [], "nothing is known to have opened yet")
        gentlCombo.finish("/p/a.cti", true, "")
        gentlCombo.finish("/p/b.cti", false, "not a GenTL producer")
        gentlCombo.finish("/p/c.cti", true, "")
        compare(GlobalConfig.recentFiles, ["/p/c.cti", "/p/a.cti"])
        // An outcome nobody asked for through the views (the start-up producer) is not listed.
        gentlCombo.finish("/p/other.cti", true, "")
        compare(GlobalConfig.recentFiles, ["/p/c.cti", "/p/a.cti"])
        verify(GenTLCombo.loadCti("/p/a.cti"))
        gentlCombo.finish("/p/a.cti", true, "")
        compare(GlobalConfig.recentFiles, ["/p/a.cti", "/p/c.cti"])
        GenTLCombo.unloadCti("/p/b.cti")
        compare(gentlCombo.calls[gentlCombo.calls.length - 1], "unload:/p/b.cti")
    }

    function test_loadRefusesWhatNamesNoFile_data() {
        return [
            { tag: "empty text", path: "" },
            { tag: "empty url", path: Qt.url("") },
            { tag: "relative", path: "a.cti" },
            { tag: "blank", path: "   " }
        ]
    }
    function test_loadRefusesWhatNamesNoFile(data) {
        resetConfig()
        gentlCombo.clear()
        verify(!GenTLCombo.loadCti(data.path))
        compare(gentlCombo.calls, [])
        gentlCombo.finish("", true, "")
        compare(GlobalConfig.recentFiles, [])
    }

    function test_recentListKeepsNewestTenOld() {
        resetConfig()
        const eleven = []
        for (let i = 0; i < 11; ++i)
            eleven.push("/p/" + i + ".cti")
        GlobalConfig.recentFiles = eleven
        GenTLCombo.loadCti("/p/new.cti")
        gentlCombo.finish("/p/new.cti", true, "")
        compare(GlobalConfig.recentFiles.length, 11)
        compare(GlobalConfig.recentFiles[0], "/p/new.cti")
        compare(GlobalConfig.recentFiles[10], "/p/9.cti")
    }

    function test_searchStringToRegExpString_data() {
        return [
            { tag: "Aba", s: " Aba ", expected: "^(?=.*a.*a)(?=.*b).*" },
            { tag: "empty", s: "", expected: "^.*" },
            { tag: "ll", s: "ll", expected: "^(?=.*l.*l).*" },
            { tag: "digits first", s: "x21a1", expected: "^(?=.*1.*1)(?=.*2)(?=.*x)(?=.*a).*" },
            { tag: "regexp characters taken literally", s: "a.b", expected: "^(?=.*a)(?=.*\\.)(?=.*b).*" },
            { tag: "an open parenthesis", s: "w(", expected: "^(?=.*w)(?=.*\\().*" },
            { tag: "backslash and brackets", s: "\\[x]", expected: "^(?=.*\\\\)(?=.*\\[)(?=.*x)(?=.*\\]).*" },
            { tag: "capital I with dot", s: "\u0130", expected: "^(?=.*i).*" },
            { tag: "dotless i", s: "W\u0131dth", expected: "^(?=.*w)(?=.*i)(?=.*d)(?=.*t)(?=.*h).*" }
        ]
    }
    function test_searchStringToRegExpString(data) {
        compare(GlobalData.searchStringToRegExpString(data.s), data.expected)
    }

    function test_searchPatternMatchesCaseInsensitively() {
        const re = new RegExp(GlobalData.searchStringToRegExpString("ll"), "i")
        verify(re.test("AllPixels"))
        verify(!re.test("PixelFormat"))
    }

    // What the user types is found as typed: "w(" and "." find no feature without those characters
    // (they once showed every feature), and "İ" and "ı" find the names with an I, in any case.
    function test_searchTakesTheTypedTextLiterally() {
        const names = ["Width", "Gain", "ExposureTime", "DeviceModelName", "Line.Mode(1)"]
        const found = typed => names.filter(n => new RegExp(GlobalData.searchStringToRegExpString(typed), "i").test(n))
        compare(found("w("), [])
        compare(found("."), ["Line.Mode(1)"])
        compare(found("("), ["Line.Mode(1)"])
        compare(found("W\u0130"), ["Width"])
        compare(found("G\u0130"), ["Gain"])
        compare(found("W\u0131DTH"), ["Width"])
    }

    function test_matchNAndReplaceN() {
        compare(GlobalData.replaceN("a1b2c3", /\d/g, "#", 1), "a1b#c3")
        compare(GlobalData.replaceN("a1b2c3", /\d/g, "#"), "a#b2c3")
        compare(GlobalData.replaceN("a1b2c3", /\d/g, "#", 5), "a1b2c3")
        compare(GlobalData.matchN("a1b2c3", /\d/g, 2), "3")
        compare(GlobalData.matchN("a1b2c3", /\d/g), "1")
        compare(GlobalData.matchN("abc", /\d/g), undefined)
    }

    function test_lists() {
        compare(GlobalData.userLevelList, ["beginner", "expert", "guru"])
        compare(GlobalData.imageFormatList, [".mrd", ".jpg", ".bmp", ".png", ".tiff"])
        compare(GlobalData.featureViewTypes.map(t => t.value),
                ["featureTree", "frequencyUsedFeature", "triggerFeature", "advancedFeature", "favouriteFeature"])
    }

    // One syntax error: the file is reported, kept as it is (a copy beside it) and never written.
    function test_unreadableFileIsKeptAndNeverWritten() {
        resetConfig()
        const text = '{\n\t"debugMode": true,\n}\n'
        writeConfig(text)
        GlobalConfig.load()
        verify(GlobalConfig.unreadableReason.indexOf("line 3") === 0, GlobalConfig.unreadableReason)
        compare(GlobalConfig.unreadableCopy.indexOf(cfgFolder + "/config.json.unreadable"), 0)
        compare(FileIO.read(GlobalConfig.unreadableCopy), text)
        compare(GlobalConfig.debugMode, false)
        GlobalConfig.debugMode = true
        verify(!GlobalConfig.save())
        compare(FileIO.read(cfgFolder + "/config.json"), text)
        resetConfig()
        compare(GlobalConfig.unreadableReason, "")
    }

    // What another viewer wrote since this one read the file stays, unless this one changed it too.
    function test_saveMergesWhatAnotherViewerWrote() {
        resetConfig()
        GlobalConfig.recentFiles = ["/p/a.cti", "/p/b.cti"]
        verify(GlobalConfig.save())
        const other = JSON.parse(FileIO.read(cfgFolder + "/config.json"))
        other.recentFiles = []
        other.featureNameFrom = "Name"
        other.moduleTreeWidth = 250
        writeConfig(JSON.stringify(other, null, "\t"))
        GlobalConfig.imageSaveQuality = 50
        verify(GlobalConfig.save())
        const merged = JSON.parse(FileIO.read(cfgFolder + "/config.json"))
        compare(merged.recentFiles, [])
        compare(merged.featureNameFrom, "Name")
        compare(merged.moduleTreeWidth, 250)
        compare(merged.imageSaveQuality, 50)
        compare(Object.keys(merged), order)
    }

    function test_mergeRecent_data() {
        return [
            { tag: "nothing here", mine: ["/a", "/b"], base: ["/a", "/b"], theirs: ["/c"], expected: ["/c"] },
            { tag: "opened here", mine: ["/n", "/a", "/b"], base: ["/a", "/b"], theirs: ["/c", "/a", "/b"],
              expected: ["/n", "/c", "/a", "/b"] },
            { tag: "moved to the front here", mine: ["/b", "/a"], base: ["/a", "/b"], theirs: ["/c", "/a", "/b"],
              expected: ["/b", "/c", "/a"] },
            { tag: "cleared here", mine: [], base: ["/a", "/b"], theirs: ["/c", "/a", "/b"], expected: ["/c"] },
            { tag: "eleven at most", mine: ["/n"], base: [], theirs: ["/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/10", "/11"],
              expected: ["/n", "/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/10"] }
        ]
    }
    function test_mergeRecent(data) {
        compare(GlobalConfig.__mergeRecent(data.mine, data.base, data.theirs), data.expected)
    }

    function test_splitPath_data() {
        return [
            { tag: "quoted path", text: "录制失败: Could not open '/tmp/x/clip.mpg': File name too long",
              reason: "录制失败: Could not open 'clip.mpg': File name too long", path: "/tmp/x/clip.mpg",
              failure: "录制失败: Could not open 'clip.mpg': File name too long" },
            { tag: "loader repeats the path", text: "open cti \"/p/not_a_producer.cti\" failed: /p/not_a_producer.cti: invalid ELF header",
              reason: "open cti \"not_a_producer.cti\" failed: invalid ELF header", path: "/p/not_a_producer.cti",
              failure: "invalid ELF header" },
            { tag: "long name cut in its middle", text: "Could not open '/t/" + "n".repeat(300) + ".mpg': File name too long",
              reason: "Could not open '" + "n".repeat(22) + "…" + "n".repeat(12) + ".mpg': File name too long",
              path: "/t/" + "n".repeat(300) + ".mpg", failure: "Could not open '" + "n".repeat(22) + "…" + "n".repeat(12) + ".mpg': File name too long" },
            { tag: "plain path", text: "图像保存失败: /o/file is a file, not a folder", reason: "图像保存失败: file is a file, not a folder",
              path: "/o/file", failure: "图像保存失败: file is a file, not a folder" },
            { tag: "no path", text: "the card is gone", reason: "the card is gone", path: "", failure: "the card is gone" }
        ]
    }
    function test_splitPath(data) {
        const parts = GlobalData.splitPath(data.text)
        compare(parts.reason, data.reason)
        compare(parts.path, data.path)
        compare(GlobalData.failureReason(data.text), data.failure)
    }

    // Numbers in a field read and are typed in the locale's form; the feature gets the machine's.
    function test_numbersInTheLocalesForm_data() {
        return [
            { tag: "de shows a comma", locale: "de_DE", machine: "15.5", shown: "15,5" },
            { tag: "de exponent", locale: "de_DE", machine: "-1.25e-05", shown: "-1,25e-05" },
            { tag: "de whole number", locale: "de_DE", machine: "1500", shown: "1500" },
            { tag: "de hexadecimal", locale: "de_DE", machine: "0x1F", shown: "0x1F" },
            { tag: "C", locale: "C", machine: "15.5", shown: "15.5" }
        ]
    }
    function test_numbersInTheLocalesForm(data) {
        const loc = Qt.locale(data.locale)
        compare(GlobalData.shownNumber(data.machine, loc), data.shown)
        compare(Number(GlobalData.typedNumber(data.shown, loc)), Number(data.machine))
    }
    function test_typedNumbers_data() {
        return [
            { tag: "de comma", locale: "de_DE", typed: "1500,5", machine: "1500.5" },
            { tag: "de point is no grouping", locale: "de_DE", typed: "15.5", machine: "15.5" },
            { tag: "C comma kept for the feature to refuse", locale: "C", typed: "15,5", machine: "15,5" },
            { tag: "text kept", locale: "de_DE", typed: "abc", machine: "abc" },
            { tag: "whole number kept exactly", locale: "de_DE", typed: "9007199254740993", machine: "9007199254740993" }
        ]
    }
    function test_typedNumbers(data) {
        compare(GlobalData.typedNumber(data.typed, Qt.locale(data.locale)), data.machine)
    }
    // A failure's words with what went wrong first, then what was being done and where.
    function test_causeFirst_data() {
        return [
            { tag: "step and place", title: "采集失败",
              text: "starting the acquisition failed: device0 of card A: another program is acquiring on its DMA channel 0; acquisition not started",
              told: "another program is acquiring on its DMA channel 0; acquisition not started (采集失败: starting the acquisition, device0 of card A)" },
            { tag: "cause alone", title: "采集失败", text: "not enough memory for 8 buffers of 12582912 bytes",
              told: "not enough memory for 8 buffers of 12582912 bytes (采集失败)" },
            { tag: "step alone", title: "Capture failed", text: "queueing a buffer failed: -1004 busy",
              told: "-1004 busy (Capture failed: queueing a buffer)" },
            { tag: "place alone", title: "录制失败", text: "/x/clip.mpg cannot be written: Permission denied",
              told: "Permission denied (录制失败: /x/clip.mpg cannot be written)" },
        ]
    }
    function test_causeFirst(data) {
        compare(GlobalData.causeFirst(data.title, data.text), data.told)
    }

    function test_rangeTextHasNoEmptyStep() {
        compare(GlobalData.rangeText("10", "100", ""), "10 ~ 100")
        compare(GlobalData.rangeText("0", "100", "2"), "0 ~ 100, 2")
    }
    // The bounds in the locale's number form, never in the machine's exponent form.
    function test_rangeTextInTheLocalesForm_data() {
        return [
            { tag: "de_DE whole", locale: "de_DE", min: "10", max: "1e+06", step: "", text: "10 ~ 1000000" },
            { tag: "en_US whole", locale: "en_US", min: "10", max: "1e+06", step: "", text: "10 ~ 1000000" },
            { tag: "de_DE fraction", locale: "de_DE", min: "0.5", max: "2.25", step: "0.25", text: "0,5 ~ 2,25, 0,25" },
            { tag: "de_DE negative", locale: "de_DE", min: "-4096", max: "4096", step: "2", text: "-4096 ~ 4096, 2" },
            { tag: "de_DE tiny", locale: "de_DE", min: "1.5e-07", max: "1", step: "", text: "1,5e-07 ~ 1" },
        ]
    }
    function test_rangeTextInTheLocalesForm(data) {
        compare(GlobalData.rangeText(data.min, data.max, data.step, Qt.locale(data.locale)), data.text)
    }

    // A see-through colour is judged as it shows: a fifth of white on a dark bar is lifted.
    function test_readableJudgesSeeThroughColours() {
        const dark = "#1f1f1f"
        const faint = Qt.rgba(1, 1, 1, 0.2)
        verify(GlobalData.contrast(Qt.rgba(0.27, 0.27, 0.27, 1), dark) < 3)
        const c = GlobalData.readable(faint, [dark], "#ffffff")
        verify(GlobalData.contrast(c, dark) >= 4.5)
        verify(c.r < 0.95, "still lighter than full white would be: " + c)
    }

    function test_languageSwitch() {
        compare(Translator.langSel, "zh_CN")
        compare(Translator.sampleCard, "采集卡")
        compare(GlobalData.featureViewTypes[0].text, "所有功能")
        Translator.langSel = "en_US"
        compare(Translator.sampleCard, "Card")
        compare(Translator.imageFileExample, "Example:  ")
        compare(GlobalData.featureViewTypes[0].text, "Tree")
        compare(GlobalData.featureViewTypes[1].text, "Freqency")
        // An unknown language leaves the texts as they are.
        Translator.langSel = "xx_XX"
        compare(Translator.sampleCard, "Card")
        Translator.langSel = "zh_CN"
        compare(Translator.sampleCard, "采集卡")
    }

    function test_bothTablesHoldEveryKeyInOrder() {
        const zh = JSON.parse(FileIO.read(":/i18n/zh_CN.json"))
        const en = JSON.parse(FileIO.read(":/i18n/en_US.json"))
        compare(Object.keys(zh).length, 182)
        compare(Object.keys(en), Object.keys(zh))
        for (const k of Object.keys(zh)) {
            verify(typeof Translator[k] === "string", k)
            verify(zh[k].length > 0 && en[k].length > 0, k)
        }
    }
}
