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

    // Why the settings file could not be read at start ("" when it could, or was not there).
    property string __unreadable: ""

    function save() {
        if (__unreadable !== "") {
            logUtil.error("settings not saved: " + vvUtil.toLocalFile(__fileUrl) + " could not be read at start ("
                          + __unreadable + ") and is kept")
            return
        }
        const obj = {}
        for (const name of __propertyNames)
            obj[name] = cfg[name]
        vvUtil.writeFile(__fileUrl, JSON.stringify(obj, null, "\t"))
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
        const text = vvUtil.readFile(__fileUrl).toString()
        if (text === "") {
            const path = vvUtil.toLocalFile(__fileUrl)
            const reason = FileIO.unreadableReason(path)
            // The first start has no settings file yet: nothing is wrong.
            if (reason === "no such file" || reason === "") {
                logUtil.info((reason === "" ? "empty settings file " : "no settings in ") + path + ": the defaults are used")
                return
            }
            // There is a file, but it cannot be read: it is the user's, so it is not written over.
            __unreadable = reason
            logUtil.error("settings file " + path + " cannot be read (" + reason
                          + "): the defaults are used and the file is kept as it is")
            return
        }
        let obj
        try {
            obj = JSON.parse(text)
        } catch (e) {
            logUtil.error("parse " + __fileUrl + " failed: " + e.message)
            return
        }
        if (obj === null || typeof obj !== "object" || Array.isArray(obj)) {
            logUtil.error("parse " + __fileUrl + " failed: not a JSON object")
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
            if (typeof cfg[key] === "function" || key === "objectName" || key.startsWith("__"))
                continue
            names.push(key)
            defaults[key] = Array.isArray(cfg[key]) ? cfg[key].slice() : cfg[key]
        }
        __propertyNames = names
        __defaults = defaults
        load()
    }
}
