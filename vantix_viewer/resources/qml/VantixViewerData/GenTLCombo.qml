pragma Singleton
import QtQuick
import VtxUtils

// Producer loading from the views, with the list of recently loaded files: a file goes to the
// head of the list once its producer has opened, never for a load that failed.
QtObject {
    // Paths asked for through the views whose outcome is not known yet.
    property var __asked: []

    // False when the path names no producer file (the controller says why in the log).
    function loadCti(path) {
        const p = vvUtil.toLocalFile(path)
        const asked = __asked.indexOf(p) < 0
        if (asked)
            __asked = __asked.concat([p])
        if (gentlCombo.loadCti(vvUtil.toUrl(p)))
            return true
        if (asked)
            __asked = __asked.filter(e => e !== p)
        return false
    }

    function unloadCti(path) {
        gentlCombo.unloadCti(path)
    }

    function __remember(p) {
        const old = GlobalConfig.recentFiles
        if (old.length > 0 && old[0] === p)
            return
        const list = [p]
        for (const entry of old) {
            if (list.length > 10)
                break
            if (list.indexOf(entry) < 0)
                list.push(entry)
        }
        GlobalConfig.recentFiles = list
    }

    property Connections __outcomes: Connections {
        target: typeof gentlCombo === "undefined" ? null : gentlCombo
        ignoreUnknownSignals: true
        function onProducerLoaded(path, ok, reason) {
            const i = __asked.indexOf(path)
            if (i < 0)
                return
            __asked = __asked.filter(e => e !== path)
            if (ok)
                __remember(path)
        }
    }
}
