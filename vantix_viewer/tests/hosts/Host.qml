import QtQuick
import QtQuick.Controls
import QtQuick.Window
import VantixViewer
import VantixViewerData

// Shows the stream page, the settings dialog and the statistics window on the real controller
// until the main window takes them in.
ApplicationWindow {
    id: host
    width: 1600
    height: 1000
    visible: true
    title: "stream host"

    property var paths: []
    readonly property alias page: page
    readonly property alias settings: settings
    readonly property alias stats: stats

    ListModel { id: streams }

    function setStreams(list) {
        streams.clear()
        for (const p of list)
            streams.append({ name: p.substring(p.indexOf(".cti/") + 5), path: p })
        page.currentIndex = 0
    }
    StreamPageView {
        id: page
        anchors.fill: parent
        model: streams
        captures: gentlCombo.captures
    }
    GSettings {
        id: settings
        width: 900
        height: 560
    }
    FullScreenStreamView {
        id: stats
        width: 1280
        height: 800
    }
}
