pragma Singleton
import QtQuick

// Producer loading from the views, with the list of recently loaded files.
QtObject {
    function loadCti(path) {
        const p = vvUtil.toLocalFile(path)
        gentlCombo.loadCti(p)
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

    function unloadCti(path) {
        gentlCombo.unloadCti(path)
    }
}
