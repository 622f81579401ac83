pragma Singleton
import QtQuick
import QtCore
import VtxUtils

// The user settings, read from config.json at creation and written by save().
QtObject {
    id: cfg

    property bool debugMode: false
    property int moduleTreeWidth: 300
    property bool moduleTreeAutoExpand: true
    property int featureTreeWidth: 600
    property bool featureTreeAutoExpand: true
    property var recentFiles: []
    property string moduleRefreshStyle: "manual"
    property int autoRefreshModuleInterval: 1000
    property bool invalidateAllWhenChanged: true
    property string featureRefreshStyle: "manual"
    property int autoRefreshFeatureInterval: 1000
    property string defaultUserLevel: "beginner"
    property string featureNameFrom: "DisplayName"
    property int announceBufferCount: 8
    property string imageSavePath: vvUtil.toLocalFile(StandardPaths.writableLocation(StandardPaths.PicturesLocation))
    property string videoSavePath: vvUtil.toLocalFile(StandardPaths.writableLocation(StandardPaths.MoviesLocation))
    property bool singleShotManualPath: false
    property bool imageSaveAutoCreateSubDir: true
    property string imageSaveFormat: ".jpg"
    property int imageSaveQuality: 95
    property string imageFileNamePrefix: "image_"
    property string imageFileBaseName: "datetime"
    property string continuousShotSetting: "Y1fY100f"

    // Names of the settings above, in declaration order, and their defaults (filled at creation).
    property var __propertyNames: []
    property var __defaults: ({})
    // What a setting read from the file may hold; a value outside it is replaced by the default
    // (a hand-edited width of 99999 pushed the stream page and the log off the window).
    readonly property var __rules: ({
        moduleTreeWidth: { min: 100, max: 800 },
        featureTreeWidth: { min: 200, max: 1200 },
        autoRefreshModuleInterval: { min: 100, max: 60000 },
        autoRefreshFeatureInterval: { min: 100, max: 60000 },
        announceBufferCount: { min: 2, max: 65536 },
        imageSaveQuality: { min: 0, max: 100 },
        moduleRefreshStyle: { oneOf: ["auto", "manual"] },
        featureRefreshStyle: { oneOf: ["auto", "manual"] },
        defaultUserLevel: { oneOf: GlobalData.userLevelList },
        featureNameFrom: { oneOf: ["DisplayName", "Name"] },
        imageSaveFormat: { oneOf: GlobalData.imageFormatList },
        imageSavePath: { notEmpty: true },
        videoSavePath: { notEmpty: true },
        continuousShotSetting: { pattern: /^[YN][0-9]{1,9}(f|ms|s|min|h|d)[YN][0-9]{1,9}(f|ms|s|min|h|d)$/ },
        recentFiles: { maxCount: 11 }
    })
    readonly property url __fileUrl: StandardPaths.writableLocation(StandardPaths.AppConfigLocation) + "/config.json"
    readonly property string filePath: vvUtil.toLocalFile(__fileUrl)

    // Why the settings file could not be used at start ("" when it could, or was not there), and
    // the copy of it kept beside it. Such a file is the user's: it is never written over.
    property string unreadableReason: ""
    property string unreadableCopy: ""
    // Set while the last save was refused or failed: the words (another program's hold on the
    // file, a full or read-only disk, no permission).
    property string saveRefused: ""
    // Why the settings were not saved when the viewer last closed ("" when they were): told at
    // this start.
    property string lastExitUnsaved: ""
    // Each setting as this program read or last saved it: a save writes back only what changed
    // here since, and takes the rest from the file (another viewer may have changed it meanwhile).
    property var __baseline: ({})

    function __snapshot() {
        const values = {}
        for (const name of __propertyNames)
            values[name] = Array.isArray(cfg[name]) || (typeof cfg[name] === "object" && cfg[name] !== null)
                           ? Array.from(cfg[name]) : cfg[name]
        return values
    }
    function __same(a, b) {
        return JSON.stringify(a) === JSON.stringify(b)
    }

    // The file stays as it is; a copy is kept beside it and the window tells the user.
    function __keepUnreadable(reason) {
        unreadableReason = reason
        unreadableCopy = vvUtil.keepCopy(__fileUrl, ".unreadable")
        logUtil.error("settings file " + filePath + " cannot be read (" + reason + "): the defaults are used, the file is kept as it is"
                      + (unreadableCopy !== "" ? " (a copy: " + unreadableCopy + ")" : "")
                      + " and settings changed now are not saved")
    }

    // The recent list of this program merged into the file's: producers opened here go first, the
    // ones removed here (cleared, or dropped off the end) go, the other viewer's stay.
    function __mergeRecent(mine, base, theirs) {
        let front = mine.length
        for (let i = 0; i <= mine.length; ++i) {
            const rest = mine.slice(i)
            if (__same(rest, base.filter(p => rest.indexOf(p) >= 0))) {
                front = i
                break
            }
        }
        const opened = mine.slice(0, front)
        const removed = base.filter(p => mine.indexOf(p) < 0)
        const merged = opened.concat(theirs.filter(p => opened.indexOf(p) < 0 && removed.indexOf(p) < 0))
        return merged.slice(0, __rules.recentFiles.maxCount)
    }

    // Writes the settings, merged with what the file holds now; false when nothing was written.
    function save() {
        if (unreadableReason !== "") {
            logUtil.error("settings not saved: " + filePath + " could not be read at start (" + unreadableReason
                          + ") and is kept")
            return false
        }
        // Unlocked, another viewer's change made meanwhile would be written over: not written.
        if (!vvUtil.lockFile(__fileUrl)) {
            saveRefused = vvUtil.lastError()
            logUtil.error("settings not saved: " + saveRefused)
            return false
        }
        try {
            const mine = __snapshot()
            const text = vvUtil.readFile(__fileUrl).toString()
            let theirs = {}
            if (text !== "") {
                try {
                    theirs = JSON.parse(text)
                } catch (e) {
                    theirs = null
                }
                if (theirs === null || typeof theirs !== "object" || Array.isArray(theirs)) {
                    // Made unreadable while this program ran: it is somebody's, not written over.
                    __keepUnreadable(vvUtil.jsonError(text) || "not a JSON object")
                    return false
                }
            }
            const obj = {}
            for (const name of __propertyNames) {
                const usable = Object.prototype.hasOwnProperty.call(theirs, name) && __fits(cfg[name], theirs[name])
                               && __outOfRange(name, theirs[name]) === ""
                if (name === "recentFiles" && usable)
                    obj[name] = __mergeRecent(mine[name], __baseline[name] ?? [], theirs[name])
                else
                    obj[name] = usable && __same(mine[name], __baseline[name]) ? theirs[name] : mine[name]
            }
            if (!vvUtil.writeFile(__fileUrl, JSON.stringify(obj, null, "\t"))) {
                saveRefused = vvUtil.lastError()
                return false
            }
            __baseline = mine
            saveRefused = ""
            return true
        } finally {
            vvUtil.unlockFile(__fileUrl)
        }
    }

    // A member whose JSON type does not fit the setting is skipped with a warning, so a
    // hand-edited file never stops the others from loading.
    function __fits(current, value) {
        if (Array.isArray(current) || (typeof current === "object" && current !== null && current.length !== undefined))
            return Array.isArray(value) && value.every(v => typeof v === "string")
        return typeof current === typeof value
    }

    // A text saying what the setting may hold, or "" when the value is within it.
    function __outOfRange(name, value) {
        const rule = __rules[name]
        if (!rule)
            return ""
        if (rule.min !== undefined && !(Number.isInteger(value) && value >= rule.min && value <= rule.max))
            return "a whole number from " + rule.min + " to " + rule.max
        if (rule.oneOf !== undefined && rule.oneOf.indexOf(value) < 0)
            return "one of " + rule.oneOf.join(", ")
        if (rule.notEmpty && value.trim() === "")
            return "not empty"
        if (rule.pattern !== undefined && !rule.pattern.test(value))
            return "of the form Y1fY100f"
        if (rule.maxCount !== undefined && value.length > rule.maxCount)
            return "at most " + rule.maxCount + " entries"
        return ""
    }

    function load() {
        unreadableReason = ""
        unreadableCopy = ""
        __read()
        __baseline = __snapshot()
    }

    function __read() {
        const bytes = vvUtil.readFile(__fileUrl)
        const text = bytes.toString()
        if (text === "") {
            const reason = FileIO.unreadableReason(filePath)
            // The first start has no settings file yet: nothing is wrong.
            if (reason === "no such file" || reason === "") {
                logUtil.info((reason === "" ? "empty settings file " : "no settings in ") + filePath + ": the defaults are used")
                return
            }
            // There is a file, but it cannot be read: it is the user's, so it is not written over.
            __keepUnreadable(reason)
            return
        }
        let obj
        try {
            obj = JSON.parse(text)
        } catch (e) {
            const where = vvUtil.jsonError(bytes)
            logUtil.error("parse " + __fileUrl + " failed: " + e.message + (where !== "" ? " (" + where + ")" : ""))
            __keepUnreadable(where !== "" ? where : e.message)
            return
        }
        if (obj === null || typeof obj !== "object" || Array.isArray(obj)) {
            logUtil.error("parse " + __fileUrl + " failed: not a JSON object")
            __keepUnreadable("not a JSON object")
            return
        }
        for (const name of __propertyNames) {
            if (!Object.prototype.hasOwnProperty.call(obj, name))
                continue
            if (!__fits(cfg[name], obj[name])) {
                logUtil.warning("config.json: member " + name + " has the wrong type, kept " + cfg[name])
                continue
            }
            const range = __outOfRange(name, obj[name])
            if (range !== "") {
                logUtil.warning("config.json: member " + name + " is " + JSON.stringify(obj[name]) + ", not " + range
                                + "; the default " + JSON.stringify(__defaults[name]) + " is used")
                cfg[name] = __defaults[name]
                continue
            }
            cfg[name] = obj[name]
        }
    }

    function getImageSaveDir() {
        return imageSavePath + (imageSaveAutoCreateSubDir ? "/{starttime:%Y-%m-%d_%H-%M-%S}" : "")
    }

    // The prefix is literal text in the saver's template: braces are doubled, and a prefix that
    // would leave the folder or cut the name ("/" or NUL) is not used.
    function getImageSaveName() {
        let prefix = imageFileNamePrefix
        if (prefix.indexOf("/") >= 0 || prefix.indexOf("\u0000") >= 0) {
            logUtil.warning("image file name prefix " + JSON.stringify(prefix) + " holds \"/\" or NUL, using image_")
            prefix = "image_"
        }
        prefix = prefix.replace(/\{/g, "{{").replace(/\}/g, "}}")
        const base = imageFileBaseName === "datetime" ? "{timestamp:%Y-%m-%d_%H-%M-%S}" : "{sequence:06d}"
        return prefix + base + imageSaveFormat
    }

    Component.onCompleted: {
        const names = []
        const defaults = {}
        for (const key in cfg) {
            if (typeof cfg[key] === "function" || key === "objectName" || key.startsWith("__")
                    || ["filePath", "unreadableReason", "unreadableCopy", "saveRefused", "lastExitUnsaved"].indexOf(key) >= 0)
                continue
            names.push(key)
            defaults[key] = Array.isArray(cfg[key]) ? cfg[key].slice() : cfg[key]
        }
        __propertyNames = names
        __defaults = defaults
        load()
        lastExitUnsaved = vvUtil.takeExitNote()
    }
}
