import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels
import VantixViewerData

// The log table: time (UTC), level, source and message of the newest maxRows records.
Rectangle {
    id: control

    color: "transparent"

    property int maxRows: 9999
    readonly property int lineNoLength: String(maxRows).length
    property alias tblModel: table.model
    property var implicitColumnWidths: [1, 1, 1, 1]
    readonly property alias table: table
    // The last record taken from before the table existed; raised again, it is not shown twice.
    property real __earlySeq: 0
    // One row and the gap under it: the table shows whole rows only, so the newest row sits at the
    // bottom edge and the top row is never cut under the header.
    readonly property real __rowPitch: plainLabel.implicitHeight + table.rowSpacing

    implicitWidth: vheader.implicitWidth + 8 + implicitColumnWidths[0] + implicitColumnWidths[1]
                   + implicitColumnWidths[2] + 3 * table.columnSpacing + 120
    implicitHeight: hheader.implicitHeight + table.contentHeight + 8

    function clear() {
        tblModel.clear()
    }

    // The table and its headers show nothing more (the window is about to go).
    function release() {
        scrollTimer.stop()
        layoutTimer.stop()
        vheader.syncView = null
        vheader.model = null
        titles.model = null
        table.model = null
    }
    function append(record) {
        tblModel.appendRow({ timestamp: record.timestamp, level: record.level,
                             source: record.source, message: record.message })
        if (tblModel.rowCount > maxRows)
            tblModel.removeRow(0, tblModel.rowCount - maxRows)
        scrollTimer.restart()
    }
    function timeText(ns) {
        return new Date(ns / 1000 / 1000).toISOString()
    }
    // On a narrow table the time column shows the time of day (UTC, the whole stamp in the cell's
    // tool tip) and the level and source columns are held to a width, so the message keeps room.
    // Set when the layout is renewed (not bound: the widths it reads follow what it shows).
    property bool __narrow: false
    function __updateNarrow() {
        __narrow = table.width < fullTime.advanceWidth + implicitColumnWidths[1] + implicitColumnWidths[2]
                                 + 3 * table.columnSpacing + 320
    }
    function __shownTime(ns) {
        const iso = timeText(ns)
        return __narrow ? iso.substring(iso.indexOf("T") + 1) : iso
    }
    function __columnWidth(column) {
        if (!__narrow)
            return implicitColumnWidths[column]
        if (column === 0)
            return Math.ceil(shortTime.advanceWidth) + 4
        return Math.min(implicitColumnWidths[column], column === 1 ? 64 : 80)
    }
    TextMetrics { id: fullTime; font: plainLabel.font; text: "2025-05-01T05:35:56.123Z" }
    TextMetrics { id: shortTime; font: plainLabel.font; text: "05:35:56.123Z" }
    // Hues of the levels, taken readable on the style's own colours (yellow on light grey was not).
    function levelColor(level, fallback) {
        return GlobalData.levelColor(level, plainLabel.palette, fallback)
    }
    function __widen(column, w) {
        if (w > implicitColumnWidths[column]) {
            const widths = implicitColumnWidths.slice()
            widths[column] = w
            implicitColumnWidths = widths
            layoutTimer.restart()
        }
    }

    // The style's own text colour, for levels without a colour of their own.
    Label { id: plainLabel; visible: false }

    Connections {
        target: typeof logUtil === "undefined" ? null : logUtil
        function onRaiseLog(msg) {
            if (msg.seq === undefined || msg.seq > control.__earlySeq)
                control.append(msg)
        }
    }
    Component.onCompleted: {
        if (typeof logUtil === "undefined")
            return
        const early = logUtil.takeEarlyRecords()
        for (let i = 0; i < early.length; ++i)
            append(early[i])
        if (early.length > 0)
            __earlySeq = early[early.length - 1].seq
    }

    Timer {
        id: scrollTimer
        interval: 100
        onTriggered: if (table.rows > 0) table.positionViewAtRow(table.rows - 1, TableView.Contain)
    }
    Timer {
        id: layoutTimer
        interval: 100
        onTriggered: {
            control.__updateNarrow()
            table.forceLayout()
            // Rows moved: the newest is brought into view again, whole.
            scrollTimer.restart()
        }
    }
    onVisibleChanged: scrollTimer.restart()

    component LogCell: Control {
        id: cell
        property alias text: label.text
        property alias color: label.color
        property alias elide: label.elide
        // One line per record (a message of several lines would break the whole-row pitch); the
        // tool tip has every line.
        contentItem: Label { id: label; maximumLineCount: 1 }
        ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
        ToolTip.timeout: 5000
        ToolTip.visible: hovered && label.text !== ""
        ToolTip.text: label.text
    }

    // The column titles, placed over the table's columns. Not a HorizontalHeaderView: Qt 6.4's
    // kept earlier sets of titles drawn under the new ones after the table was laid out again
    // ("来来源" where a narrower earlier "来源" lay beside the new one).
    function __columnX(column) {
        let x = 0
        for (let c = 0; c < column; ++c)
            x += table.columnWidthProvider(c) + table.columnSpacing
        return x
    }
    Item {
        id: hheader
        objectName: "logHeader"
        anchors.left: table.left
        anchors.right: table.right
        anchors.top: parent.top
        implicitHeight: plainLabel.implicitHeight
        height: implicitHeight
        clip: true
        Repeater {
            id: titles
            model: ["logTime", "logLevel", "logSource", "logContent"]
            delegate: Label {
                required property string modelData
                required property int index
                objectName: "logTitle_" + modelData
                x: control.__columnX(index) - table.contentX
                width: table.columnWidthProvider(index)
                text: Translator[modelData] ?? ""
                // Never drawn over the next column's title.
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                onImplicitWidthChanged: control.__widen(index, implicitWidth)
                Component.onCompleted: control.__widen(index, implicitWidth)
            }
        }
    }
    VerticalHeaderView {
        id: vheader
        objectName: "logRowNumbers"
        anchors.top: table.top
        anchors.left: parent.left
        syncView: table
        clip: true
        delegate: Label {
            required property var display
            text: String(display).padStart(control.lineNoLength, "0")
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
        }
    }

    TableView {
        id: table
        objectName: "logTable"
        anchors.left: vheader.right
        anchors.leftMargin: 8
        anchors.top: hheader.bottom
        anchors.topMargin: 8
        anchors.right: parent.right
        height: {
            const room = control.height - hheader.height - 8
            return Math.max(0, Math.floor((room + rowSpacing) / control.__rowPitch) * control.__rowPitch - rowSpacing)
        }
        clip: true
        alternatingRows: true
        columnSpacing: 8
        rowSpacing: 8
        reuseItems: false
        ScrollBar.vertical: ScrollBar {}
        ScrollBar.horizontal: ScrollBar {}
        // Widest text so far: columns only widen (6.4 has no explicit column widths). The message
        // takes the rest of the width and is cut there; its cell's tool tip shows all of it.
        columnWidthProvider: column => column < 3 ? control.__columnWidth(column)
            : Math.max(control.__narrow ? 60 : 120, width - control.__columnWidth(0) - control.__columnWidth(1)
                            - control.__columnWidth(2) - 3 * columnSpacing)
        onWidthChanged: layoutTimer.restart()
        model: TableModel {
            TableModelColumn { display: "timestamp" }
            TableModelColumn { display: "level" }
            TableModelColumn { display: "source" }
            TableModelColumn { display: "message" }
        }
        delegate: DelegateChooser {
            DelegateChoice {
                column: 0
                LogCell {
                    required property var display
                    objectName: "logTime"
                    text: control.__shownTime(display)
                    ToolTip.text: control.timeText(display)
                    clip: true
                    elide: Text.ElideRight
                    onImplicitWidthChanged: if (!control.__narrow) control.__widen(0, implicitWidth)
                }
            }
            DelegateChoice {
                column: 1
                LogCell {
                    id: levelCell
                    required property var display
                    objectName: "logLevel"
                    text: display
                    clip: true
                    elide: Text.ElideRight
                    color: control.levelColor(display, plainLabel.color)
                    onImplicitWidthChanged: control.__widen(1, implicitWidth)
                }
            }
            DelegateChoice {
                column: 2
                LogCell {
                    required property var display
                    objectName: "logSource"
                    text: display
                    clip: true
                    elide: Text.ElideRight
                    onImplicitWidthChanged: control.__widen(2, implicitWidth)
                }
            }
            DelegateChoice {
                column: 3
                LogCell {
                    required property var display
                    objectName: "logMessage"
                    text: display
                    clip: true
                    elide: Text.ElideRight
                }
            }
        }
    }
}
