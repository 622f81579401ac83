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

    // The widest entry of a drop-down's open list (its delegates' own widths): the list is that
    // wide, not cut to the box, so entries that differ only at their end (Mono10, Mono12) stay apart.
    function widestEntry(popup) {
        const rows = popup && popup.contentItem && popup.contentItem.contentItem ? popup.contentItem.contentItem.children : []
        let w = 0
        for (let i = 0; i < rows.length; ++i)
            w = Math.max(w, rows[i].implicitWidth ?? 0)
        return w
    }
    // Contrast of two colours as WCAG 2 measures it, 1 to 21.
    function contrast(a, b) {
        const lin = c => c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4)
        const lum = c => 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b)
        const la = lum(Qt.color(a)), lb = lum(Qt.color(b))
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }
    // The colour itself when it reads at 4.5:1 or better on every background given, else blended
    // step by step towards `text` (the style's own text colour, which reads there) until it does.
    // A greyed (disabled) text asks for less: `ratio` then sets the contrast wanted.
    // A see-through colour is judged as it shows on the first background (Universal draws the tabs
    // that are not current at a fifth of their colour).
    function readable(color, backgrounds, text, ratio = 4.5) {
        const t = Qt.color(text)
        let c = Qt.color(color)
        if (c.a < 1 && backgrounds.length > 0) {
            const b = Qt.color(backgrounds[0])
            c = Qt.rgba(b.r + (c.r - b.r) * c.a, b.g + (c.g - b.g) * c.a, b.b + (c.b - b.b) * c.a, 1)
        }
        for (let k = 0; k <= 10; ++k) {
            const f = k / 10
            const m = Qt.rgba(c.r + (t.r - c.r) * f, c.g + (t.g - c.g) * f, c.b + (t.b - c.b) * f, 1)
            if (backgrounds.every(b => contrast(m, b) >= ratio))
                return m
        }
        return t
    }
    // Text in the error colour on the style's window and base colours.
    function errorColor(palette) {
        return readable("#E8202A", [palette.window, palette.base], palette.windowText)
    }
    // Log levels: red, amber, gold hues, each kept readable on the style's colours.
    function levelColor(level, palette, fallback) {
        const hue = level === "ERROR" ? "#E8202A" : level === "WARNING" ? "#E08A00"
                  : level === "NOTICE" ? "#C9A400" : ""
        return hue === "" ? fallback : readable(hue, [palette.window, palette.base], palette.windowText)
    }

    // A failure text as a line shows it: the reason first, the path it names apart. `reason` has the
    // path written as its file name (a long name cut in its middle), and a "<path>: " that only
    // repeats the path (as the loader's messages do) taken out; `path` is the path ("" when the
    // text names none: the first quoted absolute path, else the first absolute path).
    function splitPath(text) {
        const t = String(text ?? "")
        let m = t.match(/(["'])(\/[^"']+)\1/)
        const path = m ? m[2] : ((m = t.match(/(^|\s)(\/[^\s:'"]+)/)) ? m[2] : "")
        if (path === "")
            return { reason: t, path: "" }
        let name = path.substring(path.lastIndexOf("/") + 1) || path
        if (name.length > 40)
            name = name.substring(0, 22) + "…" + name.substring(name.length - 16)
        const reason = t.split(path + ": ").join("").split(path).join(name)
        return { reason: reason, path: path }
    }
    // What went wrong, without what was being done: the words after the first "failed: " or
    // "refused: " of the text (paths as splitPath writes them), else the whole text.
    function failureReason(text) {
        const r = splitPath(text).reason
        const m = r.match(/(failed|refused): (.+)$/)
        return m ? m[2] : r
    }

    // A failure told cause first: "<cause> (<title>: <what was being done>, <where>)", the parts
    // the text has; the start of a cut line is then what went wrong. The step is what comes before
    // "failed: " or "refused: ", the place what comes before the last ": " after it
    // ("starting the acquisition failed: device0 of card A: another program is acquiring ...").
    function causeFirst(title, text) {
        const t = String(text ?? "")
        const m = t.match(/^(.+?):? (?:failed|refused): (.+)$/)
        const rest = m ? m[2] : t
        const at = rest.lastIndexOf(": ")
        const context = [m ? m[1] : "", at > 0 ? rest.substring(0, at) : ""].filter(p => p !== "").join(", ")
        return (at > 0 ? rest.substring(at + 2) : rest) + " (" + title + (context !== "" ? ": " + context : "") + ")"
    }

    // A number in the machine's form ("15.5", "-1.25e-05") written as a person reads it here, with
    // the locale's decimal sign; any other text (hexadecimal, a name) stays as it is.
    function shownNumber(text, locale = Qt.locale()) {
        const t = String(text ?? "")
        const point = locale.decimalPoint
        if (point === "." || !/^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$/.test(t))
            return t
        return t.replace(".", point)
    }
    // What a person typed into a number field, in the machine's form: whole numbers and hexadecimal
    // as typed, a number in the form the field shows (the locale's) converted, anything else as
    // typed, for the feature to refuse in its own words.
    function typedNumber(text, locale = Qt.locale()) {
        const t = String(text ?? "").trim()
        if (/^[+-]?\d+$/.test(t) || /^0[xX][0-9a-fA-F]+$/.test(t))
            return t
        if (locale.decimalPoint !== ".") {
            try {
                const n = Number.fromLocaleString(locale, t)
                if (isFinite(n))
                    return String(n)
            } catch (e) {
            }
        }
        return t
    }
    // The range of a number feature as its editor's tip says it: "min ~ max", and the step when
    // there is one.
    function rangeText(min, max, step, locale = Qt.locale()) {
        const s = String(step ?? "")
        return rangeNumber(min, locale) + " ~ " + rangeNumber(max, locale) + (s !== "" ? ", " + rangeNumber(s, locale) : "")
    }
    // A bound as a person reads it here: a whole number written out in the locale's digits without
    // grouping ("1e+06" is "1000000"), any other number with the locale's decimal sign.
    function rangeNumber(text, locale = Qt.locale()) {
        const t = String(text ?? "").trim()
        const n = Number(t)
        if (t !== "" && /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t) && Number.isInteger(n) && Math.abs(n) < 1e15)
            return n.toLocaleString(locale, "f", 0).split(locale.groupSeparator).join("")
        return shownNumber(t, locale)
    }

    // One look-ahead per distinct character, as often as it was typed, in the order an object
    // enumerates its keys (digits first, ascending; then first occurrence). Each character is taken
    // literally ("w(" and "." are no expressions). Lower-cased one character at a time, the same in
    // every locale: "İ".toLowerCase() is "i" and a combining dot, which no feature name holds, and
    // the dotless ı is the Turkish lower case of I.
    function searchStringToRegExpString(s) {
        const counts = {}
        for (const typed of String(s).trim()) {
            const c = typed === "\u0131" ? "i" : [...typed.toLowerCase()][0]
            counts[c] = (counts[c] || 0) + 1
        }
        let out = "^"
        for (const c in counts) {
            const literal = c.replace(/[\\^$.*+?()[\]{}|]/g, "\\$&")
            out += "(?=.*" + literal + ".*".concat(literal).repeat(counts[c] - 1) + ")"
        }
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
