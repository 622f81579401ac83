import QtQuick
import QtQuick.Controls
import GenTLDataStream 1.0

// A stream page's view: the display item at the frame's size, scaled by the zoom, panned by
// flicking; the wheel zooms about the mouse; the whole frame is fitted when frames start.
Flickable {
    id: flicker
    property alias capture: dsqi.capture
    property alias capturing: dsqi.capturing
    property alias imageWidth: dsqi.imageWidth
    property alias imageHeight: dsqi.imageHeight
    property alias frameCount: dsqi.frameCount
    readonly property string format: capture ? capture.format : ""
    property real zoom: 1.0
    property real zoomStep: 0.01
    property point anchor: Qt.point(-1, -1)
    contentWidth: dsqi.width
    contentHeight: dsqi.height

    DsQuickItem {
        id: dsqi
        readonly property bool capturing: !!capture && capture.capturing === true
        readonly property real imageWidth: capturing ? capture.width : flicker.width
        readonly property real imageHeight: capturing ? capture.height : flicker.height
        width: imageWidth
        height: imageHeight
        transformOrigin: Item.TopLeft
        vertices: [Qt.vector2d(width, height), Qt.vector2d(width, 0), Qt.vector2d(0, height), Qt.vector2d(0, 0)]

        Button {
            objectName: "focusMarker"
            // A mark drawn over the picture, no control: nothing to read out or press.
            Accessible.ignored: true
            focusPolicy: Qt.NoFocus
            flat: true
            enabled: false
            icon.name: "center_focus_weak"
            icon.color: "blue"
            anchors.centerIn: parent
            scale: 1 / Math.max(flicker.zoom, 0.01)
        }
    }

    ScrollIndicator.vertical: ScrollIndicator {}
    ScrollIndicator.horizontal: ScrollIndicator {}

    function refresh() {
        if (contentWidth < width)
            contentX = (contentWidth - width) / 2
        if (contentHeight < height)
            contentY = (contentHeight - height) / 2
        dsqi.update()
    }
    function __startCapture() {
        contentWidth = imageWidth
        contentHeight = imageHeight
        contentX = 0
        contentY = 0
        zoom = Math.min(width / contentWidth, height / contentHeight)
    }
    function __stopCapture() {
        zoom = 1.0
        contentWidth = width
        contentHeight = height
        contentX = 0
        contentY = 0
    }

    onZoomChanged: {
        if (anchor.x < 0)
            anchor = Qt.point(width / 2 + contentX, height / 2 + contentY)
        dsqi.scale = zoom
        resizeContent(dsqi.width * zoom, dsqi.height * zoom, anchor)
        returnToBounds()
        anchor = Qt.point(-1, -1)
    }

    Connections {
        target: flicker
        enabled: flicker.clip
        function onContentXChanged() { flicker.refresh() }
        function onContentYChanged() { flicker.refresh() }
        function onWidthChanged() { flicker.refresh() }
        function onHeightChanged() { flicker.refresh() }
        function onContentWidthChanged() { flicker.refresh() }
        function onContentHeightChanged() { flicker.refresh() }
        function onCapturingChanged() {
            if (flicker.capturing)
                flicker.__startCapture()
            else
                flicker.__stopCapture()
        }
    }

    MouseArea {
        parent: flicker
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: wheel => {
            flicker.anchor = Qt.point(wheel.x + flicker.contentX, wheel.y + flicker.contentY)
            if (wheel.angleDelta.y > 0) {
                flicker.zoom = Number((flicker.zoom + flicker.zoomStep).toFixed(2))
            } else {
                const r = Number((flicker.zoom - flicker.zoomStep).toFixed(2))
                flicker.zoom = Math.max(r, 0.01)
            }
            wheel.accepted = true
        }
    }
}
