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
        width: implicitWidth * zoom
        height: implicitHeight * zoom
        vertices: [Qt.vector2d(width, height), Qt.vector2d(width, 0), Qt.vector2d(0, height), Qt.vector2d(0, 0)]
    }

    RealtimePlayer {
        objectName: "player"
        viewer: view
    }
}
