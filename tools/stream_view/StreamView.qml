import QtQuick
import QtQuick.Window
import GenTLDataStream 1.0

// The stream fitted into the window, centred on a dark background.
Window {
    id: win
    width: 800
    height: 600
    color: "#202020"

    DsQuickItem {
        id: view
        objectName: "view"
        anchors.centerIn: parent
        containerWidth: win.width
        containerHeight: win.height
        // A stream a row high (4096x1) or a few columns wide (16x4096) fitted into the window
        // would be a fraction of a pixel across: each side is drawn at least 8 pixels long, up to
        // the window, and otherwise keeps the image's proportions.
        width: Math.max(implicitWidth * zoom, Math.min(8, win.width))
        height: Math.max(implicitHeight * zoom, Math.min(8, win.height))
        vertices: [Qt.vector2d(width, height), Qt.vector2d(width, 0), Qt.vector2d(0, height), Qt.vector2d(0, 0)]
    }

    RealtimePlayer {
        objectName: "player"
        viewer: view
    }
}
