import QtQuick
import QtQuick.Controls
import GenTLDataStream 1.0

// The earlier capture view: the display item itself with two scroll bars; it zooms and pans by
// choosing which part of the frame is drawn on which part of the item.
DsQuickItem {
    id: control
    readonly property bool capturing: !!capture && capture.capturing === true
    readonly property real imageWidth: capturing ? capture.width : 500
    readonly property real imageHeight: capturing ? capture.height : 500
    readonly property string format: capture ? capture.format : ""
    property real zoom: 1.0
    readonly property real zoomWidth: imageWidth * zoom
    readonly property real zoomHeight: imageHeight * zoom
    readonly property real hb_size: width / zoomWidth
    readonly property real vb_size: height / zoomHeight
    readonly property real vert_l: zoomWidth >= width ? (clip ? 0 : -hbar.position * zoomWidth) : (width - zoomWidth) / 2
    readonly property real vert_r: vert_l + (clip ? Math.min(zoomWidth, width) : zoomWidth)
    readonly property real vert_u: zoomHeight >= height ? (clip ? 0 : -vbar.position * zoomHeight) : (height - zoomHeight) / 2
    readonly property real vert_d: vert_u + (clip ? Math.min(zoomHeight, height) : zoomHeight)
    readonly property real hpos: hb_size > 1 ? (1 - hb_size) / 2 : hbar.position
    readonly property real vpos: vb_size > 1 ? (1 - vb_size) / 2 : vbar.position
    readonly property real focusImgX: (0.5 - hpos) / hb_size * width
    readonly property real focusImgY: (0.5 - vpos) / vb_size * height

    vertices: [Qt.vector2d(vert_r, vert_d), Qt.vector2d(vert_r, vert_u), Qt.vector2d(vert_l, vert_d),
               Qt.vector2d(vert_l, vert_u)]
    roi: Qt.rect(hpos, vpos, hb_size, vb_size)

    ScrollBar {
        id: vbar
        objectName: "vbar"
        hoverEnabled: true
        active: hovered || pressed
        orientation: Qt.Vertical
        size: control.vb_size
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
    ScrollBar {
        id: hbar
        objectName: "hbar"
        hoverEnabled: true
        active: hovered || pressed
        orientation: Qt.Horizontal
        size: control.hb_size
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
    // Drawn at the frame's centre, the same size on the screen whatever the item's scale.
    Button {
        objectName: "focusMarker"
        flat: true
        enabled: false
        icon.name: "center_focus_weak"
        icon.color: "blue"
        x: control.focusImgX - width / 2
        y: control.focusImgY - height / 2
        scale: 1 / control.scale
    }
}
