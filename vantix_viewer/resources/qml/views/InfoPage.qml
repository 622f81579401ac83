import QtQuick
import QtQuick.Controls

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
        implicitHeight: pageHeader.compactMode ? 0 : 200
    }
}
