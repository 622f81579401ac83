import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels
import VantixViewer
import VantixViewerData

// Short-lived coloured notes over the stream display: each stays keepTime ms, fades over
// dismissTime ms (held while hovered) and removes itself. At most maxCount notes are kept;
// a new one beyond that drops the oldest.
ListView {
    id: control

    property int keepTime: 3000
    property int dismissTime: 1000
    property int maxCount: 6

    spacing: 4
    interactive: false
    displayMarginBeginning: 9999999
    displayMarginEnd: 9999999
    model: ListModel {}

    // A note object {level, msgid} at the top of the list.
    function push(info) {
        if (!info)
            return
        model.insert(0, { level: String(info.level ?? ""), msgid: String(info.msgid ?? "") })
        while (model.count > maxCount)
            model.remove(model.count - 1)
    }

    add: Transition {
        NumberAnimation { property: "scale"; from: 0.0; to: 1.0 }
    }
    displaced: Transition {
        NumberAnimation { property: "y" }
        NumberAnimation { property: "scale"; to: 1.0 }
    }

    component Note: Button {
        id: note
        required property int index
        required property string msgid
        property color bgColor: "transparent"
        property color fgColor: "transparent"
        property bool hasColors: false

        // A failure's text comes with its reason first, its path as a file name, wrapped on a few
        // lines within the list's width; the whole text is in the tip.
        text: GlobalData.splitPath(Translator[msgid] ?? msgid).reason
        // The text's own width on one line, measured apart (the wrapped label's would follow the width).
        width: Math.min(Math.ceil(oneLine.advanceWidth) + leftPadding + rightPadding + 2,
                        ListView.view ? ListView.view.width : Infinity)
        TextMetrics { id: oneLine; font: note.font; text: note.text }
        contentItem: Label {
            text: note.text
            font: note.font
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        ToolTip.visible: hovered && (Translator[msgid] ?? msgid) !== text
        ToolTip.text: Translator[msgid] ?? msgid
        opacity: 1.0
        hoverEnabled: true
        Component.onCompleted: {
            if (!hasColors)
                return
            if (background && background.color !== undefined)
                background.color = bgColor
            if (contentItem && contentItem.color !== undefined && fgColor.a > 0)
                contentItem.color = fgColor
        }
        onHoveredChanged: {
            if (hovered) {
                life.stop()
                opacity = 1.0
            } else {
                life.restart()
            }
        }
        onOpacityChanged: {
            // Removed once the change is handled; by its row then, which earlier removals may have moved.
            if (opacity <= 0.0 && !hovered)
                Qt.callLater(note.__removeSelf)
        }
        function __removeSelf() {
            // Called later: the list may be gone by then (its page unloaded), with nothing to remove.
            if (typeof control === "undefined" || !control || !control.model)
                return
            if (opacity <= 0.0 && index >= 0 && index < control.model.count)
                control.model.remove(index)
        }
        SequentialAnimation {
            id: life
            running: true
            NumberAnimation { target: note; property: "opacity"; to: 1.0; duration: control.keepTime }
            NumberAnimation { target: note; property: "opacity"; to: 0.0; duration: control.dismissTime }
        }
    }

    delegate: DelegateChooser {
        role: "level"
        DelegateChoice { roleValue: "info"; Note { hasColors: true; bgColor: "#0076FF"; fgColor: "#FFFFFF" } }
        DelegateChoice { roleValue: "warning"; Note { hasColors: true; bgColor: "#F8D548"; fgColor: "#393A3E" } }
        DelegateChoice { roleValue: "error"; Note { hasColors: true; bgColor: "#FF2A39" } }
        DelegateChoice { Note {} }
    }
}
