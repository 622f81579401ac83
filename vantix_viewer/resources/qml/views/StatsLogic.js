.pragma library

// Run time as h:mm:ss with each part at least two digits (hours may run past 99).
function runTime(seconds) {
    const d = Math.max(0, seconds)
    const h = Math.floor(d / 3600), m = Math.floor(d / 60) % 60, s = Math.floor(d) % 60
    const two = n => (n < 10 ? "0" : "") + n
    return two(h) + ":" + two(m) + ":" + two(s)
}

// Errors per bit: 0 for a stream without errors (or before any bit was counted).
function errorRate(errors, bits) {
    return errors > 0 && bits > 0 ? errors / bits : 0
}

// The rate as the label shows it: two significant digits, a plain 0 without errors.
function errorRateText(r) {
    return r === 0 ? "0" : Number(r).toPrecision(2)
}
