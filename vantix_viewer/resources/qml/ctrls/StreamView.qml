import QtQuick
import QtQuick.Controls
import VantixViewer
import VantixViewerData
import GenTLDataStream

// The frame display of one stream: a pannable area around a DsQuickItem, zoomed with the wheel
// around the pointer; a picture smaller than the view stays centred, a larger one never shows
// past its edges. Players post frames into `viewer`.
Flickable {
    id: control

    readonly property alias viewer: frame
    property alias focusVisible: marker.visible
    property alias autoZoom: frame.autoZoom
    property alias zoom: frame.zoom
    property real zoomStep: 0.01
    property Item background: Rectangle {
        parent: control
        anchors.fill: parent
        color: "black"
        z: -1
    }
    // Content point kept in place while the content is resized; null: the middle of the view.
    property var __zoomBase: null

    contentWidth: frame.width
    contentHeight: frame.height

    function clear() {
        frame.clearFrame(width, height)
        __zoomBase = null
        __resize()
    }

    function clearZoomBase() {
        __zoomBase = null
    }

    // One wheel step at (x, y) of the view: the content point there stays in place.
    function wheelAt(x, y, angleDeltaY) {
        __zoomBase = Qt.point(x + contentX, y + contentY)
        if (angleDeltaY > 0) {
            zoom = __round2(zoom + zoomStep)
        } else {
            let r = __round2(zoom - zoomStep)
            if (r < 0.01)
                r = 0.01
            zoom = r
        }
        autoZoom = false
    }

    function __round2(v) {
        return Number(v.toFixed(2))
    }

    function __resize() {
        if (__zoomBase === null)
            __zoomBase = Qt.point(width / 2 + contentX, height / 2 + contentY)
        resizeContent(frame.width, frame.height, __zoomBase)
        __correct()
    }

    function __correct() {
        if (contentWidth < width)
            contentX = (contentWidth - width) / 2
        else if (contentX < 0)
            contentX = 0
        else if (contentX + width > contentWidth)
            contentX = contentWidth - width
        if (contentHeight < height)
            contentY = (contentHeight - height) / 2
        else if (contentY < 0)
            contentY = 0
        else if (contentY + height > contentHeight)
            contentY = contentHeight - height
        frame.shouldUpdate()
    }

    onWidthChanged: __correct()
    onHeightChanged: __correct()
    onContentXChanged: __correct()
    onContentYChanged: __correct()

    DsQuickItem {
        id: frame
        objectName: "frame"
        fillBackground: false
        containerWidth: control.width
        containerHeight: control.height
        width: implicitWidth * zoom
        height: implicitHeight * zoom
        vertices: [Qt.vector2d(width, height), Qt.vector2d(width, 0), Qt.vector2d(0, height), Qt.vector2d(0, 0)]
        onWidthChanged: control.__resize()
        onHeightChanged: control.__resize()

        Button {
            id: marker
            objectName: "centerMarker"
            Accessible.name: Translator.centreMarker
            anchors.centerIn: parent
            flat: true
            highlighted: true
            background: null
            icon.name: "center_focus_weak"
        }
    }

    MouseArea {
        objectName: "wheelArea"
        parent: control
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: wheel => {
            control.wheelAt(wheel.x, wheel.y, wheel.angleDelta.y)
            wheel.accepted = true
        }
    }

    ScrollIndicator.vertical: ScrollIndicator {}
    ScrollIndicator.horizontal: ScrollIndicator {}
}
