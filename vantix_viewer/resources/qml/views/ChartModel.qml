import QtQuick

// The statistics chart's data and axis, without drawing: the points shown, the y axis that grows
// by 1-2-5 steps when a value reaches four fifths of its top, and the point limit.
QtObject {
    id: chart

    // Values at or below 0 on an axis from a negative minimum to 0.
    property bool nagativeAxisY: false
    property int xlast: 10
    property real min: 0
    property real max: 1
    property real tickInterval: 0.2
    // [{x, y}], oldest first.
    property var points: []

    // Axis ends C, growth thresholds C2 (four fifths of C) and ticks T (two 1-2-5 steps below C).
    readonly property var axisEnds: __series(1, 28, true)
    readonly property var thresholds: axisEnds.map(c => c * 4 / 5)
    readonly property var ticks: __series(0.2, 28, false)

    function __series(first, n, leadingOne) {
        const out = leadingOne ? [1] : []
        let decade = leadingOne ? 1 : 0.1
        while (out.length < n) {
            for (const m of [2, 5, 10]) {
                if (out.length < n)
                    out.push(Number((m * decade).toPrecision(12)))
            }
            decade *= 10
        }
        return out
    }

    // The table row for w: the first threshold above it; the last row when none is.
    function rowFor(w) {
        for (let i = 0; i < thresholds.length; ++i)
            if (w < thresholds[i])
                return i
        return thresholds.length - 1
    }

    function clear() {
        points = []
    }

    // Appends (x, v). A value that is not a finite number (no errors: log10(0)) lies on the
    // axis floor and does not move the axis.
    function append(x, v) {
        const finite = typeof v === "number" && isFinite(v)
        if (finite) {
            const w = nagativeAxisY ? -v : v
            // The top of a negative axis stays 0: its minimum follows every sample.
            if (!(w < max * 4 / 5)) {
                const i = rowFor(w)
                if (nagativeAxisY)
                    min = -axisEnds[i]
                else
                    max = axisEnds[i]
                tickInterval = ticks[i]
            }
        }
        const next = points.slice()
        if (next.length > xlast + 2)
            next.shift()
        next.push({ x: x, y: finite ? v : min, floor: !finite })
        points = next
    }

    Component.onCompleted: {
        if (nagativeAxisY) {
            min = -axisEnds[0]
            max = 0
        } else {
            min = 0
            max = axisEnds[0]
        }
        tickInterval = ticks[0]
    }
}
