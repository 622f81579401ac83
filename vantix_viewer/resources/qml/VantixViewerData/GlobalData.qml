pragma Singleton
import QtQuick

// Fixed lists and small text helpers shared by the views.
QtObject {
    readonly property var userLevelList: ["beginner", "expert", "guru"]
    readonly property var imageFormatList: [".mrd", ".jpg", ".bmp", ".png", ".tiff"]
    readonly property var featureViewTypes: [
        { value: "featureTree", text: Translator.featureTree },
        { value: "frequencyUsedFeature", text: Translator.frequencyUsedFeature },
        { value: "triggerFeature", text: Translator.triggerFeature },
        { value: "advancedFeature", text: Translator.advancedFeature },
        { value: "favouriteFeature", text: Translator.favouriteFeature }
    ]

    // One look-ahead per distinct character, as often as it was typed, in the order an object
    // enumerates its keys (digits first, ascending; then first occurrence).
    function searchStringToRegExpString(s) {
        const text = String(s).trim().toLowerCase()
        const counts = {}
        for (const c of text)
            counts[c] = (counts[c] || 0) + 1
        let out = "^"
        for (const c in counts)
            out += "(?=.*" + c + ".*".concat(c).repeat(counts[c] - 1) + ")"
        return out + ".*"
    }

    // Only match number n (from 0) of the global expression is replaced.
    function replaceN(str, regex, replacement, n = 0) {
        let i = 0
        return str.replace(regex, m => (i++ === n ? replacement : m))
    }

    function matchN(str, regex, n = 0) {
        const m = str.match(regex)
        return m ? m[n] : undefined
    }
}
