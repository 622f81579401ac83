pragma Singleton
import QtQuick
import QtCore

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

    // Names of the settings above, in declaration order (filled at creation).
    property var __propertyNames: []
    readonly property url __fileUrl: StandardPaths.writableLocation(StandardPaths.AppConfigLocation) + "/config.json"

    function save() {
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

    function load() {
        const bytes = vvUtil.readFile(__fileUrl)
        let obj
        try {
            obj = JSON.parse(bytes.toString())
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
        for (const key in cfg) {
            if (typeof cfg[key] === "function" || key === "objectName" || key.startsWith("__"))
                continue
            names.push(key)
        }
        __propertyNames = names
        load()
    }
}
