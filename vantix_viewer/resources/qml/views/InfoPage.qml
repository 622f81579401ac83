import QtQuick
import QtQuick.Controls
import QtQuick.Window

// The strip under the stream page: the log table, clearable, collapsible to its header.
Page {
    id: control

    property alias compactMode: pageHeader.compactMode
    readonly property alias view: body

    // Before the window goes: its pages re-lay out while they are torn down, and the log table
    // would make cells in an engine that is ending. The sub-pages go first.
    function release() {
        body.release()
    }

    ListModel {
        id: pages
        ListElement { text: "infoDebug"; source: "TlDebugInfo" }
    }

    header: InfoPageHeader {
        id: pageHeader
        model: pages
        onClear: if (body.currentItem) body.currentItem.clear()
    }
    InfoPageView {
        id: body
        anchors.fill: parent
        model: pages
        currentIndex: pageHeader.currentIndex
        // A fifth of a short window (a small or scaled screen), so the picture above keeps room.
        implicitHeight: pageHeader.compactMode ? 0 : Math.min(200, Math.max(100, (control.Window.height || 1000) * 0.2))
    }
}
